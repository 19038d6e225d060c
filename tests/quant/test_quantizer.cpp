// Quantizer kernels: the rule's cases, a double-precision reference, the
// vector forms against the scalar loop, and the band costs against Huffman
// counting of the quantized band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "fixed/cpu.h"
#include "huffman/huffman.h"
#include "quant/quant.h"
#include "quant/quant_simd.h"

namespace {

// Packs the step into the upper 16 bits and the line count into the lower 16, as the exported
// quantizer takes them. The output pointer is typed as 32-bit words but holds one 16-bit value per
// line, two to a word, so callers with a single value pad it with a zero.
std::vector<uint16_t> quantize(const std::vector<int32_t> &y, int32_t step, int32_t r) {
    std::vector<uint16_t> out(y.size());
    quantizer(reinterpret_cast<uint32_t *>(out.data()), y.data(), (step << 16) | (int32_t)y.size(), r);
    return out;
}

// Reads MK15 when constructed and puts it back on scope exit, including the early return of a
// failed ASSERT. A test that calls set_MK needs one, or its offset leaks into later tests on the
// same thread.
struct MKGuard {
    int32_t saved = MK15;
    ~MKGuard() { set_MK(saved); }
};

}  // namespace

TEST(QuantTables, ListedValues) {
    const int16_t rounding[38] = {15261, 17468, 19259, 20714, 21896, 22855, 23635, 24267, 24781, 25198,
                                  25537, 25812, 26035, 26217, 26364, 26483, 26581, 26659, 26723, 26775,
                                  26818, 26852, 26880, 26902, 26921, 26936, 26948, 26958, 26966, 26972,
                                  26977, 26982, 26985, 26988, 26990, 26992, 26993, 26995};
    for (int k = 0; k < 38; k++) EXPECT_EQ(rounding_table[k], rounding[k]) << k;
    // Rounded Q8 powers of two: entry i is 256 * 2^(-i/16) for quantizing and 256 * 2^(i/16) for
    // dequantizing, so i = 8 gives 181 and 362.
    const int16_t qs[16] = {256, 245, 235, 225, 215, 206, 197, 189, 181, 173, 166, 159, 152, 146, 140, 134};
    const int16_t ds[16] = {256, 267, 279, 292, 304, 318, 332, 347, 362, 378, 395, 412, 431, 450, 470, 490};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(quant_step_table[i], qs[i]);
        EXPECT_EQ(dequant_step_table[i], ds[i]);
    }
    // Entries are x^(3/4) in Q8: 16^(3/4) = 8 is stored as 8 * 256 = 2048.
    EXPECT_EQ(pow34_table[0], 0u);
    EXPECT_EQ(pow34_table[2], 431u);
    EXPECT_EQ(pow34_table[16], 2048u);
    EXPECT_EQ(pow34_table[256], 16384u);
    EXPECT_EQ(pow34_table[511], 27514u);
    EXPECT_EQ(pow34_table[513], 27595u);
    EXPECT_EQ(zero_threshold_table[60], 421798);
    EXPECT_EQ(zero_threshold_table[68], 1193024);
    EXPECT_EQ(zero_threshold_table[96], 45400064);
    // log2(k) in Q18, so k = 4 gives 2 * 262144 = 524288. Entry 0 is defined as 0, although
    // log2(0) has no value.
    const int32_t l2[16] = {0, 0, 262144, 415488, 524288, 608680, 677632, 735931, 786432, 830977, 870824,
                            906869, 939776, 970048, 998075, 1024168};
    for (int k = 0; k < 16; k++) EXPECT_EQ(log2_small_table[k], l2[k]);
    const uint16_t inc[9] = {1, 2, 3, 3, 5, 5, 5, 5, 10};
    for (int k = 0; k < 9; k++) EXPECT_EQ(step_increment_table[k], inc[k]);
}

TEST(Quantizer, RuleCases) {
    // (y, step, r) -> q
    struct Case { int32_t y, step, r; uint16_t q; } cases[] = {
        {256, 0, 15200, 1}, {174, 0, 21200, 1}, {174, 0, 15200, 0}, {173, 0, 21200, 0}, {173, 0, 15200, 0},
        // s = 16: shift 3, multiplier 256.
        {8 * 65536, 16, 0, 256}, {8 * 65536 + 7, 16, 0, 256}, {8 * 65536 - 1, 16, 0, 255},
        // s = 1: shift 0, multiplier 225 (= 256 * 2^(-3/16)).
        {65536, 1, 0, 225}, {1000, 1, 0, (1000 * 225) >> 16},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(quantize({c.y, 0}, c.step, c.r)[0], c.q) << c.y << " step " << c.step << " r " << c.r;
    }
    MKGuard g;
    // quantizer_max has no offset argument and rounds with MK15, so each expectation depends on
    // the set_MK call before it.
    set_MK(15200);
    EXPECT_EQ(quantizer_max(256, 0), 1);
    EXPECT_EQ(quantizer_max(173, 0), 0);
    set_MK(21200);
    EXPECT_EQ(quantizer_max(174, 0), 1);
    set_MK(0);
    EXPECT_EQ(quantizer_max(65536, 1), 225);
}

TEST(Quantizer, NoiseIsZeroOnMultiples) {
    MKGuard g;
    set_MK(15200);
    for (int s = 0; s <= 64; s += 16) {
        // R is one quantizer step measured in units of y: 256 at s = 0, 2048 at s = 16. Only
        // multiples of 16 are used for s because their multiplier is exactly 256, which leaves no
        // rounding error on multiples of R.
        int32_t R = 256 << ((3 * s) >> 4);
        std::vector<int32_t> y;
        for (int k = 0; k < 20; k++) y.push_back(R * (k % 7));
        EXPECT_EQ(quantizer_noise(y.data(), (uint16_t)s, (int16_t)y.size()), 0) << s;
        y[3] += 1;
        // One line moved by one unit gives noise 1 at every step tested, so the noise is measured
        // in units of y and not scaled by the step.
        EXPECT_EQ(quantizer_noise(y.data(), (uint16_t)s, (int16_t)y.size()), 1) << s;
    }
    int32_t one[2] = {5000, 5000};
    // 5000 is about 19.5 steps and would leave an error if measured. A count of one still returns
    // 0, so a lone line contributes nothing.
    EXPECT_EQ(quantizer_noise(one, 0, 1), 0);
}

// |x|^(3/4) / 2^(3s/16) in double precision against the fixed-point path
// (int_vector_q34, then the quantizer). The error stays within what the
// table interpolation, the 8-bit multipliers and the dropped low bits of y
// can move it.
TEST(Quantizer, MatchesDoubleReference) {
    std::mt19937 rng(7);
    const double r = 21200 / 65536.0;
    double worst_rel = 0;
    for (int s = 0; s <= 150; s++) {
        for (int k = 0; k < 300; k++) {
            int32_t x = (int32_t)((rng() & 0x3fffffff) >> (rng() % 30));
            int32_t y = x;
            int_vector_q34(&y, 1);
            double ref = std::pow((double)x, 0.75) * std::pow(2.0, -3.0 * s / 16.0);
            if (ref > 8206) continue;  // beyond what the rate loop quantizes
            int32_t q = quantize({y, 0}, s, 21200)[0];
            double err = std::fabs(q - std::floor(ref + r));
            EXPECT_LE(err, 0.005 * ref + 1.0) << "x " << x << " s " << s;
            if (ref > 1000) worst_rel = std::max(worst_rel, std::fabs(q + 0.5 - r - ref) / ref);
        }
    }
    EXPECT_LT(worst_rel, 0.004) << worst_rel;
}

// The exact quantizer against the same reference: only the table
// interpolation of |x|^(3/4) (under 3e-5 relative) and the bits of y below
// the shift (1/256 of a quantized unit) are left, so values above 1000 keep
// their gain within 1e-4, where the 8-bit multipliers move it by up to 0.3 %.
TEST(Quantizer, ExactMatchesDoubleReference) {
    std::mt19937 rng(9);
    const double r = 21200 / 65536.0;
    double worst_rel = 0, bias = 0;
    int n = 0;
    for (int s = -8; s <= 150; s++) {
        for (int k = 0; k < 300; k++) {
            int32_t x = (int32_t)((rng() & 0x3fffffff) >> (rng() % 30));
            int32_t y = x;
            int_vector_q34(&y, 1);
            double ref = std::pow((double)x, 0.75) * std::pow(2.0, -3.0 * s / 16.0);
            if (ref > 8206) continue;
            uint16_t q;
            quantizer_exact(&q, &y, s, 1, 21200);
            EXPECT_LE(std::fabs(q - std::floor(ref + r)), 1.0) << "x " << x << " s " << s;
            if (ref > 1000) {
                const double rel = (q + 0.5 - r - ref) / ref;
                worst_rel = std::max(worst_rel, std::fabs(rel));
                bias += rel;
                n++;
            }
        }
    }
    ASSERT_GT(n, 1000);
    EXPECT_LT(worst_rel, 1e-3) << worst_rel;
    EXPECT_LT(std::fabs(bias / n), 1e-4) << bias / n;
}

#if MP3_QUANT_SIMD
namespace {

std::vector<std::vector<int32_t>> kernel_inputs() {
    std::mt19937 rng(11);
    std::vector<std::vector<int32_t>> in;
    // Lengths 10, 18 and 102 are not multiples of eight, so lines left over after whole groups are
    // compared as well.
    for (int n : {8, 10, 16, 18, 102, 192, 576}) {
        std::vector<int32_t> v(n);
        for (auto &x : v) x = (int32_t)(rng() % 3000000);
        in.push_back(v);
        for (auto &x : v) x = (int32_t)(rng() & 0x7fffffff);  // full scale
        in.push_back(v);
        for (auto &x : v) x = (rng() & 1) ? 0x7fffffff : 0;  // worst case
        in.push_back(v);
        for (auto &x : v) x = (int32_t)(rng() % 600);
        in.push_back(v);
    }
    return in;
}

}  // namespace

TEST(QuantizerSimd, EqualsScalar) {
    bool sse41 = cpu_detected().sse41;
    for (const auto &y : kernel_inputs()) {
        int32_t n = (int32_t)y.size();
        for (int32_t step : {0, 1, 7, 16, 33, 60, 97, 120, 170, 171, 200, 255}) {
            for (int32_t r : {0, 15200, 21200, 26995, 65535}) {
                std::vector<uint16_t> a(n, 0xAAAA), b(n, 0x5555), c(n, 0x1234);
                quantizer_scalar(a.data(), y.data(), step, n, r);
                quantizer_sse2(b.data(), y.data(), step, n, r);
                EXPECT_EQ(a, b) << "sse2 step " << step << " n " << n;
                EXPECT_EQ(quantizer_noise_scalar(y.data(), step, n, r),
                          quantizer_noise_sse2(y.data(), step, n, r))
                    << "noise sse2 step " << step;
                if (sse41) {
                    quantizer_sse41(c.data(), y.data(), step, n, r);
                    EXPECT_EQ(a, c) << "sse4.1 step " << step;
                    EXPECT_EQ(quantizer_noise_scalar(y.data(), step, n, r),
                              quantizer_noise_sse41(y.data(), step, n, r));
                }
            }
        }
    }
}

// A granule's final quantization in AVX2 against the portable form, on
// granules of the long and short layouts and of random bands (widths 0 to
// 40, odd ones too), silent, kept (their lines must stay as they were) and
// exactly quantized bands among them, steps from -40 to 300 and offsets of the whole
// range, and lines from 0 to INT32_MAX. The outputs are exactly the
// granule's length, so a store past its end shows under the address
// sanitizer.
TEST(QuantizerSimd, GranuleEqualsScalar) {
    if (!cpu_detected().avx2) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(5);
    static const int16_t kLong[22] = {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158};
    static const int16_t kShort[13] = {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56};
    for (int trial = 0; trial < 3000; trial++) {
        std::vector<QuantBand> bands;
        const int layout = trial % 3;
        for (int b = 0; b < (layout == 0 ? 22 : layout == 1 ? 39 : 1 + (int)(rng() % 30)); b++) {
            const int16_t w = layout == 0 ? kLong[b] : layout == 1 ? kShort[b / 3] : (int16_t)(rng() % 41);
            const int32_t step = (int32_t)(rng() % 341) - 40;
            const int32_t r = rng() % 4 == 0 ? 65535 : rounding_table[rng() % 38];
            const int16_t mode = rng() % 8 < 4 ? (int16_t)kQuantizedBand : (int16_t)(rng() % 3 + 1);
            bands.push_back(QuantBand{step, r, w, mode});
        }
        int32_t lines = 0;
        for (const auto &b : bands) lines += b.width;
        std::vector<int32_t> y(lines);
        const uint32_t scale = 1u << (rng() % 32);
        for (auto &v : y) v = rng() % 8 == 0 ? INT32_MAX : (int32_t)(rng() % scale);
        std::vector<uint16_t> want(lines, 0xAAAA), got(lines, 0xAAAA);
        quantize_granule_scalar(want.data(), y.data(), bands.data(), (int32_t)bands.size());
        quantize_granule_avx2(got.data(), y.data(), bands.data(), (int32_t)bands.size());
        ASSERT_EQ(want, got) << "trial " << trial;
    }
}

// The exported quantizer falls back to the scalar loop when quantizing in
// place, and still gives the scalar result.
TEST(QuantizerSimd, InPlace) {
    std::vector<int32_t> y(64);
    for (int i = 0; i < 64; i++) y[i] = 1000 * i;
    std::vector<uint16_t> want(64);
    // The expected values must be computed first, because the in-place call overwrites y: its 64
    // results of 16 bits fill the first 32 input words.
    quantizer_scalar(want.data(), y.data(), 3, 64, 21200);
    quantizer(reinterpret_cast<uint32_t *>(y.data()), y.data(), (3 << 16) | 64, 21200);
    const uint16_t *got = reinterpret_cast<const uint16_t *>(y.data());
    for (int i = 0; i < 64; i++) EXPECT_EQ(got[i], want[i]) << i;
}
#endif

// quantizer_min equals the cheapest of its candidate tables, counted by the
// Huffman coder on the quantized band.
TEST(QuantizerMin, EqualsHuffmanCountOfCandidates) {
    MKGuard g;
    std::mt19937 rng(3);
    // Candidate tables by largest value, as cost-index ranges over HCB_order.
    auto candidates = [](int qmax) -> std::vector<int> {
        if (qmax == 1) return {1};  // plus count1
        if (qmax == 2) return {2, 3, 5, 6};
        if (qmax == 3) return {5, 6, 7, 8, 9};
        if (qmax <= 5) return {7, 8, 9, 10, 11, 12};
        if (qmax <= 7) return {10, 11, 12, 13, 15, 16, 24};
        if (qmax <= 14) return {13, 15, 16, 24};
        static const int first[] = {16, 17, 18, 19, 20, 20, 21, 21, 22, 22, 23, 23};
        static const int second[] = {24, 24, 24, 24, 25, 26, 27, 28, 29, 30, 30, 31};
        static const int upto[] = {16, 18, 22, 30, 46, 78, 142, 270, 526, 1038, 2062, 1 << 30};
        int k = 0;
        while (qmax > upto[k]) k++;
        return {first[k], second[k]};
    };
    for (int trial = 0; trial < 3000; trial++) {
        int n = 2 * (1 + (int)(rng() % 51));
        std::vector<int32_t> y(n);
        int32_t scale = 1 + (int32_t)(rng() % 2000000);
        for (auto &v : y) v = (int32_t)(rng() % (uint32_t)scale) >> (rng() % 4);
        int16_t imax = (int16_t)(std::max_element(y.begin(), y.end()) - y.begin());
        uint16_t s = (uint16_t)(rng() % 90);
        int32_t r = rounding_table[rng() % 38];
        set_MK(r);
        int16_t io = imax;
        int32_t cost = quantizer_min(y.data(), s, &io, (uint16_t)n);
        std::vector<uint16_t> q = quantize(y, s, r);
        int qmax = *std::max_element(q.begin(), q.end());
        ASSERT_EQ(io, qmax);
        if (qmax == 0) {
            EXPECT_EQ(cost, 0);
            continue;
        }
        if (qmax > 8206) continue;
        uint16_t vec[30];
        HCB_ref(reinterpret_cast<const int16_t *>(q.data()), (int16_t)qmax, (int16_t)n, vec);
        int32_t best = 1 << 30;
        for (int t : candidates(qmax)) {
            int ci = (int)(std::find(HCB_order, HCB_order + 30, t) - HCB_order);
            best = std::min<int32_t>(best, vec[ci]);
        }
        if (qmax == 1) {
            int16_t sel;
            best = std::min<int32_t>(best, HCB_ct1_optimize(reinterpret_cast<const int16_t *>(q.data()), n, &sel));
        }
        ASSERT_EQ(cost, best) << "trial " << trial << " qmax " << qmax << " n " << n;
    }
}

#if defined(__x86_64__)
// The AVX2 band costs against the portable ones, for every candidate
// family (largest values 1 to 7, 14, the escape tables up to 8191): steps
// and offsets of the whole range, silent bands, bands at the largest value
// throughout (INT32_MAX, where the products wrap), and every pair count
// from 0 to 300 (the vector covers four pairs a step and masks the rest).
TEST(QuantizerMin, VectorCostsEqualScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    MKGuard g;
    std::mt19937 rng(21);
    for (uint32_t largest : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 14u, 15u, 16u, 40u, 300u, 8191u})
        for (int trial = 0; trial < 1500; trial++) {
            const uint16_t s = (uint16_t)(rng() % 200);
            const int32_t r = trial % 50 == 0 ? 65535 : rounding_table[rng() % 38];
            set_MK(r);
            const int pairs = trial < 301 ? trial : (int)(rng() % 300);
            std::vector<int32_t> y(2 * pairs + 1);
            const int kind = trial % 3;
            int16_t io = 0;
            for (size_t i = 0; i < y.size(); i++) {
                int32_t &v = y[i];
                v = (int32_t)(rng() >> (rng() % 32));
                if (kind == 1) v = INT32_MAX;
                if (kind == 2 && rng() % 2) v = 0;
                while ((uint32_t)quantizer_max(v, s) > largest) v >>= 1;
                if (quantizer_max(v, s) > quantizer_max(y[io], s)) io = (int16_t)i;
            }
            int16_t io_scalar = io, io_vector = io;
            const int32_t want = quantizer_min_scalar(y.data(), s, &io_scalar, (uint16_t)(2 * pairs), r);
            ASSERT_EQ(want, quantizer_min_avx2(y.data(), s, &io_vector, (uint16_t)(2 * pairs), r))
                << "largest " << largest << " trial " << trial << " pairs " << pairs;
            ASSERT_EQ(io_scalar, io_vector);
            if (largest <= 2) {
                auto scalar = largest == 1 ? quantizer_costmin_1_scalar : quantizer_costmin_3_scalar;
                auto vector = largest == 1 ? quantizer_costmin_1_avx2 : quantizer_costmin_3_avx2;
                ASSERT_EQ(scalar(y.data(), s, (int16_t)pairs), vector(y.data(), s, (int16_t)pairs));
            }
        }
}
#endif

TEST(QuantizerMin, EscapeAndOddPairs) {
    MKGuard g;
    set_MK(0);
    // qmax 15 is costed with the escape tables: 16 with 1 linbit beats 13/15.
    std::vector<int32_t> y = {15 * 256, 0};  // step 0, offset 0: q = y / 256
    int16_t io = 0;
    int32_t c = quantizer_min(y.data(), 0, &io, 2);
    EXPECT_EQ(io, 15);
    uint16_t vec[30];
    int16_t q[2] = {15, 0};
    HCB_ref(q, 15, 2, vec);
    int ci16 = (int)(std::find(HCB_order, HCB_order + 30, 16) - HCB_order);
    int ci24 = (int)(std::find(HCB_order, HCB_order + 30, 24) - HCB_order);
    EXPECT_EQ(c, std::min(vec[ci16], vec[ci24]));
    // Three pairs of ones: the last pair is costed as a quadruple (a, b, 0, 0).
    std::vector<int32_t> ones = {256, 256, 256, 0, 0, 256};
    // HCB_len_1 is indexed by 2a + b, so the pairs (1,1), (1,0), (0,1) use entries 3, 2 and 1. As
    // quadruples they become (1,1,1,0) = 14 and (0,1,0,0) = 4. Each HCB_len_ct1 entry packs the
    // lengths of two tables, one per 16-bit half, and the halves are summed separately before the
    // cheapest total is taken.
    EXPECT_EQ(quantizer_costmin_1(ones.data(), 0, 3),
              std::min<uint32_t>(std::min<uint32_t>(HCB_len_1[3] + HCB_len_1[2] + HCB_len_1[1],
                                                    (HCB_len_ct1[8 + 4 + 2] & 0xFFFF) + (HCB_len_ct1[4] & 0xFFFF)),
                                 (HCB_len_ct1[8 + 4 + 2] >> 16) + (HCB_len_ct1[4] >> 16)));
    int16_t zero_io = 0;
    std::vector<int32_t> quiet = {100, 50};
    set_MK(15200);
    // 100 * 256 + 15200 = 40800 stays below 65536, so the whole band quantizes to zero and costs
    // no bits.
    EXPECT_EQ(quantizer_min(quiet.data(), 0, &zero_io, 2), 0);
    EXPECT_EQ(zero_io, 0);
}

TEST(Quantizer, MK15IsPerThread) {
    MKGuard g;
    set_MK(1234);
    int32_t seen = 0;
    // The new thread must see the initial 15200, not this thread's 1234, and its own 999 must not
    // come back. The join makes reading seen afterwards free of a race.
    std::thread t([&] { seen = MK15; set_MK(999); });
    t.join();
    const int32_t mine = MK15;
    EXPECT_EQ(seen, 15200);
    EXPECT_EQ(mine, 1234);
}
