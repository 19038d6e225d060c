#include "fixed/cpu.h"

#include <cstdlib>
#include <cstring>

CpuFeatures cpu_detected() {
    CpuFeatures f;
#if defined(__x86_64__)
    __builtin_cpu_init();
    f.sse2 = true;
    f.sse41 = __builtin_cpu_supports("sse4.1");
    f.avx2 = __builtin_cpu_supports("avx2");
#elif defined(__aarch64__)
    f.neon = true;
#endif
    return f;
}

CpuFeatures cpu_restricted(CpuFeatures detected, const char *setting) {
    if (setting != nullptr && std::strcmp(setting, "scalar") == 0) return CpuFeatures{};
    return detected;
}

const CpuFeatures &cpu_features() {
    static const CpuFeatures f = cpu_restricted(cpu_detected(), std::getenv("MP3_ENC_CPU"));
    return f;
}
