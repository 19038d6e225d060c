// Bit allocation from perceptual entropy and the long-term rate control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fixed/fixed.h"
#include "ratectl/ratectl.h"
#include "stereo/fixture.h"

using namespace psyfix;

namespace {

void demands(Ctx &x, uint32_t seed, int32_t scale) {
    Lcg rng(seed);
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++)
            for (int b = 0; b < 39; b++) x.sp->sfb_threshold[ch][gr][b] = rng.range(0, scale);
}

}  // namespace

// The ceiling is what part2_3_length's 12 bits hold, or at 44.1 and 48 kHz
// (and 24 kHz, which takes 48 kHz's) half the main data of the longest
// MPEG-1 frame: 320 kbit/s over 1152 samples, padding averaged in, less a
// stereo frame's header and side information (36 bytes).
int32_t half_of_longest_frame(int32_t rate) {
    const double frame_bits = 320000.0 * 1152 / rate;
    return (int32_t)std::floor((frame_bits - 36 * 8) / 2);
}

TEST(PEAlloc, CeilingByRate) {
    const int32_t field = (1 << 12) - 1;
    struct Case {
        int32_t rate, limit;
    } cases[] = {{44100, half_of_longest_frame(44100)},
                 {48000, half_of_longest_frame(48000)},
                 {24000, half_of_longest_frame(48000)},
                 {32000, std::min(field, half_of_longest_frame(32000))},
                 {22050, field}, {16000, field}, {12000, field}, {11025, field}, {8000, field}};
    for (const Case &cs : cases) {
        Ctx x;
        setup(x, 2, 2);
        x.fs->sample_rate = cs.rate;
        x.fs->target_bits = 20000;  // large shares hit the ceiling
        demands(x, 1, 1 << 20);
        PE_alloc(x.fs, x.sp);
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) {
                EXPECT_EQ(x.fs->max_bits[ch][gr], cs.limit) << cs.rate;
                EXPECT_EQ(x.fs->alloc_bits[ch][gr], cs.limit) << cs.rate;
            }
    }
}

// Shares follow the PE, raised by a quarter; a tiny share gets 100 bits.
TEST(PEAlloc, SharesAndFloor) {
    Ctx x;
    setup(x, 2, 2);
    x.fs->target_bits = 3344;
    demands(x, 2, 1 << 20);
    for (int b = 0; b < 22; b++) x.sp->sfb_threshold[1][1][b] = b == 0 ? 64 : 0;  // PE 4
    int32_t pe[2][2];
    int64_t total = 0;
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++) {
            pe[ch][gr] = 0;
            for (int b = 0; b < 22; b++) pe[ch][gr] += (kLong441[b] * x.sp->sfb_threshold[ch][gr][b]) >> 6;
            total += pe[ch][gr];
        }
    PE_alloc(x.fs, x.sp);
    EXPECT_EQ(x.fs->alloc_bits[1][1], 100);
    EXPECT_EQ(x.fs->pe_log[1][1], int_log2(4));
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++) {
            if (ch == 1 && gr == 1) continue;
            double want = (3344 - 288) * (double)pe[ch][gr] / (double)total * 1.25;
            EXPECT_NEAR(x.fs->alloc_bits[ch][gr], want, want * 0.01 + 2);
            EXPECT_EQ(x.fs->pe_log[ch][gr], int_log2(pe[ch][gr]));
        }
}

// Band targets weighted by the widths add up to the budget in log2_q18 units,
// capped at 12 bits per line.
TEST(PEAlloc, TargetsSumToBudget) {
    for (int target : {1000, 3344, 8000}) {
        Ctx x;
        x.fs->block_type[0][1] = 2;  // one short granule: 39 bands there
        setup(x, 2, 2);
        x.fs->target_bits = target;
        demands(x, 3, 1 << 20);
        PE_alloc(x.fs, x.sp);
        double sum = 0;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) {
                const GranuleLayout &l = x.sp->layout[ch][gr];
                for (int b = 0; b < l.sfb_count; b++) {
                    int32_t v = x.sp->sfb_threshold[ch][gr][b];
                    EXPECT_GE(v, 0);
                    EXPECT_LT(v, 0x300000);
                    sum += (double)l.width[b] * v;
                }
            }
        EXPECT_NEAR(sum / (target * 262144.0), 1.0, 0.01) << target;
    }
    Ctx x;
    setup(x, 1, 1);
    x.fs->target_bits = 40000;  // about 69 bits per line asked for
    for (int b = 0; b < 22; b++) x.sp->sfb_threshold[0][0][b] = (1 << 19) + b * 1000;
    PE_alloc(x.fs, x.sp);
    for (int b = 0; b < 22; b++) EXPECT_EQ(x.sp->sfb_threshold[0][0][b], 0x300000);
}

// The cap of band targets: profile 1 raises it to 16 bits per line at the
// MPEG-1 rates at a fixed or mean rate; quality VBR and the lower versions
// keep 12 bits, as does profile 0 everywhere.
TEST(PEAlloc, TargetCapByPolicyVersionAndMode) {
    struct Case {
        int profile, version_id, by_quality;
        int32_t cap;
    } cases[] = {
        {0, 3, 0, 12 << 18}, {1, 3, 0, 16 << 18}, {1, 3, 1, 12 << 18}, {1, 2, 0, 12 << 18}, {1, 0, 0, 12 << 18},
    };
    for (const Case &c : cases) {
        Ctx x;
        setup(x, 1, 1);
        x.fs->policy = rate_policy(c.profile);
        x.fs->version_id = (int16_t)c.version_id;
        x.fs->by_quality = (int16_t)c.by_quality;
        for (int b = 0; b < 22; b++) x.sp->sfb_threshold[0][0][b] = (1 << 19) + b * 1000;
        demands_to_targets(x.fs, x.sp, 0, 0, 1 << 14);  // 16 times the demands: 32 bits per line and more
        for (int b = 0; b < 22; b++)
            EXPECT_EQ(x.sp->sfb_threshold[0][0][b], c.cap) << c.profile << " " << c.version_id << " " << c.by_quality;
    }
}

TEST(PEAlloc, ZeroEntropy) {
    Ctx x;
    setup(x, 2, 2);
    PE_alloc(x.fs, x.sp);
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++) {
            EXPECT_EQ(x.fs->pe_log[ch][gr], 0);
            for (int b = 0; b < 22; b++) EXPECT_EQ(x.sp->sfb_threshold[ch][gr][b], 0);
            EXPECT_GE(x.fs->alloc_bits[ch][gr], 100);
            EXPECT_LE(x.fs->alloc_bits[ch][gr], 4035);
        }
}

TEST(BitRateControl, FollowsSpentBits) {
    struct Case {
        int32_t avg_target, avg_spent, nominal, index1, want;
    } cases[] = {
        {3344, 3344, 3344, 832, 3344},     // steady: nominal
        {3000, 6000, 3344, 832, 1672},     // spent twice the target: q = 512
        {3000, 6000, 1000, 832, 832},      // ... but never below the index-1 frame
        {8000, 1000, 3344, 832, 13376},    // at most four times nominal
    };
    for (const Case &cs : cases) {
        FrameState fs{};
        // Feeding the averages their own value keeps them where they are.
        fs.avg_target_bits = fs.target_bits = cs.avg_target;
        fs.avg_spent_bits = fs.spent_bits = cs.avg_spent;
        fs.nominal_bits = cs.nominal;
        fs.frame_bits_by_index[1] = (int16_t)cs.index1;
        bit_rate_control(&fs);
        EXPECT_EQ(fs.avg_target_bits, cs.avg_target);
        EXPECT_EQ(fs.avg_spent_bits, cs.avg_spent);
        EXPECT_EQ(fs.target_bits, cs.want) << cs.avg_target << "/" << cs.avg_spent;
    }
    // The averages move by 1/256 of the difference.
    FrameState fs{};
    fs.avg_target_bits = fs.avg_spent_bits = 3344;
    fs.target_bits = 3344;
    fs.spent_bits = 3344 + 2560;
    fs.nominal_bits = 3344;
    fs.frame_bits_by_index[1] = 832;
    bit_rate_control(&fs);
    EXPECT_EQ(fs.avg_spent_bits, 3354);
    EXPECT_EQ(fs.avg_target_bits, 3344);
    EXPECT_LT(fs.target_bits, 3344);
}

TEST(BitRateControl, AveragesFollowDifferencesBelow256Bits) {
    // A stream that spends 100 bits more than its average every frame: with
    // whole-bit flooring the average would never move and the budget would
    // never come down. Over 256 frames it covers 1 - (255/256)^256 = 63 %.
    FrameState fs{};
    fs.avg_target_bits = fs.avg_spent_bits = 832;
    fs.nominal_bits = 832;
    fs.frame_bits_by_index[1] = 208;
    for (int n = 0; n < 256; n++) {
        fs.target_bits = 832;
        fs.spent_bits = 932;
        bit_rate_control(&fs);
    }
    EXPECT_NEAR(fs.avg_spent_bits, 832 + 63, 1);
    EXPECT_EQ(fs.avg_target_bits, 832);
    EXPECT_LT(fs.target_bits, 832 * 832 / 890);
}

namespace {

// Profile 1 on a 128 kbit/s 44.1 kHz stereo frame with an empty reservoir.
void profile1(Ctx &x) {
    x.fs->profile = 1;
    x.fs->policy = rate_policy(1);
    x.fs->rate_bias = 1024;
    x.fs->version_id = 3;
    x.fs->fixed_bitrate_index = 9;
    x.fs->frame_bits_by_index[9] = 3344;
    x.fs->reservoir_bits = 0;
    x.fs->avg_pe_log = kNoPeMean;  // as a new stream has it
}

int64_t weighted_targets(const Ctx &x) {
    int64_t sum = 0;
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++) {
            const GranuleLayout &l = x.sp->layout[ch][gr];
            for (int b = 0; b < l.sfb_count; b++) sum += (int64_t)l.width[b] * x.sp->sfb_threshold[ch][gr][b];
        }
    return sum;
}

}  // namespace

// Lines at and above the low-pass are zero after spectrum preparation, so
// profile 1 gives the bands that start there no target; the band that
// straddles the limit keeps its target. Profile 0 spreads the budget over
// every band. With a limit of 100 short lines (300 long) long bands 20 and 21
// (first lines 342, 418) and short bands 11 and 12 (106, 136) start above it.
TEST(PEAlloc, Profile1NoTargetAboveLowpass) {
    for (int profile : {0, 1}) {
        for (int short_block : {0, 1}) {
            Ctx x;
            for (int ch = 0; ch < 2; ch++)
                for (int gr = 0; gr < 2; gr++) x.fs->block_type[ch][gr] = short_block ? 2 : 0;
            setup(x, 2, 2);
            x.fs->short_line_limit = 100;
            if (profile == 1) profile1(x);
            for (int ch = 0; ch < 2; ch++)
                for (int gr = 0; gr < 2; gr++)
                    for (int b = 0; b < 39; b++) x.sp->sfb_threshold[ch][gr][b] = 1 << 16;
            PE_alloc(x.fs, x.sp);
            for (int b = 0; b < (short_block ? 39 : 22); b++) {
                const bool above = short_block ? b / 3 >= 11 : b >= 20;
                const int32_t v = x.sp->sfb_threshold[0][1][b];
                if (profile == 1 && above) EXPECT_EQ(v, 0) << "band " << b << " short " << short_block;
                else EXPECT_GT(v, 0) << "band " << b << " profile " << profile << " short " << short_block;
            }
        }
    }
}

// The band targets, weighted by the band widths, add up to the budget in
// Q18: in profile 0 the whole frame (target_bits), in profile 1 only its main
// data (target_bits less the side information), since the side information
// is never coded from the targets. A steady frame at an empty reservoir asks
// for the mean main data less an eighth of the reservoir's size (it refills).
TEST(PEAlloc, Profile1TargetsCountMainDataOnly) {
    for (int profile : {0, 1}) {
        Ctx x;
        setup(x, 2, 2);
        if (profile == 1) profile1(x);
        demands(x, 7, 1 << 18);
        PE_alloc(x.fs, x.sp);
        const int64_t budget = profile == 1 ? x.fs->target_bits - 288 : x.fs->target_bits;
        if (profile == 1) EXPECT_EQ(x.fs->target_bits - 288, (3344 - 288) - (3344 - 288) / 8);
        else EXPECT_EQ(x.fs->target_bits, 3344);
        const double got = (double)weighted_targets(x) / (1 << 18);
        EXPECT_NEAR(got, (double)budget, 0.02 * budget) << "profile " << profile;
    }
}

// Profile 1 lends the reservoir to a frame whose demand rises well above the
// running mean and to a frame with a short block, but never more than a
// second mean frame; a steady frame moves a quarter of the way to a
// reservoir 7/8 full (at most an eighth of the mean): with 2400 bits it
// refills, where the old half-full level had it spend. A frame of signal
// after the stream's silent opening is an onset, though its demand is no
// higher than the silent frame's (which is the masking offset alone).
TEST(PEAlloc, Profile1BorrowsForOnsetsAndShortBlocks) {
    const int32_t mean = 3344 - 288, rmax = 3344 - 288, res = 2400;
    // The most the reservoir holds at 128 kbit/s (MPEG-1: 511 bytes), more
    // than a mean frame above an eighth of rmax.
    const int32_t full = 511 * 8;
    struct Case {
        const char *what;
        bool short_block;
        int32_t pe_scale;  // demand of this frame against the running mean
        int32_t reservoir;
        int32_t lo, hi;    // expected main-data budget
        bool after_silence = false;  // the stream opened with one silent frame of the same demand
    } cases[] = {
        {"steady", false, 1, res, mean + (res - (rmax - rmax / 8)) / 4, mean + (res - (rmax - rmax / 8)) / 4},
        {"short block", true, 1, res, mean + (res - rmax / 8) / 2 - 2, mean + (res - rmax / 8) / 2},
        {"onset x4", false, 4, res, mean + res - rmax / 8 - 2, mean + res - rmax / 8},
        {"onset x4, full reservoir", false, 4, full, 2 * mean, 2 * mean},
        {"after silence", false, 1, res, mean + res - rmax / 8 - 2, mean + res - rmax / 8, true},
    };
    for (const Case &cs : cases) {
        Ctx x;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) x.fs->block_type[ch][gr] = cs.short_block && gr == 1 ? 2 : 0;
        setup(x, 2, 2);
        profile1(x);
        x.fs->reservoir_bits = cs.reservoir;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++)
                for (int b = 0; b < 39; b++) x.sp->sfb_threshold[ch][gr][b] = 1 << 16;
        // The running mean of the frame PE's log, as steady frames left it.
        int64_t pe = 0;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) {
                const GranuleLayout &l = x.sp->layout[ch][gr];
                for (int b = 0; b < l.sfb_count; b++) pe += ((int64_t)l.width[b] << 16) >> 6;
            }
        x.fs->avg_pe_log = int_log2((int32_t)pe);
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++)
                for (int b = 0; b < 39; b++) x.sp->sfb_threshold[ch][gr][b] *= cs.pe_scale;
        // granule_peak: log2 of the granule's largest line; 0 for silence.
        auto peaks = [&](int32_t lg) {
            for (int ch = 0; ch < 2; ch++)
                for (int gr = 0; gr < 3; gr++) x.fs->granule_peak[ch][gr] = lg;
        };
        if (cs.after_silence) {
            x.fs->avg_pe_log = kNoPeMean;
            peaks(0);
            int32_t kept[2][2][39];
            std::memcpy(kept, x.sp->sfb_threshold, sizeof kept);
            PE_alloc(x.fs, x.sp);
            std::memcpy(x.sp->sfb_threshold, kept, sizeof kept);
        }
        peaks(10);
        PE_alloc(x.fs, x.sp);
        const int32_t main = x.fs->target_bits - 288;
        EXPECT_GE(main, cs.lo) << cs.what;
        EXPECT_LE(main, cs.hi) << cs.what;
    }
}
