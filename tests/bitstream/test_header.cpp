// Frame header and side information: header bytes, side-information sizes and
// a field-by-field read-back with an independent parser.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bitstream/bitstream.h"
#include "support/decoder.h"

namespace {

// Fills a FrameState by hand, has mp3_head write it into an empty BitPool, and checks the raw
// bytes, the pool's position or the values that the mp3test parser reads back. The usual order is
// SetUp to clear the state, stream() for the basic shape, single fields overridden by the test,
// then head() to write and frame() to collect. The overrides must follow stream(), which sets mode
// itself. The pool holds pointers to the fixture's out and len, and frame() copies its result from
// there. No main data is written, so the lengths in the side information need not match any
// payload.
struct Head : ::testing::Test {
    std::unique_ptr<FrameState> fs = std::make_unique<FrameState>();
    std::unique_ptr<BitPool> bp = std::make_unique<BitPool>();
    std::vector<uint8_t> out = std::vector<uint8_t>(MP3_ENC_OUT_BUF_BYTES, 0);
    uint32_t len = 0;

    // Also called by the tests between two frames. It does not clear out, so old bytes stay there
    // and only the first len bytes count after a delivery.
    void SetUp() override {
        *fs = FrameState{};
        bit_open(bp.get());
        bp->out_buf = out.data();
        bp->out_len = &len;
    }
    // Leaves padding_bit, mode_extension and the side-information fields alone, so they keep what
    // SetUp or an earlier frame gave them. The length comes in bytes but frame_bits holds bits:
    // 418 becomes 3344.
    void stream(int version_id, int sfreq, int channels, int index, int frame_bytes) {
        fs->version_id = (int16_t)version_id;
        fs->sampling_frequency = (int16_t)sfreq;
        fs->channels = (int16_t)channels;
        fs->granules = version_id == 3 ? 2 : 1;
        fs->bitrate_index = (int16_t)index;
        fs->frame_bits = frame_bytes * 8;
        fs->mode = channels == 1 ? 3 : 0;
    }
    // Writes the header into an empty pool and returns the bits written.
    int head() {
        fs->header_written = 0;
        EXPECT_EQ(mp3_head(fs.get(), bp.get()), 0);
        // bits_left counts the free bits of the current byte and is 8 on a boundary, so 21 full
        // bytes give 21 * 8 + 0 = 168.
        return bp->byte_pos * 8 + (8 - bp->bits_left);
    }
    // Pads the open frame and delivers it.
    std::vector<uint8_t> frame() {
        bit_close(fs.get(), bp.get());
        return {out.begin(), out.begin() + len};
    }
};

TEST_F(Head, HeaderBytes) {
    // 44.1 kHz, 128 kbit/s, padded, joint stereo with mid/side.
    stream(3, 0, 2, 9, 418);
    fs->padding_bit = 1;
    fs->mode = 1;
    fs->mode_extension = 2;
    head();
    auto f = frame();
    ASSERT_EQ(f.size(), 418u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 4), (std::vector<uint8_t>{0xFF, 0xFB, 0x93, 0x6C}));

    // Without this reset mode_extension would still be 2, and the last byte of the mono header
    // would be 0xEC instead of 0xCC.
    SetUp();
    stream(3, 0, 1, 9, 418);
    fs->padding_bit = 1;
    head();
    f = frame();
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 4), (std::vector<uint8_t>{0xFF, 0xFB, 0x93, 0xCC}));

    // 8 kHz mono (MPEG-2.5): 1111 1111 111 00 01 1 ...
    SetUp();
    stream(0, 2, 1, 1, 72);
    head();
    f = frame();
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xE3);
    mp3test::FrameHeader h;
    ASSERT_TRUE(mp3test::parse_header(f.data(), f.size(), &h));
    EXPECT_EQ(h.version, 25);
    EXPECT_EQ(h.sample_rate, 8000);
    EXPECT_EQ(h.bitrate_kbps, 8);
    EXPECT_EQ(h.frame_bytes, 72);
}

TEST_F(Head, HeaderAndSideInformationSizes) {
    struct Case {
        int version_id, channels, side_bits;
    } cases[] = {{3, 1, 136}, {3, 2, 256}, {2, 1, 72}, {2, 2, 136}, {0, 1, 72}, {0, 2, 136}};
    for (const auto &c : cases) {
        SetUp();
        stream(c.version_id, 0, c.channels, 5, 400);
        // The 32 bits are the header itself; MPEG-1 stereo gives 32 + 256 = 288.
        EXPECT_EQ(head(), 32 + c.side_bits) << c.version_id << "/" << c.channels;
        EXPECT_EQ(bp->frame_stop, 400);
    }
}

TEST_F(Head, WrittenOncePerFrame) {
    stream(3, 1, 2, 9, 384);
    head();
    int pos = bp->byte_pos;
    // Calls mp3_head directly because head() would clear header_written, the flag that makes this
    // second call return 1 and write nothing.
    EXPECT_EQ(mp3_head(fs.get(), bp.get()), 1);
    EXPECT_EQ(bp->byte_pos, pos);
}

// Random side information in every field's range, written and parsed back.
TEST_F(Head, SideInformationReadsBack) {
    std::mt19937 rng(11);
    auto r = [&](int bits) { return (int)(rng() & ((1u << bits) - 1)); };
    for (int round = 0; round < 300; round++) {
        SetUp();
        static const int kVid[3] = {3, 2, 0};
        int vid = kVid[round % 3];
        // Version changes every round and channel count every three, so six rounds cover all
        // pairs; round 4 is MPEG-2 stereo.
        int nch = 1 + (round / 3) % 2;
        bool v1 = vid == 3;
        // The index stays within 1..14, avoiding 0 (free format) and 15 (forbidden). The 600 bytes
        // do not depend on it, so the parsed frame length is not compared.
        stream(vid, r(2) % 3, nch, 1 + r(4) % 14, 600);
        fs->mode = nch == 1 ? 3 : r(1);
        fs->mode_extension = nch == 1 ? 0 : 2 * r(1);
        fs->padding_bit = (int16_t)r(1);
        fs->main_data_begin = r(v1 ? 9 : 8);
        for (int ch = 0; ch < 2; ch++)
            for (int b = 0; b < 4; b++) fs->scfsi[ch][b] = (int16_t)r(1);
        for (int gr = 0; gr < 2; gr++) {
            for (int ch = 0; ch < 2; ch++) {
                fs->part2_3_length[ch][gr] = r(12);
                // At most 288 pairs, which is all 576 lines of a granule.
                fs->big_values[ch][gr] = (int16_t)(r(9) % 289);
                // Gives -110..145, which the writer's offset of 110 maps onto the full 0..255 of
                // the 8-bit field.
                fs->global_gain[ch][gr] = (int16_t)(r(8) - 110);
                fs->scalefac_compress[ch][gr] = (int16_t)r(v1 ? 4 : 9);
                fs->block_type[ch][gr] = r(2);
                fs->window_switching_flag[ch][gr] = fs->block_type[ch][gr] != 0;
                for (int i = 0; i < 3; i++) {
                    fs->table_select[ch][gr][i] = (int16_t)r(5);
                    fs->subblock_gain[ch][gr][i] = (int16_t)r(3);
                }
                fs->region0_count[ch][gr] = (int16_t)r(4);
                fs->region1_count[ch][gr] = (int16_t)r(3);
                fs->preflag[ch][gr] = (int16_t)r(1);
                fs->scalefac_scale[ch][gr] = (int16_t)r(1);
                fs->count1table_select[ch][gr] = (int16_t)r(1);
            }
        }
        head();
        auto f = frame();
        mp3test::FrameHeader h;
        ASSERT_TRUE(mp3test::parse_header(f.data(), f.size(), &h));
        EXPECT_EQ(h.version_id, vid);
        EXPECT_EQ(h.layer, 3);
        EXPECT_EQ(h.protection, 1);
        EXPECT_EQ(h.bitrate_index, fs->bitrate_index);
        EXPECT_EQ(h.sampling_frequency, fs->sampling_frequency);
        EXPECT_EQ(h.padding, fs->padding_bit);
        EXPECT_EQ(h.private_bit, 1);
        EXPECT_EQ(h.mode, fs->mode);
        EXPECT_EQ(h.mode_ext, fs->mode_extension);
        EXPECT_EQ(h.copyright, 1);
        EXPECT_EQ(h.original, 1);
        EXPECT_EQ(h.emphasis, 0);
        mp3test::SideInfo si;
        ASSERT_TRUE(mp3test::parse_side_info(f.data(), h, &si));
        EXPECT_EQ(si.main_data_begin, fs->main_data_begin);
        EXPECT_EQ(si.private_bits, 0);
        for (int gr = 0; gr < si.granules; gr++) {
            for (int ch = 0; ch < nch; ch++) {
                SCOPED_TRACE(testing::Message() << "round " << round << " gr " << gr << " ch " << ch);
                const auto &g = si.gr[gr][ch];
                // MPEG-2 and 2.5 side information has no scfsi or preflag field, so their random
                // values are not compared there.
                if (v1) {
                    for (int b = 0; b < 4; b++) EXPECT_EQ(si.scfsi[ch][b], fs->scfsi[ch][b]);
                    EXPECT_EQ(g.preflag, fs->preflag[ch][gr]);
                }
                EXPECT_EQ(g.part2_3_length, fs->part2_3_length[ch][gr]);
                EXPECT_EQ(g.big_values, fs->big_values[ch][gr]);
                EXPECT_EQ(g.global_gain, fs->global_gain[ch][gr] + 110);
                EXPECT_EQ(g.scalefac_compress, fs->scalefac_compress[ch][gr]);
                EXPECT_EQ(g.window_switching, fs->block_type[ch][gr] != 0);
                int bt = fs->block_type[ch][gr];
                // With window switching the stream carries two table numbers and three subblock
                // gains; otherwise it carries three table numbers and the two region counts. Only
                // the fields present for the block type can be compared.
                if (bt != 0) {
                    EXPECT_EQ(g.block_type, bt);
                    EXPECT_EQ(g.mixed_block, 0);
                    for (int i = 0; i < 3; i++) EXPECT_EQ(g.subblock_gain[i], fs->subblock_gain[ch][gr][i]);
                    for (int i = 0; i < 2; i++) EXPECT_EQ(g.table_select[i], fs->table_select[ch][gr][i]);
                } else {
                    for (int i = 0; i < 3; i++) EXPECT_EQ(g.table_select[i], fs->table_select[ch][gr][i]);
                    EXPECT_EQ(g.region0_count, fs->region0_count[ch][gr]);
                    EXPECT_EQ(g.region1_count, fs->region1_count[ch][gr]);
                }
                EXPECT_EQ(g.scalefac_scale, fs->scalefac_scale[ch][gr]);
                EXPECT_EQ(g.count1table_select, fs->count1table_select[ch][gr]);
            }
        }
    }
}

TEST_F(Head, GlobalGainOffset) {
    stream(2, 0, 1, 8, 200);
    // A gain of 0 is stored as 0 + 110, so the parser must see 110.
    fs->global_gain[0][0] = 0;
    head();
    auto f = frame();
    mp3test::FrameHeader h;
    mp3test::SideInfo si;
    ASSERT_TRUE(mp3test::parse_header(f.data(), f.size(), &h));
    ASSERT_TRUE(mp3test::parse_side_info(f.data(), h, &si));
    EXPECT_EQ(si.gr[0][0].global_gain, 110);

    SetUp();
    fs->global_gain[0][0] = -110;
    head();
    f = frame();
    ASSERT_TRUE(mp3test::parse_side_info(f.data(), h, &si));
    EXPECT_EQ(si.gr[0][0].global_gain, 0);
}

}  // namespace
