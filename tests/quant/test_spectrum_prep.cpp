// Spectrum preparation: the |x|^(3/4) approximation and the band scans.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "quant/quant.h"
#include "quant/quant_simd.h"

namespace {

const int16_t kLong441[22] = {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158};
const int16_t kShort441[13] = {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56};

struct Fixture {
    std::unique_ptr<FrameState> fs = std::make_unique<FrameState>();
    std::unique_ptr<SpectralArea> sp = std::make_unique<SpectralArea>();
    int16_t short39[39];
    Fixture() {
        *fs = FrameState{};
        *sp = SpectralArea{};
        for (int k = 0; k < 39; k++) short39[k] = kShort441[k / 3];
        fs->granules = 2;
        fs->channels = 2;
        fs->short_line_limit = 192;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) {
                sp->layout[ch][gr].width = kLong441;
                sp->layout[ch][gr].sfb_count = 22;
            }
    }
    void make_short(int ch, int gr) {
        fs->block_type[ch][gr] = 2;
        sp->layout[ch][gr].width = short39;
        sp->layout[ch][gr].sfb_count = 39;
    }
};

int start_of(const int16_t *w, int b) {
    int s = 0;
    for (int k = 0; k < b; k++) s += w[k];
    return s;
}

}  // namespace

TEST(IntVectorQ34, EdgeValues) {
    int32_t v[] = {0, 1, 16, 511, 512, 8191, 8192, 8176};
    int_vector_q34(v, 8);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 256);
    EXPECT_EQ(v[2], 2048);
    EXPECT_EQ(v[3], 27514);
    EXPECT_EQ(v[4], 27552);
    EXPECT_EQ(v[5], 220412);
    EXPECT_EQ(v[6], 220416);
    int32_t untouched[2] = {77, 88};
    int_vector_q34(untouched, 0);
    int_vector_q34(untouched, -3);
    EXPECT_EQ(untouched[0], 77);
    EXPECT_EQ(untouched[1], 88);
}

// Against 256 x^(3/4) in double precision over every range of the table.
TEST(IntVectorQ34, MatchesDoubleReference) {
    std::mt19937 rng(5);
    for (int k = 0; k < 200000; k++) {
        int32_t x = (int32_t)((rng() & 0x3fffffff) >> (rng() % 30));
        int32_t y = x;
        int_vector_q34(&y, 1);
        double ref = 256.0 * std::pow((double)x, 0.75);
        ASSERT_GE(y, 0) << x;  // magnitudes below 2^30 stay below 2^31
        ASSERT_LE(std::fabs(y - ref), 0.5 + 2e-4 * ref) << x;
    }
    int32_t top = 0x7fffffff;
    int_vector_q34(&top, 1);
    EXPECT_NEAR((uint32_t)top, 256.0 * std::pow(2147483647.0, 0.75), 1e-3 * 256.0 * std::pow(2147483647.0, 0.75));
}

#if defined(__x86_64__)
// The eight-value vector form against the scalar loop: every value below
// 2^22, both sides of each range bound, random values of every size up to
// the full 32 bits (a stray negative line reads as a large magnitude), and
// lengths that leave a scalar tail.
TEST(IntVectorQ34, VectorFormEqualsScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    std::vector<int32_t> x;
    for (int32_t v = 0; v < (1 << 22); v++) x.push_back(v);
    for (uint32_t b : {512u, 8192u, 131072u, 2097152u, 33554432u, 536870912u, 0x80000000u})
        for (int d = -3; d <= 3; d++) x.push_back((int32_t)(b + (uint32_t)d));
    std::mt19937 rng(6);
    for (int k = 0; k < 400000; k++) x.push_back((int32_t)(rng() >> (rng() % 32)));
    x.push_back(INT32_MIN);
    x.push_back(-1);
    x.push_back(INT32_MAX);
    std::vector<int32_t> s = x, v = x;
    int_vector_q34_scalar(s.data(), (int32_t)s.size());
    int_vector_q34_avx2(v.data(), (int32_t)v.size());
    for (size_t i = 0; i < x.size(); i++) ASSERT_EQ(s[i], v[i]) << "x " << x[i];
    for (int n = 0; n < 20; n++) {  // short runs, tails
        std::vector<int32_t> a(x.end() - 20, x.end() - 20 + n), b = a;
        int_vector_q34_scalar(a.data(), n);
        int_vector_q34_avx2(b.data(), n);
        ASSERT_EQ(a, b) << n;
    }
}

// The eight-line band scan against the scalar one: every even width up to
// 192 and the pre-shifts of the short blocks, on random lines of every
// scale, full-scale lines, INT32_MIN lines and ties of the largest value.
TEST(SpecIdx, VectorBandScanEqualsScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(8);
    for (int trial = 0; trial < 6000; trial++) {
        const int w = 2 * (trial % 97), shift = trial % 7 == 0 ? (int)(rng() % 4) : 0, kind = trial % 4;
        std::vector<int32_t> x(w);
        for (auto &v : x) {
            v = (int32_t)rng();
            if (kind == 0) v >>= rng() % 32;
            if (kind == 1) v = (int32_t)(rng() % 5) - 2;  // many ties
            if (kind == 3 && rng() % 5 == 0) v = INT32_MIN;
        }
        std::vector<int32_t> a = x, b = x;
        std::vector<int16_t> sa(w, 7), sb(w, 9);
        int32_t ma = 0, mb = 1;
        const int32_t pa = scan_block_scalar(a.data(), sa.data(), w, shift, &ma);
        const int32_t pb = scan_block_avx2(b.data(), sb.data(), w, shift, &mb);
        ASSERT_EQ(pa, pb) << "trial " << trial << " w " << w;
        ASSERT_EQ(ma, mb) << "trial " << trial;
        ASSERT_EQ(a, b) << "trial " << trial;
        ASSERT_EQ(sa, sb) << "trial " << trial;
    }
}

extern const int16_t sfb_long_widths[9][22];

// The long block's scan in one call against the band-by-band scalar one:
// the band tables of all nine rates, every count of bands, and lines of
// every scale, ties, INT32_MIN and bands of INT32_MIN alone.
TEST(SpecIdx, VectorLongScanEqualsScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(29);
    for (int trial = 0; trial < 3000; trial++) {
        const int16_t *widths = sfb_long_widths[trial % 9];
        const int nb = (trial / 9) % 23, kind = trial % 5;
        std::vector<int32_t> x(576);
        for (auto &v : x) {
            v = (int32_t)rng();
            if (kind == 0) v >>= rng() % 32;
            if (kind == 1) v = (int32_t)(rng() % 5) - 2;
            if (kind == 3 && rng() % 5 == 0) v = INT32_MIN;
            if (kind == 4) v = rng() % 3 == 0 ? (int32_t)(rng() % 9) : INT32_MIN;
        }
        std::vector<int32_t> a = x, b = x, ma(22, 5), mb(22, 5);
        std::vector<int16_t> sa(576, 7), sb(576, 7), la(22, 3), lb(22, 3);
        scan_bands_scalar(a.data(), sa.data(), widths, nb, la.data(), ma.data());
        scan_bands_avx2(b.data(), sb.data(), widths, nb, lb.data(), mb.data());
        ASSERT_EQ(la, lb) << "trial " << trial << " nb " << nb;
        ASSERT_EQ(ma, mb) << "trial " << trial;
        ASSERT_EQ(a, b) << "trial " << trial;
        ASSERT_EQ(sa, sb) << "trial " << trial;
    }
}
#endif

TEST(SpecIdx, LongScanSignsMaximaAndReferences) {
    Fixture f;
    f.fs->short_line_limit = 80;  // 240 lines: bands 0..17, and band 18 (lines 238..287) straddles
    int32_t *x = f.sp->spectrum[0][0];
    // Band 2 (lines 8..11): two equal largest magnitudes, the first negative.
    x[8] = 5;
    x[9] = -900;
    x[10] = 900;
    x[11] = 0;
    // Band 5 holds the same peak value: the lower band keeps peak_band.
    x[22] = 900;
    // Band 18 straddles the limit and is processed whole: its last line.
    x[287] = -40;
    // Beyond the budget: band 19 is not scanned and not considered for ref_band.
    x[300] = -7;
    for (int b = 0; b < 22; b++) f.sp->sfb_energy[0][0][b] = 10;
    f.sp->sfb_energy[0][0][3] = 50;
    f.sp->sfb_energy[0][0][7] = 50;   // tie with band 3: the lower wins
    f.sp->sfb_energy[0][0][19] = 999;  // beyond the budget
    f.sp->max_line_index[0][0][19] = 33;
    f.fs->channels = 1;
    f.fs->granules = 1;
    spec_idx(f.fs.get(), f.sp.get());
    const int16_t *sg = f.sp->quant_sign[0][0];
    EXPECT_EQ(x[9], 900);
    EXPECT_EQ(sg[9], 0);
    EXPECT_EQ(sg[10], 2);
    EXPECT_EQ(sg[11], 2);  // zero: code 2, not 1
    EXPECT_EQ(f.sp->max_line_index[0][0][2], 1);
    EXPECT_EQ(f.sp->peak_band[0][0], 2);
    EXPECT_EQ(f.sp->peak_band_start[0][0], 8);
    EXPECT_EQ(f.sp->ref_band[0][0], 3);
    EXPECT_EQ(f.sp->ref_band_start[0][0], 12);
    EXPECT_EQ(x[287], 40);
    EXPECT_EQ(sg[287], 0);
    EXPECT_EQ(f.sp->max_line_index[0][0][18], 287 - start_of(kLong441, 18));
    EXPECT_EQ(x[300], -7);  // not scanned
    EXPECT_EQ(f.sp->max_line_index[0][0][19], 0);
}

TEST(SpecIdx, ShortScanBudgetAndWindows) {
    Fixture f;
    f.fs->channels = 1;
    f.fs->granules = 1;
    f.make_short(0, 0);
    f.fs->short_line_limit = 20;  // budget 60: sfb 0..4 (12 lines per sfb for 0..3, then 18)
    int32_t *x = f.sp->spectrum[0][0];
    // sfb 1 window 2 starts at 3*4 + 2*4 = 20.
    x[21] = -300;
    for (int b = 0; b < 39; b++) f.sp->sfb_energy[0][0][b] = b == 7 ? 80 : 1;
    for (int b = 0; b < 39; b++) f.sp->max_line_index[0][0][b] = 9;
    spec_idx(f.fs.get(), f.sp.get());
    EXPECT_EQ(x[21], 300);
    EXPECT_EQ(f.sp->quant_sign[0][0][21], 0);
    EXPECT_EQ(f.sp->max_line_index[0][0][5], 1);
    EXPECT_EQ(f.sp->peak_band[0][0], 5);
    EXPECT_EQ(f.sp->peak_band_start[0][0], 20);
    EXPECT_EQ(f.sp->ref_band[0][0], 7);
    EXPECT_EQ(f.sp->ref_band_start[0][0], 28);
    // sfb 0..4 are scanned (the budget is 60 - 48 = 12 > 0 before sfb 4), the rest zero.
    for (int j = 15; j < 39; j++) EXPECT_EQ(f.sp->max_line_index[0][0][j], 0) << j;
}

TEST(SpecIdx, ShortScanShifts) {
    Fixture f;
    f.make_short(0, 0);
    int32_t *x = f.sp->spectrum[0][0];
    x[0] = 3;
    x[4] = -3;
    SpecScanRecord rec{x, f.sp->quant_sign[0][0], f.sp->sfb_energy[0][0], f.sp->max_line_index[0][0], 0, 0, 0, 0};
    int32_t shifts[3] = {0, 2, 4};
    spec_idx_S(f.short39, 576, &rec, shifts);
    EXPECT_EQ(x[0], 3);
    EXPECT_EQ(x[4], 12);
    EXPECT_EQ(rec.peak_band, 1);
    EXPECT_EQ(rec.peak_band_start, 4);
}

TEST(SpecIdx, NoBandwidthGivesBandZero) {
    Fixture f;
    f.fs->short_line_limit = 0;
    f.make_short(1, 1);
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++) {
            f.sp->peak_band[ch][gr] = f.sp->ref_band[ch][gr] = 17;
            f.sp->peak_band_start[ch][gr] = f.sp->ref_band_start[ch][gr] = 300;
        }
    spec_idx(f.fs.get(), f.sp.get());
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++) {
            EXPECT_EQ(f.sp->peak_band[ch][gr], 0);
            EXPECT_EQ(f.sp->peak_band_start[ch][gr], 0);
            EXPECT_EQ(f.sp->ref_band[ch][gr], 0);
            EXPECT_EQ(f.sp->ref_band_start[ch][gr], 0);
        }
}

TEST(SpecPow34, LongBlocksStopAtTheBandwidth) {
    Fixture f;
    f.fs->short_line_limit = 100;
    f.make_short(1, 0);
    for (int i = 0; i < 576; i++) f.sp->spectrum[0][0][i] = f.sp->spectrum[1][0][i] = 16;
    spec_pow34(f.fs.get(), f.sp.get());
    EXPECT_EQ(f.sp->spectrum[0][0][299], 2048);
    EXPECT_EQ(f.sp->spectrum[0][0][300], 16);  // beyond 3 * short_line_limit: left alone
    EXPECT_EQ(f.sp->spectrum[1][0][575], 2048); // short blocks convert all 576 lines
}
