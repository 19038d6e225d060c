// Frame energy scale, mid/side candidacy and half-band energies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fixed/fixed.h"
#include "stereo/fixture.h"
#include "stereo/stereo.h"

extern const int16_t sfb_long_widths[9][22];
extern const int16_t sfb_short_widths[9][13];

using namespace psyfix;

namespace {

int64_t sq_sum(const int32_t *x, int from, int to, int shift) {
    int64_t e = 0;
    for (int i = from; i < to; i++) {
        int64_t v = x[i] >> shift;
        e += v * v;
    }
    return e;
}

void fill_random(Ctx &x, uint32_t seed, int32_t amp) {
    Lcg rng(seed);
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++)
            for (int i = 0; i < 576; i++) x.sp->spectrum[ch][gr][i] = rng.range(-amp, amp);
}

}  // namespace

TEST(SpecScale, SilentFrame) {
    for (int bt : {0, 2}) {
        Ctx x;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) x.fs->block_type[ch][gr] = bt;
        setup(x, 2, 2);
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) {
                for (int i = 0; i < 78; i++) x.sp->sfb_energy[ch][gr][i] = 99;
                for (int k = 0; k < 3; k++) x.fs->subblock_gain[ch][gr][k] = 5;
            }
        EXPECT_EQ(spec_scale(x.fs, x.sp), 0);
        EXPECT_EQ(x.sp->energy_shift, 1);
        EXPECT_EQ(x.fs->ms_candidate, bt == 0 ? 1 : 0);
        int n = bt == 2 ? 78 : 44;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) {
                EXPECT_EQ(x.fs->granule_peak[ch][1 + gr], 0);
                for (int i = 0; i < n; i++) EXPECT_EQ(x.sp->sfb_energy[ch][gr][i], 0);
                for (int k = 0; k < 3; k++) EXPECT_EQ(x.fs->subblock_gain[ch][gr][k], 0);
            }
    }
}

// The scale follows the frame's largest peak; a growing scale makes granule 0
// of both channels forget the stored thresholds.
TEST(SpecScale, EnergyShiftAndCandidacy) {
    Ctx x;
    setup(x, 2, 2);
    x.sp->energy_shift = 14;
    x.fs->granule_peak[0][1] = 3000;   // log2 11.55: shift 13
    x.fs->granule_peak[1][2] = 100;
    x.fs->kind_unchanged[0][0] = x.fs->kind_unchanged[1][0] = 1;
    x.fs->kind_unchanged[0][1] = 1;
    x.fs->ms_on = 1;
    spec_scale(x.fs, x.sp);
    EXPECT_EQ(x.fs->granule_peak[0][1], int_log2(3000));
    EXPECT_EQ(x.fs->granule_peak[1][2], int_log2(100));
    EXPECT_EQ(x.sp->energy_shift, 13);
    EXPECT_EQ(x.fs->kind_unchanged[0][0], 1);   // the scale fell
    EXPECT_EQ(x.fs->ms_candidate, 1);
    EXPECT_EQ(x.fs->ms_on, 1);                 // kept for the decision

    // The peaks were replaced by their logs; start the next frame afresh.
    x.fs->granule_peak[0][1] = x.fs->granule_peak[1][2] = 0;
    x.fs->granule_peak[1][1] = 1 << 20;  // log2 exactly 20: shift 21
    x.fs->blocks_agree = 0;
    spec_scale(x.fs, x.sp);
    EXPECT_EQ(x.sp->energy_shift, 21);
    EXPECT_EQ(x.fs->kind_unchanged[0][0], 0);
    EXPECT_EQ(x.fs->kind_unchanged[1][0], 0);
    EXPECT_EQ(x.fs->kind_unchanged[0][1], 1);
    EXPECT_EQ(x.fs->ms_candidate, 0);
    EXPECT_EQ(x.fs->ms_on, 0);
}

// Half-band energies against a 64-bit sum over the band boundaries, for long
// and short granules, unshifted and shifted.
TEST(LREnergy, MatchesReference) {
    for (int shift_scale : {12, 16}) {
        Ctx x;
        x.fs->block_type[0][1] = 2;
        x.fs->block_type[1][0] = 2;
        setup(x, 2, 2);
        x.sp->energy_shift = (int16_t)shift_scale;
        int shift = shift_scale - 12;
        fill_random(x, 9 + shift_scale, shift ? (1 << 15) : 2047);
        LR_energy(x.fs, x.sp);
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) {
                const int32_t *s = x.sp->spectrum[ch][gr];
                const int32_t *E = x.sp->sfb_energy[ch][gr];
                if (x.fs->block_type[ch][gr] != 2) {
                    for (int b = 0; b < 22; b++) {
                        int a = long_start(b), h = kLong441[b] / 2;
                        EXPECT_EQ(E[2 * b], sq_sum(s, a, a + h, shift));
                        EXPECT_EQ(E[2 * b + 1], sq_sum(s, a + h, a + 2 * h, shift));
                    }
                } else {
                    for (int b = 0; b < 13; b++)
                        for (int k = 0; k < 3; k++) {
                            int a = short_start(b, k), h = kShort441[b] / 2;
                            EXPECT_EQ(E[6 * b + k], sq_sum(s, a + (b == 0), a + h, shift));
                            EXPECT_EQ(E[6 * b + 3 + k], sq_sum(s, a + h, a + 2 * h, shift));
                        }
                }
            }
    }
}

// One unit of subblock gain per factor 16 of energy below the strongest
// window, at most 7.
TEST(LREnergy, SubblockGains) {
    struct Case {
        int32_t line[3];  // value of line 1 of band 0 in each window
        int16_t gain[3];
    } cases[] = {
        {{1 << 14, 0, 0}, {0, 7, 7}},             // 2^28 vs silence: capped at 7
        {{1 << 13, 0, 0}, {0, 6, 6}},             // 2^26: (1 + 26) / 4 = 6
        {{0, 0, 0}, {0, 0, 0}},
        {{1 << 10, 1 << 6, 1 << 10}, {0, 2, 0}},  // factor 2^8: (1 + 8) / 4 = 2
        {{1 << 10, 1 << 9, 1 << 10}, {0, 0, 0}},  // factor 4: (1 + 2) / 4 = 0
    };
    for (const Case &cs : cases) {
        Ctx x;
        x.fs->block_type[0][0] = 2;
        setup(x, 1, 1);
        x.sp->energy_shift = 12;
        for (int k = 0; k < 3; k++) x.sp->spectrum[0][0][short_start(0, k) + 1] = cs.line[k];
        LR_energy(x.fs, x.sp);
        for (int k = 0; k < 3; k++) EXPECT_EQ(x.fs->subblock_gain[0][0][k], cs.gain[k]) << k;
    }
    // T0 = 2^27 (two lines of 2^13), window 2 silent: gain 7 for it, 0 for window 0.
    Ctx x;
    x.fs->block_type[0][0] = 2;
    setup(x, 1, 1);
    x.sp->energy_shift = 12;
    x.sp->spectrum[0][0][short_start(3, 0)] = 1 << 13;
    x.sp->spectrum[0][0][short_start(3, 0) + 2] = -(1 << 13);
    x.sp->spectrum[0][0][short_start(3, 1)] = 1 << 13;
    LR_energy(x.fs, x.sp);
    EXPECT_EQ(x.sp->sfb_energy[0][0][6 * 3 + 0] + x.sp->sfb_energy[0][0][6 * 3 + 3], 1 << 27);
    EXPECT_EQ(x.fs->subblock_gain[0][0][0], 0);
    EXPECT_EQ(x.fs->subblock_gain[0][0][1], 0);  // half the energy: (1 + 1) / 4 = 0
    EXPECT_EQ(x.fs->subblock_gain[0][0][2], 7);
}

// Short granules measure a band that starts exactly at the limit; long
// granules stop at the first band that starts at 3 * limit.
TEST(LREnergy, BandwidthBudget) {
    {
        Ctx x;
        x.fs->block_type[0][0] = 2;
        setup(x, 1, 1);
        x.fs->short_line_limit = 12;  // bands 0..2 inside, band 3 starts at 12
        x.sp->energy_shift = 1;
        for (int i = 0; i < 576; i++) x.sp->spectrum[0][0][i] = 3;
        LR_energy(x.fs, x.sp);
        const int32_t *E = x.sp->sfb_energy[0][0];
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(E[6 * 3 + k], 18);  // band 3 (width 4): 2 lines of 9
            EXPECT_EQ(E[6 * 4 + k], 0);   // band 4 is past the limit
            EXPECT_EQ(E[6 * 12 + 3 + k], 0);
        }
    }
    {
        Ctx x;
        setup(x, 1, 1);
        x.fs->short_line_limit = 8;  // 24 lines: bands 0..5, band 6 starts at 24
        x.sp->energy_shift = 1;
        for (int i = 0; i < 576; i++) x.sp->spectrum[0][0][i] = 3;
        LR_energy(x.fs, x.sp);
        const int32_t *E = x.sp->sfb_energy[0][0];
        EXPECT_EQ(E[10], 18);
        EXPECT_EQ(E[11], 18);
        for (int i = 12; i < 44; i++) EXPECT_EQ(E[i], 0) << i;
    }
}

// With mid/side a candidate the stored energies are still left and right;
// the mid/side spectrum and band peaks come alongside.
TEST(MSEnergy, KeepsLeftRightEnergies) {
    Ctx lr, ms;
    setup(lr, 2, 2, 0);
    setup(ms, 2, 2, 1);
    fill_random(lr, 4, 1 << 16);
    fill_random(ms, 4, 1 << 16);
    for (Ctx *x : {&lr, &ms})
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) x->fs->granule_peak[ch][1 + gr] = 1 << 16;
    ms.fs->short_line_limit = lr.fs->short_line_limit = 150;  // 450 lines
    spec_scale(lr.fs, lr.sp);
    spec_scale(ms.fs, ms.sp);
    ASSERT_EQ(ms.fs->ms_candidate, 1);
    ASSERT_EQ(lr.fs->ms_candidate, 0);
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++)
            for (int i = 0; i < 44; i++)
                EXPECT_EQ(ms.sp->sfb_energy[ch][gr][i], lr.sp->sfb_energy[ch][gr][i]) << ch << gr << i;
    // Band 21 starts at 418 < 450 and is measured in full.
    EXPECT_NE(ms.sp->sfb_energy[1][0][43], 0);
    for (int gr = 0; gr < 2; gr++) {
        for (int b = 0; b < 22; b++) {
            int32_t pm = 0, ps = 0;
            for (int i = long_start(b); i < long_start(b + 1); i++) {
                int64_t L = ms.sp->spectrum[0][gr][i], R = ms.sp->spectrum[1][gr][i];
                int32_t mid = ms.sp->ms_spectrum[0][gr][i], side = ms.sp->ms_spectrum[1][gr][i];
                EXPECT_EQ(mid, (int32_t)(((L + R) * 46341) >> 16));
                EXPECT_EQ(side, (int32_t)(((L - R) * 46341) >> 16));
                pm = std::max(pm, std::abs(mid));
                ps = std::max(ps, std::abs(side));
            }
            EXPECT_EQ(ms.sp->ms_band_peak[0][gr][b], pm);
            EXPECT_EQ(ms.sp->ms_band_peak[1][gr][b], ps);
        }
    }
}

// Profile 1 lets frames whose channels are both short be mid/side
// candidates: the left/right half-band energies then land in the short layout
// ([6b + k] and [6b + 3 + k] for band b, window k) exactly where the
// left/right path puts them. Band 0 is left out: the left/right path drops
// its first line from the energy.
TEST(MSEnergy, ShortGranulesKeepTheShortLayout) {
    Ctx lr, ms;
    for (Ctx *x : {&lr, &ms})
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) x->fs->block_type[ch][gr] = 2;
    setup(lr, 2, 2, 0);
    setup(ms, 2, 2, 1);
    ms.fs->profile = 1;
    ms.fs->policy = rate_policy(1);
    ms.fs->blocks_agree = 1;
    ms.fs->short_line_limit = lr.fs->short_line_limit = 100;  // bands 11, 12 start above
    fill_random(lr, 9, 1 << 16);
    fill_random(ms, 9, 1 << 16);
    for (Ctx *x : {&lr, &ms})
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) x->fs->granule_peak[ch][1 + gr] = 1 << 16;
    spec_scale(lr.fs, lr.sp);
    spec_scale(ms.fs, ms.sp);
    ASSERT_EQ(ms.fs->ms_candidate, 1);
    ASSERT_EQ(lr.fs->ms_candidate, 0);
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++)
            for (int i = 6; i < 78; i++)
                EXPECT_EQ(ms.sp->sfb_energy[ch][gr][i], lr.sp->sfb_energy[ch][gr][i]) << ch << gr << " entry " << i;
    EXPECT_NE(ms.sp->sfb_energy[0][0][6 * 10 + 5], 0);
    EXPECT_EQ(ms.sp->sfb_energy[0][0][6 * 11], 0);
}

TEST(MSEnergy, ZeroPastBandwidth) {
    Ctx x;
    setup(x, 2, 1);
    fill_random(x, 8, 1000);
    x.fs->short_line_limit = 8;  // 24 lines: bands 0..5
    for (int ch = 0; ch < 2; ch++)
        for (int i = 0; i < 78; i++) x.sp->sfb_energy[ch][0][i] = 5;
    for (int m = 0; m < 2; m++)
        for (int b = 0; b < 39; b++) x.sp->ms_band_peak[m][0][b] = 5;
    MS_energy(x.fs, x.sp);
    for (int ch = 0; ch < 2; ch++) {
        EXPECT_NE(x.sp->sfb_energy[ch][0][11], 0);
        for (int i = 12; i < 44; i++) EXPECT_EQ(x.sp->sfb_energy[ch][0][i], 0);
    }
    for (int m = 0; m < 2; m++) {
        EXPECT_NE(x.sp->ms_band_peak[m][0][5], 0);
        for (int b = 6; b < 22; b++) EXPECT_EQ(x.sp->ms_band_peak[m][0][b], 0);
    }
}

namespace {

#if defined(__x86_64__) || defined(__aarch64__)
// A vector MS_energy kernel against the line-by-line one: random
// lines of every scale, full-scale lines of both signs (sums and L + R wrap),
// INT32_MIN lines (whose absolute value stays negative), each width 0..40.
void expect_ms_half_band_equal(void (*form)(const int32_t *, const int32_t *, int32_t *, int32_t *, int, int,
                                             int32_t *)) {
    Lcg rng(31);
    int32_t L[40], R[40], ms[40], ss[40], mv[40], sv[40];
    for (int trial = 0; trial < 4000; trial++) {
        const int n = trial % 41, shift = (int)(trial / 41 % 20);
        const int kind = trial % 4;
        const int32_t amp = 1 << (trial % 30);
        auto full = [&] { return (int32_t)((rng.next() << 8) | (rng.next() & 0xFF)); };
        for (int i = 0; i < n; i++) {
            L[i] = kind == 0 ? rng.range(-amp, amp) : full();
            R[i] = kind == 0 ? rng.range(-amp, amp) : full();
            if (kind == 2) L[i] = R[i] = (i & 1) ? INT32_MIN : 0x7FFFFFFF;
            if (kind == 3 && i % 3 == 0) L[i] = INT32_MIN;
        }
        int32_t as[4], av[4];
        ms_half_band_scalar(L, R, ms, ss, n, shift, as);
        form(L, R, mv, sv, n, shift, av);
        for (int k = 0; k < 4; k++) ASSERT_EQ(as[k], av[k]) << "trial " << trial << " field " << k;
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(ms[i], mv[i]) << trial;
            ASSERT_EQ(ss[i], sv[i]) << trial;
        }
    }
}

#endif

#if defined(__x86_64__)
// The eight-line band energy against the line loop: random lines of every
// scale, full-scale lines (the sum wraps), INT32_MIN lines, widths 0..60
// (the tails) and every shift the frame scale gives.
TEST(LineEnergy, VectorFormEqualsScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    Lcg rng(77);
    int32_t x[60];
    for (int trial = 0; trial < 4000; trial++) {
        const int n = trial % 61, shift = (int)(trial / 61 % 21), kind = trial % 3;
        const int32_t amp = 1 << (trial % 30);  // kind 1 covers full scale
        for (int i = 0; i < n; i++) {
            x[i] = kind == 0 ? rng.range(-amp, amp) : (int32_t)((rng.next() << 8) | (rng.next() & 0xFF));
            if (kind == 2 && i % 3 == 0) x[i] = i % 2 ? INT32_MIN : INT32_MAX;
        }
        ASSERT_EQ(line_energy_scalar(x, n, shift), line_energy_avx2(x, n, shift)) << "trial " << trial;
    }
}
TEST(MsHalfBand, VectorFormEqualsScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    expect_ms_half_band_equal(ms_half_band_avx2);
}
#endif

#if defined(__x86_64__) || defined(__aarch64__)
// A granule's bands in one call against the half band loop: the long and
// short layouts of all nine rates, every count of bands, the lines as in
// expect_ms_half_band_equal and every shift.
void expect_ms_bands_equal(void (*form)(const int32_t *, const int32_t *, int32_t *, int32_t *, const int16_t *, int,
                                         int, int32_t (*)[4], int32_t (*)[2])) {
    Lcg rng(37);
    std::vector<int32_t> L(576), R(576), ms(576, 1), ss(576, 1), mv(576, 1), sv(576, 1);
    for (int trial = 0; trial < 1500; trial++) {
        const bool is_short = trial % 2 == 1;
        int16_t widths[39];
        for (int b = 0; b < 39; b++)
            widths[b] = is_short ? sfb_short_widths[trial / 2 % 9][b / 3]
                        : b < 22 ? sfb_long_widths[trial / 2 % 9][b]
                                 : 0;
        const int nb = (trial / 18) % (is_short ? 40 : 23), shift = trial % 21, kind = trial / 3 % 4;
        const int32_t amp = 1 << (trial % 30);
        auto full = [&] { return (int32_t)((rng.next() << 8) | (rng.next() & 0xFF)); };
        for (int i = 0; i < 576; i++) {
            L[i] = kind == 0 ? rng.range(-amp, amp) : full();
            R[i] = kind == 0 ? rng.range(-amp, amp) : full();
            if (kind == 2) L[i] = R[i] = (i & 1) ? INT32_MIN : 0x7FFFFFFF;
            if (kind == 3 && i % 3 == 0) L[i] = INT32_MIN;
        }
        int32_t es[39][4], ev[39][4], ps[39][2], pv[39][2];
        ms_bands_scalar(L.data(), R.data(), ms.data(), ss.data(), widths, nb, shift, es, ps);
        form(L.data(), R.data(), mv.data(), sv.data(), widths, nb, shift, ev, pv);
        for (int b = 0; b < nb; b++) {
            for (int k = 0; k < 4; k++) ASSERT_EQ(es[b][k], ev[b][k]) << "trial " << trial << " band " << b;
            for (int k = 0; k < 2; k++) ASSERT_EQ(ps[b][k], pv[b][k]) << "trial " << trial << " band " << b;
        }
        ASSERT_EQ(ms, mv) << trial;
        ASSERT_EQ(ss, sv) << trial;
    }
}
#endif

#if defined(__x86_64__)
TEST(MsBands, VectorFormEqualsScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    expect_ms_bands_equal(ms_bands_avx2);
}
#endif

#if defined(__aarch64__)
TEST(MsHalfBand, NeonFormEqualsScalar) { expect_ms_half_band_equal(ms_half_band_neon); }
TEST(MsBands, NeonFormEqualsScalar) { expect_ms_bands_equal(ms_bands_neon); }
#endif

}  // namespace
