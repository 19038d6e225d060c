// The kernel table: MP3_ENC_CPU=scalar takes every kernel's portable form,
// and without it a machine with vector units runs other forms than those,
// so that the golden hashes, run both ways in CI, check two code paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "fixed/cpu.h"
#include "state/kernels.h"

namespace {

bool same(const Kernels &a, const Kernels &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool none(const CpuFeatures &f) { return !f.sse2 && !f.sse41 && !f.avx2 && !f.neon; }

TEST(Dispatch, OnlyTheScalarSettingClearsTheFeatures) {
    const CpuFeatures all{true, true, true, true};
    EXPECT_TRUE(none(cpu_restricted(all, "scalar")));
    for (const char *keep : {(const char *)nullptr, "", "avx2", "SCALAR", "scalar2"}) {
        const CpuFeatures f = cpu_restricted(all, keep);
        EXPECT_TRUE(f.sse2 && f.sse41 && f.avx2 && f.neon) << (keep ? keep : "(unset)");
    }
}

TEST(Dispatch, TheProcessTableFollowsTheEnvironment) {
    const char *setting = std::getenv("MP3_ENC_CPU");
    const Kernels portable = kernels_for(CpuFeatures{});
    EXPECT_TRUE(same(kernels(), kernels_for(cpu_restricted(cpu_detected(), setting))));
    if (setting != nullptr && std::strcmp(setting, "scalar") == 0) {
        EXPECT_TRUE(same(kernels(), portable));
    } else if (!none(cpu_detected())) {
        EXPECT_FALSE(same(kernels(), portable));
    }
    // Every entry has a form.
    const auto *p = reinterpret_cast<const unsigned char *>(&portable);
    for (size_t i = 0; i < sizeof portable; i += sizeof(void (*)())) {
        void (*fn)() = nullptr;
        std::memcpy(&fn, p + i, sizeof fn);
        EXPECT_NE(fn, nullptr) << "entry " << i / sizeof fn;
    }
}

}  // namespace
