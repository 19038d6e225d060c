// Alias reduction and band limiting of long granules, the short-block
// reordering, their inverses and the granule peaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "transform/transform.h"

namespace {

// Restoration bound of the inverse butterflies on values up to 2^24.
constexpr double kRestoreBound = 272;

const double kC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

// Double-precision butterflies of the standard across all 31 boundaries.
std::vector<double> ref_alias(const std::vector<int32_t> &in) {
    std::vector<double> x(in.begin(), in.end());
    for (int k = 1; k <= 31; ++k)
        for (int j = 0; j < 8; ++j) {
            const double cs = 1 / std::sqrt(1 + kC[j] * kC[j]), ca = kC[j] * cs;
            const double lo = x[18 * k - 1 - j], hi = x[18 * k + j];
            x[18 * k - 1 - j] = lo * cs + hi * ca;
            x[18 * k + j] = hi * cs - lo * ca;
        }
    return x;
}

std::vector<int32_t> random_lines(std::mt19937 &rng, int32_t mag) {
    std::uniform_int_distribution<int32_t> d(-mag, mag);
    std::vector<int32_t> v(576);
    for (auto &x : v) x = d(rng);
    return v;
}

int32_t peak_of(const std::vector<int32_t> &v, int from, int to) {
    int32_t p = 0;
    for (int i = from; i < to; ++i) p = std::max(p, std::abs(v[i]));
    return p;
}

// 13 short widths, each three times, summing to 192 (44.1 kHz).
const int16_t kShortWidths[39] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 10,
                                  10, 12, 12, 12, 14, 14, 14, 18, 18, 18, 22, 22, 22, 30, 30, 30,
                                  56, 56, 56};

TEST(Alias, SingleLineAtTheFirstBoundary) {
    std::vector<int32_t> x(576, 0);
    x[17] = 65536;
    EXPECT_EQ(long_pos_alias(x.data(), 192), 56197);
    EXPECT_EQ(x[17], 56197);
    EXPECT_EQ(x[18], 33718);
    for (int i = 0; i < 576; ++i)
        if (i != 17 && i != 18) {
            ASSERT_EQ(x[i], 0) << i;
        }
}

TEST(Alias, FullBandMatchesStandardButterflies) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20; ++trial) {
        auto x = random_lines(rng, 1 << 24);
        const auto ref = ref_alias(x);
        const int32_t peak = long_pos_alias(x.data(), 192);
        double worst = 0;
        for (int i = 0; i < 576; ++i) worst = std::max(worst, std::fabs(x[i] - ref[i]));
        // 16-bit coefficients: 2^-17 of each of two products plus flooring.
        EXPECT_LE(worst, 2.0 * (1 << 24) / 131072 + 2);
        EXPECT_EQ(peak, peak_of(x, 0, 576));
    }
}

// Band limits: lines at or above 3L are cleared, lines below keep the
// contributions of partners above the limit.
TEST(Alias, LimitsClearAboveAndKeepPartnerContributions) {
    std::mt19937 rng(9);
    for (int L : {0, 3, 4, 13, 100, 191}) {
        auto x = random_lines(rng, 1 << 24);
        const auto in = x;
        const auto ref = ref_alias(in);
        const int32_t peak = long_pos_alias(x.data(), L);
        const int lim = 3 * L;
        for (int i = lim; i < 576; ++i) ASSERT_EQ(x[i], 0) << "L " << L << " line " << i;
        EXPECT_EQ(peak, peak_of(x, 0, 576)) << L;
        if (L <= 3) {
            // Boundary 1 starts at line 9: it is cleared without butterflies.
            for (int i = 0; i < lim; ++i) ASSERT_EQ(x[i], in[i]);
            continue;
        }
        for (int i = 0; i < lim; ++i) ASSERT_NEAR(x[i], ref[i], 2.0 * (1 << 24) / 131072 + 2) << L << " " << i;
        if (L == 4) {
            EXPECT_EQ(x[9], in[9]);  // line 18k - 9 has no partner
        }
    }
}

TEST(Alias, RealPosAliasEqualsLongPosAlias) {
    std::mt19937 rng(4);
    for (int L : {0, 7, 192}) {
        auto a = random_lines(rng, 1 << 25), b = a;
        long_pos_alias(a.data(), L);
        EXPECT_EQ(real_pos_alias(b.data(), L), 0);
        EXPECT_EQ(a, b);
    }
}

TEST(Alias, InverseRestoresLinesBelowTheLimit) {
    std::mt19937 rng(6);
    double worst = 0;
    for (int trial = 0; trial < 20; ++trial) {
        auto x = random_lines(rng, 1 << 24);
        const auto in = x;
        long_pos_alias(x.data(), 192);
        long_inv_alias(x.data(), 192);
        for (int i = 0; i < 576; ++i) worst = std::max(worst, std::fabs((double)x[i] - in[i]));
    }
    // About 2^-16 of the magnitude: the j = 3 coefficients alone leave some
    // 262 units on values of 2^24.
    EXPECT_LE(worst, kRestoreBound);
    RecordProperty("max_error", std::to_string(worst));
}

// With L = 13 (lines 0..38 kept), lines 28..32 lose their partners 39..43,
// which are cleared, so only the others come back.
TEST(Alias, InverseWithLimitThirteen) {
    std::mt19937 rng(8);
    auto x = random_lines(rng, 1 << 24);
    const auto in = x;
    long_pos_alias(x.data(), 13);
    long_inv_alias(x.data(), 13);
    for (int i = 0; i < 39; ++i) {
        if (i >= 28 && i <= 32) continue;
        ASSERT_NEAR(x[i], in[i], kRestoreBound) << i;
    }
    for (int i = 39; i < 576; ++i) ASSERT_EQ(x[i], 0) << i;
}

TEST(Reform, FullBandIsAPermutationAndInverts) {
    std::mt19937 rng(10);
    const auto s = random_lines(rng, 1 << 26);
    std::vector<int32_t> out(576, 7), back(576, 7);
    const int32_t peak = pos_reform(out.data(), s.data(), kShortWidths, 192);
    EXPECT_EQ(peak, peak_of(s, 0, 576));
    auto a = out, b = s;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    // Band 0 of window 1 follows band 0 of window 0.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[4 + i], s[192 + i]);
    // The last band: 56 lines of each window, from line 136 of the window.
    for (int w = 0; w < 3; ++w) EXPECT_EQ(out[3 * 136 + 56 * w], s[192 * w + 136]);
    inv_reform(out.data(), back.data(), kShortWidths, 192);
    EXPECT_EQ(back, s);
}

TEST(Reform, LimitClearsLinesOfEachWindow) {
    std::mt19937 rng(11);
    const auto s = random_lines(rng, 1 << 26);
    for (int L : {0, 10, 100}) {
        std::vector<int32_t> out(576, 7), back(576, 7);
        const int32_t peak = pos_reform(out.data(), s.data(), kShortWidths, L);
        int32_t want_peak = 0;
        for (int w = 0; w < 3; ++w) want_peak = std::max(want_peak, peak_of(s, 192 * w, 192 * w + L));
        EXPECT_EQ(peak, want_peak);
        inv_reform(out.data(), back.data(), kShortWidths, L);
        for (int w = 0; w < 3; ++w)
            for (int j = 0; j < 192; ++j) ASSERT_EQ(back[192 * w + j], j < L ? s[192 * w + j] : 0);
    }
}

// pos_alias carries the previous frame's last peak into entry 0 and routes
// short granules through the reordering; inv_alias undoes both.
TEST(Alias, DriverPeaksAndInverse) {
    static SpectralArea sp;
    std::mt19937 rng(12);
    GranuleLayout layout[2][2] = {};
    static const int16_t long_w[22] = {};
    for (auto &row : layout)
        for (auto &l : row) l.width = long_w;
    layout[1][1].width = kShortWidths;
    const int32_t types[2][2] = {{0, 3}, {1, 2}};
    int32_t peaks[2][3] = {{0, 11, 22}, {0, 33, 44}};
    int32_t last[2] = {};
    for (int frame = 0; frame < 2; ++frame) {
        for (int c = 0; c < 2; ++c)
            for (int g = 0; g < 2; ++g) {
                auto v = random_lines(rng, 1 << 20 << frame);
                std::memcpy(sp.spectrum[c][g], v.data(), sizeof(sp.spectrum[c][g]));
                v = random_lines(rng, 1 << 20);
                std::memcpy(sp.short_scratch[c][g], v.data(), sizeof(sp.short_scratch[c][g]));
            }
        std::vector<int32_t> scratch(sp.short_scratch[1][1], sp.short_scratch[1][1] + 576);
        pos_alias(&sp, types, layout, peaks, 192, 2, 2);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(peaks[c][0], frame == 0 ? (c == 0 ? 22 : 44) : last[c]);
            for (int g = 0; g < 2; ++g) {
                std::vector<int32_t> v(sp.spectrum[c][g], sp.spectrum[c][g] + 576);
                EXPECT_EQ(peaks[c][1 + g], peak_of(v, 0, 576));
            }
            last[c] = peaks[c][2];
        }
        std::memset(sp.short_scratch[1][1], 0, sizeof(sp.short_scratch[1][1]));
        inv_alias(&sp, types, layout, 192, 2, 2);
        EXPECT_EQ(0, std::memcmp(sp.short_scratch[1][1], scratch.data(), sizeof(int32_t) * 576));
    }
}

}  // namespace

namespace {

#if defined(__x86_64__)
// The vector butterflies against the scalar pass, with and without the
// peak: random lines of every scale, full-scale lines (the sums wrap),
// INT32_MIN lines, at every band limit from none to beyond the last band.
TEST(AliasReduction, VectorFormEqualsScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    uint32_t s = 5;
    auto next = [&] { return s = s * 1664525u + 1013904223u; };
    for (int trial = 0; trial < 1200; ++trial) {
        const int L = trial % 200 - 3, kind = trial % 3;
        std::vector<int32_t> x(576);
        for (auto &v : x) {
            v = (int32_t)next();
            if (kind == 0) v >>= trial % 32;
            if (kind == 2 && next() % 7 == 0) v = INT32_MIN;
        }
        for (bool peak : {true, false}) {
            std::vector<int32_t> a = x, b = x;
            const int32_t pa = alias_reduce_scalar(a.data(), L, peak), pb = alias_reduce_avx2(b.data(), L, peak);
            ASSERT_EQ(pa, pb) << "trial " << trial << " L " << L;
            ASSERT_EQ(a, b) << "trial " << trial << " L " << L;
        }
    }
}
#endif

}  // namespace
