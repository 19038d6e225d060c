// Frame settlement: bitrate index, budget reduction, reservoir and stuffing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "ratectl/ratectl.h"

namespace {

const int32_t kRatesV1[16] = {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000,
                              112000, 128000, 160000, 192000, 224000, 256000, 320000, -1};
const int32_t kRatesV2[16] = {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000,
                              64000, 80000, 96000, 112000, 128000, 144000, 160000, -1};

struct Settle : ::testing::Test {
    std::unique_ptr<FrameState> fs = std::make_unique<FrameState>();
    std::unique_ptr<SpectralArea> sp = std::make_unique<SpectralArea>();

    // Stream constants as the encoder derives them: frame bytes are the
    // nearest integer to K * rate / sample_rate, padded when rounded up.
    void stream(int sample_rate, int channels, int fixed_index) {
        *fs = FrameState{};
        bool v1 = sample_rate >= 32000;
        fs->version_id = v1 ? 3 : sample_rate >= 16000 ? 2 : 0;
        fs->granules = v1 ? 2 : 1;
        fs->channels = (int16_t)channels;
        fs->side_info_bits = v1 ? (channels == 2 ? 288 : 168) : (channels == 2 ? 168 : 104);
        fs->bitrate_table = v1 ? kRatesV1 : kRatesV2;
        int64_t k = v1 ? 144 : 72;
        for (int i = 0; i < 15; i++) {
            int64_t v = k * fs->bitrate_table[i];
            int64_t n = (2 * v + sample_rate) / (2 * sample_rate);
            fs->frame_bits_by_index[i] = (int16_t)(n * 8);
            fs->padding_by_index[i] = n * sample_rate > v;
        }
        fs->fixed_bitrate_index = (int16_t)fixed_index;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) sp->layout[ch][gr].sfb_count = 22;
    }
    void main_bits(int32_t total) {
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) fs->part2_3_length[ch][gr] = 0;
        fs->part2_3_length[0][0] = total;
    }
    int settle() { return frame_settle(fs.get(), sp.get()) & 0xFFFF; }
};

TEST_F(Settle, SilentFrameAt48kHz) {
    stream(48000, 2, 9);
    main_bits(0);
    ASSERT_EQ(settle(), 0);
    EXPECT_EQ(fs->main_data_begin, 0);
    EXPECT_EQ(fs->frame_bits, 3072);
    EXPECT_EQ(fs->reservoir_bits, 2784);
    EXPECT_EQ(fs->reservoir_bits / 8, 348);
    EXPECT_EQ(fs->stuffing_bits, 0);
    EXPECT_EQ(fs->spent_bits, 3072);
    EXPECT_EQ(fs->bitrate_index, 9);
    EXPECT_EQ(fs->frame_bitrate, 128000);
    EXPECT_EQ(fs->padding_bit, 0);

    // The next silent frame stuffs the previous frame's free tail, so that
    // its own header comes first in its own space.
    ASSERT_EQ(settle(), 0);
    EXPECT_EQ(fs->main_data_begin, 348);
    EXPECT_EQ(fs->stuffing_bits, 2784);
    EXPECT_EQ(fs->reservoir_bits, 2784);
}

TEST_F(Settle, NeedEqualToAFrameSizeLeavesNoReservoir) {
    stream(44100, 2, 0);
    main_bits(3344 - 288);  // exactly index 9 (418 bytes, padded)
    ASSERT_EQ(settle(), 0);
    EXPECT_EQ(fs->bitrate_index, 9);
    EXPECT_EQ(fs->padding_bit, 1);
    EXPECT_EQ(fs->frame_bits, 3344);
    EXPECT_EQ(fs->reservoir_bits, 0);
    EXPECT_EQ(fs->stuffing_bits, 0);
    main_bits(3344 - 288 + 1);  // one bit more needs a larger index
    ASSERT_EQ(settle(), 0);
    EXPECT_EQ(fs->bitrate_index, 10);
}

TEST_F(Settle, TooBigLowersTheBudget) {
    stream(48000, 2, 14);
    // need 5000 against F 4000 (the index's size shrunk for the case).
    fs->frame_bits_by_index[14] = 4000;
    main_bits(5000 - 288);
    fs->target_bits = 3000;
    fs->alloc_bits[0][0] = 1000;
    fs->alloc_bits[1][1] = 256;
    sp->sfb_threshold[0][0][0] = 256 << 10;
    sp->sfb_threshold[1][1][21] = -1000;
    sp->sfb_threshold[1][1][22] = 777;  // beyond sfb_count: untouched
    fs->main_data_begin = 17;
    fs->reservoir_bits = 0;
    fs->stuffing_bits = 5;
    fs->bitrate_index = 3;
    ASSERT_EQ(settle(), 1);
    // f = 229 = 256 * sqrt(0.8) with the log-domain rounding
    EXPECT_EQ(fs->target_bits, 2683);
    EXPECT_EQ(fs->alloc_bits[0][0], 1000 * 229 >> 8);
    EXPECT_EQ(fs->alloc_bits[1][1], 229);
    EXPECT_EQ(sp->sfb_threshold[0][0][0], 229 << 10);
    EXPECT_EQ(sp->sfb_threshold[1][1][21], (-1000 * 229) >> 8);
    EXPECT_EQ(sp->sfb_threshold[1][1][22], 777);
    EXPECT_EQ(fs->main_data_begin, 17);
    EXPECT_EQ(fs->stuffing_bits, 5);
    EXPECT_EQ(fs->bitrate_index, 3);
}

TEST_F(Settle, FixedIndexRepeatsEvenIfALargerIndexFits) {
    stream(44100, 2, 5);  // 64 kbit/s: 209 bytes
    main_bits(2000);
    fs->target_bits = 2000;
    ASSERT_EQ(settle(), 1);
    EXPECT_LT(fs->target_bits, 2000);
    main_bits(1600 - 288);  // 1600 <= 1672
    ASSERT_EQ(settle(), 0);
    EXPECT_EQ(fs->bitrate_index, 5);
}

TEST_F(Settle, ReductionIsAtLeastOne256th) {
    stream(48000, 1, 14);
    main_bits(7688 - 168);  // one byte over 960: 256 * sqrt(F / need) rounds to 256
    fs->target_bits = 1 << 20;
    ASSERT_EQ(settle(), 1);
    EXPECT_EQ(fs->target_bits, (1 << 20) * 255 / 256);
}

// A frame sent back again: each later cut closes the remaining excess at the
// rate the last cut achieved, doubles when the last cut changed nothing, and
// after a fit the next frame starts again from 256 * sqrt(F / need).
TEST_F(Settle, LaterCutsFollowTheResponseOfTheFrame) {
    auto cut_f = [&](int32_t need) {
        main_bits(need - 288);
        const int32_t before = fs->target_bits;
        EXPECT_EQ(settle(), 1) << need;
        return 256.0 * fs->target_bits / before;
    };
    stream(48000, 2, 14);
    fs->frame_bits_by_index[14] = 4000;
    fs->target_bits = 1 << 24;
    EXPECT_NEAR(cut_f(5000), 229, 0.01);
    const double c0 = std::log2(256 / 229.0);
    // 5000 -> 4500 took 0.152 of the 0.322 octaves: the next cut aims at the
    // remaining 0.170 at that rate.
    const double c1 = std::log2(4500 / 4000.0) * c0 / (std::log2(5000 / 4000.0) - std::log2(4500 / 4000.0));
    EXPECT_NEAR(cut_f(4500), 256 * std::exp2(-c1), 1.0);
    // No change: twice the last cut.
    EXPECT_NEAR(cut_f(4500), 256 * std::exp2(-2 * c1), 1.0);
    // No change again: never more than a quarter.
    EXPECT_NEAR(cut_f(4500), 192, 1.0);

    main_bits(3000 - 288);
    ASSERT_EQ(settle(), 0);
    fs->reservoir_bits = 0;
    EXPECT_NEAR(cut_f(5000), 229, 0.01);
}

// A frame one byte over whose size never changes: the least cut doubles from
// 1/256 on every repetition, up to a quarter, so its targets fall to a tenth
// within 14 attempts (588 at 1/256 each).
TEST_F(Settle, LeastCutGrowsWhileTheFrameStaysTooBig) {
    stream(48000, 1, 14);
    main_bits(7688 - 168);
    fs->target_bits = 1 << 24;
    int attempts = 0;
    double least = 1.0 / 256;
    while (fs->target_bits > (1 << 24) / 10) {
        const int32_t before = fs->target_bits;
        ASSERT_EQ(settle(), 1);
        const double f = 256.0 * fs->target_bits / before;
        EXPECT_NEAR(f, 256 * std::exp2(-std::min(std::log2(256 / 192.0), -std::log2(1 - least) * (1 << std::min(attempts, 7)))), 1.0)
            << attempts;
        attempts++;
        ASSERT_LT(attempts, 100);
    }
    EXPECT_EQ(attempts, 14);
}

TEST_F(Settle, ReservoirCeilings) {
    struct Case {
        int rate, channels, index, ceiling;
    } cases[] = {{48000, 1, 14, 4088}, {44100, 2, 14, 4088}, {24000, 2, 14, 2040}, {8000, 1, 14, 2040}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        stream(c.rate, c.channels, c.index);
        const int F = fs->frame_bits_by_index[c.index];
        main_bits(0);
        ASSERT_EQ(settle(), 0);
        EXPECT_EQ(fs->reservoir_bits, c.ceiling);
        EXPECT_EQ(fs->stuffing_bits, F - fs->side_info_bits - c.ceiling);
        EXPECT_EQ(fs->spent_bits, F);
        // A near-silent frame after the full reservoir: the stuffing fills the
        // previous frame's space and the rest of its own beyond the ceiling.
        main_bits(100);
        ASSERT_EQ(settle(), 0);
        EXPECT_EQ(fs->main_data_begin * 8, c.ceiling);
        EXPECT_EQ(fs->reservoir_bits, c.ceiling);
        EXPECT_EQ(fs->stuffing_bits, (c.ceiling - 104) + (F - fs->side_info_bits - c.ceiling));
    }
}

// Over a long random run the pool stays in step: each frame's main data and
// stuffing reach the end of the previous frame's space exactly and never run
// past its own, and the reservoir stays a whole number of bytes within the
// ceiling.
TEST_F(Settle, ConsistentFromFrameToFrame) {
    std::mt19937 rng(3);
    for (int rate : {44100, 22050, 8000}) {
        for (int vbr = 0; vbr < 2; vbr++) {
            stream(rate, 2, vbr ? 0 : 9);
            const int ceiling = rate >= 32000 ? 4088 : 2040;
            for (int n = 0; n < 3000; n++) {
                int32_t p = (int32_t)(rng() % (uint32_t)(fs->frame_bits_by_index[rng() % 2 ? 9 : 14] + 1));
                main_bits(p);
                fs->target_bits = 100000;
                const int32_t before = fs->reservoir_bits;
                int tries = 0;
                while (settle() != 0) {
                    // the loop would code the frame again with a smaller budget
                    p = (int32_t)((int64_t)p * fs->target_bits / 100000);
                    main_bits(p);
                    fs->target_bits = 100000;
                    ASSERT_LT(++tries, 200);
                }
                const int32_t written = ((p + 7) & ~7) + fs->stuffing_bits;  // main data and stuffing
                ASSERT_EQ(fs->main_data_begin * 8, before);
                ASSERT_GE(written, before) << "the header must follow in this call";
                ASSERT_EQ(fs->side_info_bits + written - before + fs->reservoir_bits, fs->frame_bits);
                ASSERT_EQ(fs->reservoir_bits % 8, 0);
                ASSERT_GE(fs->reservoir_bits, 0);
                ASSERT_LE(fs->reservoir_bits, ceiling);
                ASSERT_EQ(fs->spent_bits, fs->frame_bits);
                if (!vbr) {
                    ASSERT_EQ(fs->bitrate_index, 9);
                }
            }
        }
    }
}

TEST_F(Settle, Count1ZerosGetSignCode1) {
    stream(44100, 2, 9);
    main_bits(100);
    for (int i = 0; i < 576; i++) {
        sp->quant_mag[1][1][i] = (int16_t)(i % 3 == 0 ? 0 : 1);
        sp->quant_sign[1][1][i] = (int16_t)(i % 5 == 0 ? 0 : 2);
    }
    sp->quant_mag[1][1][7] = 0;
    fs->big_values[1][1] = 5;  // lines 0..9
    fs->count1[1][1] = 3;      // lines 10..21
    ASSERT_EQ(settle(), 0);
    for (int i = 0; i < 576; i++) {
        int want = sp->quant_mag[1][1][i] == 0 && i >= 10 && i < 22 ? 1 : (i % 5 == 0 ? 0 : 2);
        ASSERT_EQ(sp->quant_sign[1][1][i], want) << "line " << i;
    }
    EXPECT_EQ(sp->quant_sign[1][1][7], 2);  // big-values zero keeps code 2
}

}  // namespace

// libmpg123 rejects a frame whose last non-empty granule-channel starts in
// the final few bytes of the frame (seen: 32 kHz stereo at 32 kbit/s, a short
// block then a 5-bit long block holding one pair, main data filling the
// frame). Settlement keeps every such start 32 bits before the frame's end.
TEST_F(Settle, NoGranuleChannelStartsInTheLastFourBytes) {
    const int32_t cells[2][2] = {{497, 523}, {5, 5}};  // [ch][gr]
    for (int fixed : {1, 0}) {
        SCOPED_TRACE(fixed);
        stream(32000, 2, fixed);
        fs->reservoir_bits = 21 * 8;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) fs->part2_3_length[ch][gr] = cells[ch][gr];
        // Without the guard this is exactly a 144-byte frame whose last
        // granule-channel starts 7 bits before its end.
        const int32_t target = fs->target_bits = 1000;
        if (fixed) {
            EXPECT_EQ(settle(), 1);
            EXPECT_LT(fs->target_bits, target);
        } else {
            ASSERT_EQ(settle(), 0);
            EXPECT_EQ(fs->bitrate_index, 2);
        }
        // An empty last granule-channel needs no room after its start.
        stream(32000, 2, fixed);
        fs->reservoir_bits = 21 * 8;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) fs->part2_3_length[ch][gr] = cells[ch][gr];
        fs->part2_3_length[1][1] = 0;
        fs->part2_3_length[1][0] = 10;
        ASSERT_EQ(settle(), 0);
        EXPECT_EQ(fs->bitrate_index, 1);
    }
}

// Where the guard ends: the last granule-channel of the same 144-byte frame
// starting 7 or 27 bits before its end (libmpg123 was seen failing up to 27)
// takes a bigger frame, or a budget cut at a fixed rate; starting 32 bits
// before the end, it fits the frame.
TEST_F(Settle, TailGuardEndsThirtyTwoBitsBeforeTheEnd) {
    struct Case {
        int32_t third, last;  // part2_3_length of [0][1] and [1][1]; their sum stays 528
        bool fits;
    } cases[] = {{523, 5, false}, {503, 25, false}, {498, 30, true}};
    for (const Case &c : cases) {
        for (int fixed : {1, 0}) {
            SCOPED_TRACE(testing::Message() << "last " << c.last << " fixed " << fixed);
            stream(32000, 2, fixed);
            fs->reservoir_bits = 21 * 8;
            // Starts in the frame's own space: 288 - 168 = 120, then 617, 622,
            // and the last at 622 + third = 1145, 1125 or 1120: 7, 27 or 32
            // bits before the end of the 1152-bit frame, which the main data
            // fills exactly (288 + 1030 bits, less the 168 of the reservoir).
            fs->part2_3_length[0][0] = 497;
            fs->part2_3_length[1][0] = 5;
            fs->part2_3_length[0][1] = c.third;
            fs->part2_3_length[1][1] = c.last;
            fs->target_bits = 1000;
            if (fixed) {
                EXPECT_EQ(settle(), c.fits ? 0 : 1);
            } else {
                ASSERT_EQ(settle(), 0);
                EXPECT_EQ(fs->bitrate_index, c.fits ? 1 : 2);
            }
        }
    }
}
