// Bit allocation from perceptual entropy and the long-term rate control.
#include <gtest/gtest.h>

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

TEST(PEAlloc, CeilingByRate) {
    struct Case {
        int32_t rate, limit;
    } cases[] = {{44100, 4035}, {48000, 3696}, {24000, 3696}, {32000, 4095},
                 {22050, 4095}, {16000, 4095}, {12000, 4095}, {11025, 4095}, {8000, 4095}};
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
