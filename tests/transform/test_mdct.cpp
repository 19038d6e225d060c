// Forward MDCT kernels against a double-precision evaluation of the windowed
// transform, the time slots each window ignores, and the ring slots pos_mdct
// reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "transform/transform.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Long window by block type (0, 1, 3).
double long_window(int type, int n) {
    const double sl = std::sin(kPi / 36 * (n + 0.5));
    if (type == 0) return sl;
    if (type == 1) {
        if (n < 18) return sl;
        if (n < 24) return 1;
        if (n < 30) return std::sin(kPi / 12 * (n - 18 + 0.5));
        return 0;
    }
    if (n < 6) return 0;
    if (n < 12) return std::sin(kPi / 12 * (n - 6 + 0.5));
    if (n < 18) return 1;
    return sl;
}

double zsample(const std::vector<int32_t> &older, const std::vector<int32_t> &newer, int sb, int n) {
    return n < 18 ? older[32 * n + sb] : newer[32 * (n - 18) + sb];
}

std::vector<double> ref_long(const std::vector<int32_t> &older, const std::vector<int32_t> &newer,
                             int type) {
    std::vector<double> out(576);
    for (int sb = 0; sb < 32; ++sb)
        for (int k = 0; k < 18; ++k) {
            double s = 0;
            for (int n = 0; n < 36; ++n)
                s += zsample(older, newer, sb, n) * long_window(type, n) *
                     std::cos(kPi / 72 * (2 * n + 19) * (2 * k + 1));
            out[18 * sb + k] = s / 18;
        }
    return out;
}

std::vector<double> ref_short(const std::vector<int32_t> &older, const std::vector<int32_t> &newer) {
    std::vector<double> out(576);
    for (int sb = 0; sb < 32; ++sb)
        for (int w = 0; w < 3; ++w)
            for (int k = 0; k < 6; ++k) {
                double s = 0;
                for (int n = 0; n < 12; ++n)
                    s += zsample(older, newer, sb, 6 + 6 * w + n) * std::sin(kPi / 12 * (n + 0.5)) *
                         std::cos(kPi / 24 * (2 * n + 7) * (2 * k + 1));
                out[192 * w + 6 * sb + k] = s / 6;
            }
    return out;
}

// Runs the kernel of a block type (0..3) into out.
void run_kernel(int type, const std::vector<int32_t> &older, const std::vector<int32_t> &newer,
                std::vector<int32_t> &out) {
    out.assign(576, 0x5a5a5a5a);
    switch (type) {
    case 0: mdct36_fix_LL(older.data(), newer.data(), out.data()); break;
    case 1: mdct36_fix_LS(older.data(), newer.data(), out.data(), 0); break;
    case 2: mdct12_fix(older.data(), newer.data(), out.data()); break;
    case 3: mdct36_fix_LS(older.data(), newer.data(), out.data(), 1); break;
    }
}

std::vector<int32_t> random_granule(std::mt19937 &rng, int32_t mag) {
    std::uniform_int_distribution<int32_t> d(-mag, mag);
    std::vector<int32_t> v(576);
    for (auto &x : v) x = d(rng);
    return v;
}

// The window and cosine constants are 16-bit values and every product keeps
// 16 fractional bits, so the transform holds to about 2^-16 of its input's
// magnitude: 1024 units at the 2^26 used here, and the factorisation keeps
// within 0.8 of that (819 units; about 550 seen).
TEST(Mdct, KernelsMatchFormulaOnRandomInput) {
    constexpr int32_t kMagnitude = 1 << 26;
    const double bound = 0.8 * kMagnitude / 65536;
    std::mt19937 rng(1234);
    for (int type = 0; type < 4; ++type) {
        double worst = 0;
        for (int trial = 0; trial < 60; ++trial) {
            const auto older = random_granule(rng, kMagnitude);
            const auto newer = random_granule(rng, kMagnitude);
            std::vector<int32_t> out;
            run_kernel(type, older, newer, out);
            const auto ref = type == 2 ? ref_short(older, newer) : ref_long(older, newer, type);
            for (int i = 0; i < 576; ++i) worst = std::max(worst, std::fabs(out[i] - ref[i]));
        }
        EXPECT_LE(worst, bound) << "block type " << type;
        RecordProperty("max_error_type_" + std::to_string(type), std::to_string(worst));
    }
}

TEST(Mdct, SilenceGivesZeroForEveryType) {
    const std::vector<int32_t> zero(576, 0);
    for (int type = 0; type < 4; ++type) {
        std::vector<int32_t> out;
        run_kernel(type, zero, zero, out);
        for (int i = 0; i < 576; ++i) ASSERT_EQ(out[i], 0) << "type " << type << " line " << i;
    }
}

TEST(Mdct, SingleSampleStaysInItsSubband) {
    std::vector<int32_t> older(576, 0), newer(576, 0);
    const int sb = 5, n = 4, A = 1 << 24;
    older[32 * n + sb] = A;
    std::vector<int32_t> out;
    run_kernel(0, older, newer, out);
    for (int i = 0; i < 576; ++i) {
        if (i / 18 != sb) {
            ASSERT_EQ(out[i], 0) << i;
            continue;
        }
        const int k = i % 18;
        const double want = A / 18.0 * std::sin(kPi / 36 * (n + 0.5)) *
                            std::cos(kPi / 72 * (2 * n + 19) * (2 * k + 1));
        EXPECT_NEAR(out[i], want, A / 262144.0) << k;
    }
}

// Time slots outside a window have no effect: changing them leaves the
// output bit for bit the same.
TEST(Mdct, SlotsOutsideTheWindowHaveNoEffect) {
    struct Case {
        int type;
        bool older;  // granule whose slots are changed
        int first, last;
    } cases[] = {{1, false, 12, 17}, {3, true, 0, 5}, {2, true, 0, 5}, {2, false, 12, 17}};
    std::mt19937 rng(77);
    for (const Case &c : cases) {
        auto older = random_granule(rng, 1 << 26);
        auto newer = random_granule(rng, 1 << 26);
        std::vector<int32_t> base, changed;
        run_kernel(c.type, older, newer, base);
        auto &g = c.older ? older : newer;
        for (int s = c.first; s <= c.last; ++s)
            for (int sb = 0; sb < 32; ++sb) g[32 * s + sb] = (int32_t)(rng() >> 5) - (1 << 26);
        run_kernel(c.type, older, newer, changed);
        EXPECT_EQ(base, changed) << "type " << c.type << " slots " << c.first << ".." << c.last;
    }
}

// Which short windows a sample of the newer granule reaches.
TEST(Mdct, ShortWindowsReachedByNewerSlots) {
    struct Case {
        int slot;
        bool w[3];
    } cases[] = {{6, {false, false, true}}, {0, {false, true, true}}};
    for (const Case &c : cases) {
        std::vector<int32_t> older(576, 0), newer(576, 0);
        newer[32 * c.slot + 9] = 1 << 24;
        std::vector<int32_t> out;
        run_kernel(2, older, newer, out);
        for (int w = 0; w < 3; ++w) {
            bool any = false;
            for (int i = 0; i < 192; ++i) any |= out[192 * w + i] != 0;
            EXPECT_EQ(any, c.w[w]) << "slot " << c.slot << " window " << w;
        }
    }
}

// The analysis filter writes granule after granule into a ring of four and
// leaves ring_index on the slot it writes next, so the slot before it holds
// the newest granule. The newest one is look-ahead for the block-type
// decision: a frame of G granules transforms the G granules behind it, each
// with the one before it as the older half of its window. Granule g of the
// frame is therefore G - g granules older than the newest, and its older half
// one more.
TEST(Mdct, PosMdctReadsTheGranulesBehindTheNewest) {
    static FilterbankState fb;
    static SpectralArea sp;
    std::mt19937 rng(5);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 4; ++s) {
            const auto g = random_granule(rng, 1 << 24);
            std::memcpy(fb.subband_ring[c][s], g.data(), sizeof(fb.subband_ring[c][s]));
        }
    for (int granules = 1; granules <= 2; ++granules)
        for (int r = 0; r < 4; ++r) {
            fb.ring_index[0] = r;
            fb.ring_index[1] = (r + 1) & 3;
            const int32_t types[2][2] = {{0, 2}, {2, 3}};
            std::memset(&sp, 0, sizeof(sp));
            pos_mdct(&sp, &fb, 2, granules, types);
            for (int c = 0; c < 2; ++c) {
                // Age of each slot: 0 for the newest granule, 3 for the oldest.
                int slot_of_age[4];
                for (int k = 0; k < 4; ++k) slot_of_age[k] = (fb.ring_index[c] + 3 - k) % 4;
                for (int g = 0; g < granules; ++g) {
                    const int age = granules - g;
                    std::vector<int32_t> older(576), newer(576), want;
                    std::memcpy(older.data(), fb.subband_ring[c][slot_of_age[age + 1]], sizeof(int32_t) * 576);
                    std::memcpy(newer.data(), fb.subband_ring[c][slot_of_age[age]], sizeof(int32_t) * 576);
                    run_kernel(types[c][g], older, newer, want);
                    const int32_t *got = types[c][g] == 2 ? sp.short_scratch[c][g] : sp.spectrum[c][g];
                    ASSERT_EQ(0, std::memcmp(got, want.data(), sizeof(int32_t) * 576))
                        << "granules " << granules << " r " << r << " c " << c << " g " << g;
                }
            }
        }
}

TEST(Mdct, UnknownBlockTypeLeavesGranuleAlone) {
    static FilterbankState fb;
    static SpectralArea sp;
    int32_t *ring = &fb.subband_ring[0][1][0][0];
    for (int i = 0; i < 576; ++i) ring[i] = i;
    for (int i = 0; i < 576; ++i) sp.spectrum[0][0][i] = sp.short_scratch[0][0][i] = 99;
    const int32_t types[2][2] = {{4, 0}, {0, 0}};
    fb.ring_index[0] = 0;
    pos_mdct(&sp, &fb, 1, 1, types);
    for (int i = 0; i < 576; ++i) ASSERT_TRUE(sp.spectrum[0][0][i] == 99 && sp.short_scratch[0][0][i] == 99);
}

}  // namespace
