/*
 * Checks the fixed-point base-2 log and exponential routines against exact table rows, edge inputs
 * and double-precision references. Logs carry 18 fraction bits, so 1.0 is 262144 (0x40000) and one
 * octave adds that much. The sweeps seed their generators with constants, so a failing input comes
 * back on each run. Scalar results are pinned first, and the vector forms are then compared with
 * the scalar functions instead of with a separate reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fixed/fixed.h"

// Entries run from 0 to 1024 inclusive, so the end point has its own row: 2621440 (10.0) in the
// log table and 524288 (2.0) in the exponential one.
extern const int32_t log2_tab[1025];
extern const int32_t exp2_tab[1025];

TEST(LogExpTables, SpotRows) {
    const std::pair<int, int32_t> log_rows[] = {{0, 0}, {1, 0}, {2, 262144}, {3, 415488}, {5, 608680},
                                                {7, 735931}, {1023, 2621070}, {1024, 2621440}};
    for (auto [i, v] : log_rows) EXPECT_EQ(log2_tab[i], v) << i;
    const std::pair<int, int32_t> exp_rows[] = {{0, 262144}, {1, 262322}, {2, 262499}, {1023, 523933}, {1024, 524288}};
    for (auto [i, v] : exp_rows) EXPECT_EQ(exp2_tab[i], v) << i;
}

TEST(IntLog2, EdgeValues) {
    EXPECT_EQ(int_log2(0), 0);
    EXPECT_EQ(int_log2(1), 0);
    EXPECT_EQ(int_log2(2), 0x40000);
    EXPECT_EQ(int_log2(1023), 2621070);
    EXPECT_EQ(int_log2(1024), 0x280000);
    EXPECT_EQ(int_log2(4096), 0x300000);
    EXPECT_NEAR(int_log2(0x7fffffff), 0x7c0000, 2);
    // x >= 2^19 whose dropped bits round the fraction up to 512 takes the next entry whole:
    // x = (idx << n) + r with r just below 2^n gives f = 512.
    const int n = 11;
    // Here x is 1230847 and its 11 dropped bits are 2047. Rounded to 9 bits they give 512, a full
    // step, so the result must be entry 601 exactly and not a blend with entry 600.
    const int32_t x = (600 << n) + (1 << n) - 1;
    EXPECT_EQ(int_log2(x), (n << 18) + log2_tab[601]);
}

TEST(IntLog2, SweepAgainstDouble) {
    std::mt19937 rng(1);
    for (int k = 0; k < 200000; k++) {
        // The first 5000 rounds cover 2 to 5001 without gaps; later ones shift by a random 1 to 31
        // bits so that small and large magnitudes both occur.
        int32_t x = k < 5000 ? k + 2 : static_cast<int32_t>(rng() >> (rng() % 31 + 1)) + 2;
        if (x < 2) continue;
        const double ref = std::log2(static_cast<double>(x)) * 262144.0;
        // Table rounding (0.5) plus the interpolation error of a chord of
        // log2 over 1/512 of an octave and the 9-bit fraction rounding.
        EXPECT_NEAR(int_log2(x), ref, 2.5) << x;
    }
}

TEST(IntExp2, EdgeValues) {
    // Zero and negative logs give 0, although 2^0 is 1; the smallest positive log already gives 1.
    EXPECT_EQ(int_exp2(0), 0);
    EXPECT_EQ(int_exp2(-5), 0);
    EXPECT_EQ(int_exp2(INT32_MIN), 0);
    EXPECT_EQ(int_exp2(1), 1);
    EXPECT_EQ(int_exp2(0x40000), 2);
    EXPECT_EQ(int_exp2(0x300000), 4096);
    // 0x7c0000 is 31.0, whose power 2^31 does not fit int32_t, so results saturate from there on.
    EXPECT_EQ(int_exp2(0x7c0000), 0x7fffffff);
    EXPECT_EQ(int_exp2(INT32_MAX), 0x7fffffff);
    const int32_t below = int_exp2(0x7bffff);
    EXPECT_GT(below, 2147000000);
    EXPECT_LT(static_cast<int64_t>(below), 1LL << 31);
    // The change of shift direction at 28.0 has no jump.
    const double a = int_exp2(0x6fffff), b = int_exp2(0x700000);
    EXPECT_NEAR(b / a, std::exp2(1.0 / 262144), 1e-5);
}

TEST(IntExp2, SweepAgainstDouble) {
    std::mt19937 rng(2);
    for (int k = 0; k < 200000; k++) {
        // L covers 1 to 0x7c0000 inclusive. At the top the reference is 2^31 and the saturated
        // result is one less, well within the tolerance.
        const int32_t L = static_cast<int32_t>(rng() % 0x7c0000) + 1;
        const double ref = std::exp2(L / 262144.0);
        const double got = int_exp2(L);
        // Relative error of the table and 10-bit interpolation, plus rounding of small values.
        EXPECT_NEAR(got, ref, ref * 4e-6 + 0.5 + (L >= 0x700000 ? ref * 1e-6 + 8 : 0)) << L;
    }
}

TEST(IntLogExp, RoundTripNearIdentity) {
    for (int32_t x = 2; x < 1 << 20; x += 7) {
        const int32_t y = int_exp2(int_log2(x));
        // One unit of log changes the value by about 2.6e-6 of itself, so 1e-5 allows nearly four
        // units; the extra 1 covers rounding of small values.
        EXPECT_NEAR(y, x, x * 1e-5 + 1) << x;
    }
}

TEST(FastLog2, Values) {
    const std::pair<int32_t, uint32_t> cases[] = {{0, 0}, {-1, 0}, {INT32_MIN, 0}, {1, 1}, {2, 2}, {3, 2},
                                                  {127, 7}, {128, 8}, {0x7fff, 15}, {0x8000, 16},
                                                  {0x40000000, 31}, {0x7fffffff, 31}};
    for (auto [x, v] : cases) {
        EXPECT_EQ(fast_log2(x), v) << x;
        EXPECT_EQ(fast_log2_18(x), static_cast<int32_t>(v << 18)) << x;
    }
    // Both sides of each power of two: 1 << b needs b + 1 bits, the value below it b bits. With b
    // = 0 the latter is the input 0.
    for (int b = 0; b < 31; b++) {
        EXPECT_EQ(fast_log2(1 << b), static_cast<uint32_t>(b + 1));
        EXPECT_EQ(fast_log2((1 << b) - 1), static_cast<uint32_t>(b));
        EXPECT_EQ(fast_log2_18(1 << b), (b + 1) << 18);
    }
}

TEST(VectorForms, EqualScalarAndRespectCount) {
    std::mt19937 rng(3);
    for (int n : {0, -3, 1, 3, 4, 5, 17, 64, 1000}) {
        // The output is longer than the largest count and filled with a marker, so a write past n
        // shows up, as does any write for a zero or negative count.
        std::vector<int32_t> in(1000), out(1010, 0x5a5a5a5a);
        for (auto &v : in) v = static_cast<int32_t>(rng()) >> (rng() % 32);
        in[0] = 0;
        if (n > 1) in[1] = -1;
        fast_vector_log2_18(in.data(), out.data(), static_cast<int16_t>(n));
        for (int k = 0; k < 1010; k++) {
            if (k < n) EXPECT_EQ(out[k], fast_log2_18(in[k]));
            else EXPECT_EQ(out[k], 0x5a5a5a5a) << "wrote past n=" << n;
        }
        std::vector<int32_t> pos(in);
        // Maps negatives to non-negative inputs for the log; adding 1 before negating keeps
        // INT32_MIN from overflowing, as it becomes INT32_MAX.
        for (auto &v : pos) v = v < 0 ? -(v + 1) : v;
        std::fill(out.begin(), out.end(), 0x5a5a5a5a);
        int_vector_log2(pos.data(), out.data(), static_cast<int16_t>(n));
        for (int k = 0; k < 1010; k++) EXPECT_EQ(out[k], k < n ? int_log2(pos[k]) : 0x5a5a5a5a);
        std::fill(out.begin(), out.end(), 0x5a5a5a5a);
        int_vector_exp2(in.data(), out.data(), static_cast<int16_t>(n));
        for (int k = 0; k < 1010; k++) EXPECT_EQ(out[k], k < n ? int_exp2(in[k]) : 0x5a5a5a5a);
    }
    // In place (overlapping) takes the scalar path and still gives the same values.
    std::vector<int32_t> v(37);
    for (int k = 0; k < 37; k++) v[k] = k * 12345;
    std::vector<int32_t> ref(37);
    // The reference has to be computed before the in-place call overwrites its input.
    for (int k = 0; k < 37; k++) ref[k] = fast_log2_18(v[k]);
    fast_vector_log2_18(v.data(), v.data(), 37);
    EXPECT_EQ(v, ref);
}

TEST(FastLog2, WholeRangeChecksum) {
    // Pins the bit length over a dense sample of the positive range.
    uint64_t sum = 0;
    // The 64-bit counter lets the last step go past INT32_MAX without overflow.
    for (int64_t x = 1; x <= INT32_MAX; x += 9973) sum += fast_log2(static_cast<int32_t>(x));
    uint64_t ref = 0;
    for (int64_t x = 1; x <= INT32_MAX; x += 9973) {
        uint32_t bl = 0;
        for (int64_t t = x; t; t >>= 1) bl++;
        ref += bl;
    }
    EXPECT_EQ(sum, ref);
}
