// Mid/side decision and header mode: the band vote, the switch of spectrum,
// energies and targets, and the whole energy -> model -> decision chain on
// identical and one-sided stereo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "psy/psy.h"
#include "stereo/fixture.h"
#include "stereo/stereo.h"

using namespace psyfix;

namespace {

// Music-like spectrum: random lines under a falling envelope.
void music(Ctx &x, int ch, uint32_t seed) {
    Lcg rng(seed);
    for (int gr = 0; gr < 2; gr++) {
        int32_t peak = 0;
        for (int i = 0; i < 576; i++) {
            int32_t amp = (int32_t)(200000.0 * std::exp(-i / 80.0)) + 40;
            int32_t v = rng.range(-amp, amp);
            x.sp->spectrum[ch][gr][i] = v;
            peak = std::max(peak, std::abs(v));
        }
        x.fs->granule_peak[ch][1 + gr] = peak;
    }
}

void chain(Ctx &x) {
    spec_scale(x.fs, x.sp);
    psy_model(x.fs, x.sp, x.work);
}

}  // namespace

TEST(StereoEncode, MonoIsSingleChannel) {
    Ctx x;
    setup(x, 1, 2);
    music(x, 0, 1);
    chain(x);
    x.fs->ms_candidate = 1;  // even if it were set, a mono frame never votes
    x.fs->ms_on = 0;
    int32_t before = x.sp->spectrum[0][0][3];
    for (int i = 0; i < 576; i++) x.sp->ms_spectrum[0][0][i] = 12345;
    stereo_encode(x.fs, x.sp, x.work);
    EXPECT_EQ(x.fs->mode, 3);
    EXPECT_EQ(x.fs->mode_extension, 0);
    EXPECT_EQ(x.fs->ms_on, 0);
    EXPECT_EQ(x.sp->spectrum[0][0][3], before);
}

TEST(StereoEncode, IdenticalChannelsGoMidSide) {
    Ctx x;
    setup(x, 2, 2, 1);
    music(x, 0, 2);
    music(x, 1, 2);
    chain(x);
    ASSERT_EQ(x.fs->ms_candidate, 1);
    int32_t t[2][2][22];
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++)
            for (int b = 0; b < 22; b++) t[ch][gr][b] = x.sp->sfb_threshold[ch][gr][b];
    int32_t left3 = x.sp->spectrum[0][1][3];
    stereo_encode(x.fs, x.sp, x.work);
    EXPECT_EQ(x.fs->ms_on, 1);
    EXPECT_EQ(x.fs->mode, 1);
    EXPECT_EQ(x.fs->mode_extension, 2);
    EXPECT_EQ(x.sp->spectrum[0][1][3], (int32_t)(((int64_t)2 * left3 * 46341) >> 16));
    for (int gr = 0; gr < 2; gr++) {
        for (int i = 0; i < 576; i++) EXPECT_EQ(x.sp->spectrum[1][gr][i], 0);
        for (int b = 0; b < 22; b++) {
            EXPECT_EQ(x.work->ms_band_vote[gr][b], 1);
            EXPECT_EQ(x.sp->sfb_energy[1][gr][b], 0);
            EXPECT_GT(x.sp->sfb_energy[0][gr][b], 0);
            EXPECT_EQ(x.sp->sfb_threshold[1][gr][b], 0);
            EXPECT_EQ(x.sp->sfb_threshold[0][gr][b], t[0][gr][b] + t[1][gr][b]);
        }
    }
}

// Left only: mid and side peaks are equal, so no band votes.
TEST(StereoEncode, OneSidedStereoStaysLeftRight) {
    Ctx x;
    setup(x, 2, 2, 1);
    music(x, 0, 3);
    chain(x);
    stereo_encode(x.fs, x.sp, x.work);
    EXPECT_EQ(x.fs->ms_on, 0);
    // Mid/side allowed: joint stereo in every frame, mid/side off.
    EXPECT_EQ(x.fs->mode, 1);
    EXPECT_EQ(x.fs->mode_extension, 0);
    for (int gr = 0; gr < 2; gr++)
        for (int b = 0; b < 22; b++) EXPECT_EQ(x.work->ms_band_vote[gr][b], 0);
}

// Any ms_enabled other than 1 makes mid/side a candidate but never chooses it.
TEST(StereoEncode, MsEnabledTwoNeverSelects) {
    Ctx x;
    setup(x, 2, 2, 2);
    music(x, 0, 4);
    music(x, 1, 4);
    chain(x);
    EXPECT_EQ(x.fs->ms_candidate, 1);
    int32_t right = x.sp->spectrum[1][0][10];
    stereo_encode(x.fs, x.sp, x.work);
    EXPECT_EQ(x.fs->ms_on, 0);
    EXPECT_EQ(x.fs->mode, 0);
    EXPECT_EQ(x.sp->spectrum[1][0][10], right);
}

namespace {

// A frame prepared directly for MS_loop: peaks, targets and the mid/side
// spectrum, no band voting unless set.
void blank(Ctx &x, int granules) {
    setup(x, 2, granules, 1);
    x.fs->ms_candidate = 1;
    x.sp->energy_shift = 1;
}

}  // namespace

// Exactly 40 lines per granule voting keeps left/right; one more band flips it.
TEST(MSLoop, VotingLineThreshold) {
    for (int extra : {0, 1}) {
        Ctx x;
        blank(x, 2);
        // Granule 0: bands 0..9 (52 lines); granule 1: bands 0..4 and 8 (28).
        for (int b = 0; b <= 9; b++) x.sp->ms_band_peak[0][0][b] = 100;
        for (int b : {0, 1, 2, 3, 4, 8}) x.sp->ms_band_peak[0][1][b] = 100;
        if (extra) x.sp->ms_band_peak[1][1][20] = 100;  // side votes, 76 lines
        for (int i = 0; i < 576; i++) x.sp->spectrum[1][0][i] = 7;
        EXPECT_EQ(MS_loop(x.fs, x.sp, x.work) & 0xffff, extra);
        EXPECT_EQ(x.sp->spectrum[1][0][0], extra ? 0 : 7);
        EXPECT_EQ(x.work->ms_band_vote[1][20], extra ? -1 : 0);
    }
    Ctx y;
    blank(y, 1);
    for (int b = 0; b <= 7; b++) y.sp->ms_band_peak[0][0][b] = 100;  // 36 lines
    EXPECT_EQ(MS_loop(y.fs, y.sp, y.work), 0);
    y.sp->ms_band_peak[0][0][8] = 100;  // 44 lines
    EXPECT_EQ(MS_loop(y.fs, y.sp, y.work), 1);
}

// Votes by peak ratio and bit target; large peaks are scaled down without
// losing their ratio.
TEST(MSLoop, BandVotes) {
    struct Case {
        int32_t pM, pS, t;
        int16_t vote;
    } cases[] = {
        {101, 100, 0, 1},               // any excess votes at 0 bits per line
        {100, 101, 0, -1},
        {100, 100, 0, 0},
        {1000, 10, 0x300000, 0},        // 12 bits per line: r = 0, never votes
        {1000, 400, 0x40000, 1},        // r = 2^-0.875 = 0.545
        {1000, 600, 0x40000, 0},
        {0x7fffffff, 0x3fffffff, 0, 1},
        {0x7fffffff, 0x7fffffff, 0, 0},
        {0x200002, 0x200001, 0, 0},     // the lowest bits go in the halving
    };
    Ctx x;
    blank(x, 1);
    for (int b = 0; b < 9; b++) {
        x.sp->ms_band_peak[0][0][b] = cases[b].pM;
        x.sp->ms_band_peak[1][0][b] = cases[b].pS;
        x.sp->sfb_threshold[b & 1][0][b] = cases[b].t;  // the larger target counts
    }
    MS_loop(x.fs, x.sp, x.work);
    for (int b = 0; b < 9; b++) EXPECT_EQ(x.work->ms_band_vote[0][b], cases[b].vote) << b;
}

// On a mid/side frame: targets move to the dominant signal or are shared,
// energies are measured on mid and side and brought to the 12-bit scale,
// and bands past the bandwidth get nothing.
TEST(MSLoop, SwitchesSpectrumEnergiesAndTargets) {
    Ctx x;
    blank(x, 1);
    x.fs->short_line_limit = 40;  // 120 lines: bands 0..14 (band 14 starts at 110)
    x.sp->energy_shift = 10;      // e = -2: no shift, energies times 2^4
    for (int b = 0; b < 22; b++) {
        x.sp->ms_band_peak[0][0][b] = 100;
        x.sp->sfb_threshold[0][0][b] = 1000 + b;
        x.sp->sfb_threshold[1][0][b] = 2000 + b;
    }
    x.sp->ms_band_peak[1][0][3] = 1000;  // side dominates band 3
    x.sp->ms_band_peak[1][0][4] = 100;   // neither in band 4
    for (int i = 0; i < 576; i++) {
        x.sp->ms_spectrum[0][0][i] = 3;
        x.sp->ms_spectrum[1][0][i] = -2;
        x.sp->spectrum[0][0][i] = x.sp->spectrum[1][0][i] = 55;
    }
    ASSERT_EQ(MS_loop(x.fs, x.sp, x.work), 1);
    for (int i = 0; i < 576; i++) {
        EXPECT_EQ(x.sp->spectrum[0][0][i], i < 120 ? 3 : 55);
        EXPECT_EQ(x.sp->spectrum[1][0][i], i < 120 ? -2 : 55);
    }
    const int32_t *t0 = x.sp->sfb_threshold[0][0], *t1 = x.sp->sfb_threshold[1][0];
    const int32_t *e0 = x.sp->sfb_energy[0][0], *e1 = x.sp->sfb_energy[1][0];
    for (int b = 0; b < 22; b++) {
        int w = kLong441[b];
        int32_t sum = 3000 + 2 * b;
        if (b >= 15) {
            EXPECT_EQ(t0[b], 0);
            EXPECT_EQ(t1[b], 0);
            EXPECT_EQ(e0[b], 0);
            EXPECT_EQ(e1[b], 0);
        } else if (b == 3) {
            EXPECT_EQ(t0[b], 0);
            EXPECT_EQ(t1[b], sum);
            EXPECT_EQ(e0[b], 0);
            EXPECT_EQ(e1[b], 4 * w << 4);
        } else if (b == 4) {
            EXPECT_EQ(t0[b], sum >> 1);
            EXPECT_EQ(t1[b], sum >> 1);
            EXPECT_EQ(e0[b], 9 * w << 4);
            EXPECT_EQ(e1[b], 4 * w << 4);
        } else {
            EXPECT_EQ(t0[b], sum) << b;
            EXPECT_EQ(t1[b], 0);
            // Band 14 straddles the limit: its lines past 120 are still L/R.
            int32_t e = b == 14 ? (10 * 9 + 14 * 55 * 55) << 4 : 9 * w << 4;
            EXPECT_EQ(e0[b], e) << b;
            EXPECT_EQ(e1[b], 0);
        }
    }
}

// Profile 1 keeps both channels of every mid/side band and splits the band's
// bits so that both come out at about one step: the weaker channel gets a bit
// per line less for every halving of its peak, none below zero.
TEST(MSLoop, Profile1SplitsBandsByPeak) {
    Ctx x;
    blank(x, 1);
    x.fs->profile = 1;
    x.fs->policy = rate_policy(1);
    struct Case {
        int32_t pM, pS, t0, t1;
    } cases[] = {
        {800, 100, 0x100000, 0x100000},  // side 3 halvings down: 5.5 and 2.5 bits per line
        {100, 400, 0x80000, 0x40000},    // mid 2 halvings down: 0.5 and 2.5
        {1000, 1, 0x40000, 0x40000},     // ~10 halvings: all to mid
        {300, 300, 0x60000, 0x20000},    // equal peaks: an even split
    };
    for (int b = 0; b < 22; b++) x.sp->ms_band_peak[0][0][b] = 100;  // enough votes for mid/side
    for (int b = 0; b < 4; b++) {
        x.sp->ms_band_peak[0][0][b] = cases[b].pM;
        x.sp->ms_band_peak[1][0][b] = cases[b].pS;
        x.sp->sfb_threshold[0][0][b] = cases[b].t0;
        x.sp->sfb_threshold[1][0][b] = cases[b].t1;
    }
    for (int i = 0; i < 576; i++) {
        x.sp->ms_spectrum[0][0][i] = 3;
        x.sp->ms_spectrum[1][0][i] = -2;
    }
    ASSERT_EQ(MS_loop(x.fs, x.sp, x.work), 1);
    for (int b = 0; b < 4; b++) {
        const Case &c = cases[b];
        const int32_t sum = c.t0 + c.t1;
        const double d = std::log2((double)c.pM / c.pS) * 262144;
        const double want0 = std::clamp((sum + d) / 2, 0.0, (double)sum);
        EXPECT_NEAR(x.sp->sfb_threshold[0][0][b], want0, 0.01 * 262144) << b;
        EXPECT_NEAR(x.sp->sfb_threshold[0][0][b] + x.sp->sfb_threshold[1][0][b], sum, 1) << b;
        // Energy shift 1 rescales the energies by 2^(2 * (12 - 1)).
        EXPECT_EQ(x.sp->sfb_energy[0][0][b], (9 * kLong441[b]) << 22) << b;
        EXPECT_NE(x.sp->sfb_energy[1][0][b], 0) << b;
    }
}

// Profile 1 also codes mid/side where the band vote keeps left/right but
// mid/side costs clearly fewer bits at the targeted noise level: a side 20 dB
// under the mid at 6 bits per line (the vote would need 31 dB). One-sided
// stereo stays left/right, and under a bit per line the vote alone decides.
TEST(MSLoop, Profile1ChoosesMidSideWhereItCostsFewerBits) {
    struct Case {
        const char *what;
        int32_t mid, side, target;
        int p1, p0;  // expected decisions
    } cases[] = {
        {"side 20 dB down", 100, 10, 0x180000, 1, 0},
        {"one-sided", 100, 100, 0x180000, 0, 0},
        {"side 2 dB down, 0.75 bit per line", 100, 80, 0x30000, 0, 0},
    };
    for (const Case &c : cases) {
        for (int profile : {0, 1}) {
            Ctx x;
            blank(x, 1);
            x.fs->profile = (int16_t)profile;
            x.fs->policy = rate_policy(profile);
            const GranuleLayout &lay = x.sp->layout[0][0];
            for (int b = 0; b < lay.sfb_count; b++) {
                const int w = lay.width[b];
                x.sp->ms_band_peak[0][0][b] = c.mid;
                x.sp->ms_band_peak[1][0][b] = c.side;
                // The left and right lines the mid and side lines come from.
                const double l = (c.mid + c.side) / std::sqrt(2.0), r = (c.mid - c.side) / std::sqrt(2.0);
                x.sp->sfb_energy[0][0][b] = (int32_t)std::lround(w * l * l);
                x.sp->sfb_energy[1][0][b] = (int32_t)std::lround(w * r * r);
                x.sp->sfb_threshold[0][0][b] = x.sp->sfb_threshold[1][0][b] = c.target;
            }
            for (int i = 0; i < 576; i++) {
                x.sp->ms_spectrum[0][0][i] = c.mid;
                x.sp->ms_spectrum[1][0][i] = c.side;
            }
            EXPECT_EQ(MS_loop(x.fs, x.sp, x.work) & 0xffff, profile == 1 ? c.p1 : c.p0)
                << c.what << ", profile " << profile;
        }
    }
}
