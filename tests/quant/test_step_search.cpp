// Band step search: first guess, lower limit and the search itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fixed/fixed.h"
#include "quant/quant.h"

namespace {

band_quant_params params(int16_t max_index, uint16_t lines, int16_t recip, int16_t P, int mode, int range) {
    return band_quant_params{max_index, lines, recip, P, (uint16_t)(mode | (range << 8))};
}

int32_t mode1_step(int32_t L, int32_t T) { return ((((L - T) >> 10) * 5461) + 0x20000) >> 18; }

}  // namespace

TEST(MinScalefac, Threshold) {
    EXPECT_EQ(min_scalefac(0), 0);
    EXPECT_EQ(min_scalefac(3408517), 0);
    EXPECT_EQ(min_scalefac(3408518), 1);
    // The largest Q8 value of the spectrum keeps its quantized value codable.
    int32_t L = int_log2(0x7fffffff) - 0x200000;
    int32_t s = min_scalefac(L);
    EXPECT_LE(quantizer_max(0x7fffffff, (uint16_t)s), 8206 + 1);
}

TEST(DefScalefac, TargetRows) {
    const int32_t L = 0x400000;  // largest |x|^(3/4) = 2^16
    EXPECT_EQ(def_scalefac(L, 65535, 200, 1), 120);
    EXPECT_EQ(def_scalefac(L, 0, 200, 2), 120);
    EXPECT_EQ(def_scalefac(L, 65536, 255, 1), mode1_step(L, log2_small_table[1]));
    EXPECT_EQ(def_scalefac(L, 533178, 255, 1), mode1_step(L, log2_small_table[1]));
    EXPECT_EQ(def_scalefac(L, 533179, 255, 1), mode1_step(L, log2_small_table[2]));
    EXPECT_EQ(def_scalefac(L, 682593, 255, 1), mode1_step(L, log2_small_table[2]));  // exclusive bound
    EXPECT_EQ(def_scalefac(L, 682594, 255, 1), mode1_step(L, log2_small_table[3]));
    EXPECT_EQ(def_scalefac(L, 791245, 255, 1), mode1_step(L, log2_small_table[4]));
    EXPECT_EQ(def_scalefac(L, 1409431, 255, 1), mode1_step(L, log2_small_table[15]));
    int32_t t = 1447035;
    EXPECT_EQ(def_scalefac(L, t, 255, 1), mode1_step(L, int_log2(int_exp2(t - 375531))));
    // About 17 at the formula's threshold: a little above row 15's log2 15.
    EXPECT_GT(int_log2(int_exp2(t - 375531)), log2_small_table[15]);
}

TEST(DefScalefac, GridModes) {
    const int32_t L = 0x400000;
    const int32_t target = 600000;  // k = 2
    int32_t c = ((L - log2_small_table[2]) >> 10) * 5461;
    // A guess above P returns P.
    EXPECT_EQ(def_scalefac(L, target, (int16_t)((c >> 18) - 1), 2), (c >> 18) - 1);
    // Otherwise the grid step P - 2j (P - 4j) nearest to the guess.
    for (int P = (c >> 18) + 1; P < (c >> 18) + 30; P++) {
        for (int mode : {2, 4}) {
            int s = def_scalefac(L, target, (int16_t)P, (uint16_t)mode);
            EXPECT_EQ((P - s) % mode, 0);
            EXPECT_LE(std::abs((s << 18) - c), mode << 17) << P << " mode " << mode;
        }
    }
}

TEST(InitQuant, SilentBands) {
    std::vector<int32_t> y(16, 0);
    band_quant_params p = params(3, 16, 256, 255, 1, 0);
    EXPECT_EQ(init_quant(y.data(), 500000, 0, &p), 120);
    EXPECT_EQ(band_quant_cost(&p), 0);
    y[3] = 999;
    p = params(3, 16, 256, 90, 2, 30);
    EXPECT_EQ(init_quant(y.data(), 500000, 1000, &p), 90);  // below the floor: scalefactor 0
    EXPECT_EQ(band_quant_cost(&p), 0);
}

// A small target in a grid mode with G below 120: the search starts above P
// and returns 120; even a full-scale band quantizes to at most 1 there, so
// the raise loop (which needs a value of 2) does not pull it back to P.
TEST(InitQuant, SmallTargetAboveP) {
    std::vector<int32_t> y(8, 0);
    y[0] = 3000;
    band_quant_params p = params(0, 8, 512, 100, 2, 30);
    EXPECT_EQ(init_quant(y.data(), 1000, 0, &p), 120);
    std::vector<int32_t> loud(8, 2000000000);
    p = params(0, 8, 512, 100, 2, 30);
    EXPECT_EQ(init_quant(loud.data(), 1000, 0, &p), 120);
    EXPECT_GT(band_quant_cost(&p), (1000 * 320) >> 8);
}

// The raise loop stops once the largest quantized value falls below 2.
TEST(InitQuant, RaiseStopsBelowTwo) {
    std::vector<int32_t> y(4, 2000000);
    band_quant_params p = params(0, 4, 1024, 255, 1, 0);
    int16_t s = init_quant(y.data(), 0, 2000000, &p);
    set_MK(rounding_table[0]);
    int32_t q = quantizer_max(2000000, (uint16_t)s);
    EXPECT_LE(q, 1);
}

// Random bands in every mode: the step lies in [lower limit, P] on the grid,
// MK15 is left at the target's rounding offset, and the stored cost is the
// band's cost at some step.
TEST(InitQuant, StaysOnGridAndInRange) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 4000; trial++) {
        int n = 2 * (2 + (int)(rng() % 40));
        std::vector<int32_t> y(n);
        int32_t scale = 1 + (int32_t)(rng() % 5000000);
        for (auto &v : y) v = (int32_t)(rng() % (uint32_t)scale);
        int16_t imax = (int16_t)(std::max_element(y.begin(), y.end()) - y.begin());
        int32_t target = (int32_t)(rng() % 0x300000);
        int mode = (int[]){1, 2, 4}[rng() % 3];
        int32_t m = y[imax];
        int16_t P = mode == 1 ? 255 : (int16_t)(40 + rng() % 100);
        int R = mode == 1 ? 0 : (int)(mode * (7 + rng() % 9));
        int16_t recip = (int16_t)((4096 + n / 2) / n);
        band_quant_params p = params(imax, (uint16_t)n, recip, P, mode, R);
        int32_t floor_value = mode == 1 ? m : 0;
        int16_t s = init_quant(y.data(), target, floor_value, &p);
        int32_t k = std::min(target >> 16, 37);
        const int32_t mk = MK15;
        EXPECT_EQ(mk, rounding_table[k]);
        if (m == 0) continue;
        int32_t S0 = min_scalefac(int_log2(m) - 0x200000);
        if (mode == 1) {
            EXPECT_GE(s, S0);
            EXPECT_LE(s, 255);
        } else {
            // Off the grid only through the 120 of a tiny target.
            if (s > P || (s == 120 && target < 65536)) {
                EXPECT_EQ(s, 120);
                EXPECT_LT(target, 65536);
            } else {
                EXPECT_EQ((P - s) % mode, 0) << "P " << P << " s " << s << " mode " << mode;
                EXPECT_GE(s, std::max<int>(P - R, S0) - (mode - 1));
            }
        }
        EXPECT_LE(quantizer_max(m, (uint16_t)std::max<int>(s, S0)), 8206);
    }
}

// The costs a band keeps between codings of a frame: a band searched again
// and again with falling targets (as the settlement cuts them, crossing
// rounding classes) and on other grids lands where a search without them
// does, with the same cost and MK15 left alike.
TEST(InitQuant, CostMemoChangesNoResult) {
    std::mt19937 rng(29);
    for (int trial = 0; trial < 300; trial++) {
        const int n = 2 * (2 + (int)(rng() % 40));
        std::vector<int32_t> y(n);
        const int32_t scale = 1 + (int32_t)(rng() % 5000000);
        for (auto &v : y) v = (int32_t)(rng() % (uint32_t)scale);
        const int16_t imax = (int16_t)(std::max_element(y.begin(), y.end()) - y.begin());
        const int16_t recip = (int16_t)((4096 + n / 2) / n);
        StepCostMemo memo{};
        memo.round_class = -1;
        int32_t target = 0x40000 + (int32_t)(rng() % 0x200000);
        for (int rep = 0; rep < 12; rep++) {
            const int mode = (int[]){1, 2, 4}[rng() % 3];
            const int16_t P = mode == 1 ? 255 : (int16_t)(60 + rng() % 60);
            const int R = mode == 1 ? 0 : mode * 15;
            band_quant_params a = params(imax, (uint16_t)n, recip, P, mode, R), b = a;
            const int16_t want = init_quant(y.data(), target, 0, &a);
            const int32_t want_mk = MK15;
            EXPECT_EQ(init_quant_memo(y.data(), target, 0, &b, &memo), want) << trial << " " << rep;
            EXPECT_EQ(band_quant_cost(&b), band_quant_cost(&a));
            EXPECT_EQ(MK15, want_mk);
            target = (int32_t)(((int64_t)target * (200 + rng() % 56)) >> 8);
        }
    }
}
