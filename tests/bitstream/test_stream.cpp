// Frames through settlement, formatting and the pool, read back by the frame
// walker and by libmpg123: chaining, main_data_begin and the reservoir, the
// stuffing, frames that fill their space exactly (two deliveries in one call)
// and the close of the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "bitstream/bitstream.h"
#include "bitstream/frame_writer.h"
#include "bitstream/main_data.h"
#include "ratectl/ratectl.h"
#include "support/decoder.h"

namespace {

const int32_t kRatesV1[16] = {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000,
                              112000, 128000, 160000, 192000, 224000, 256000, 320000, -1};
const int32_t kRatesV2[16] = {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000,
                              64000, 80000, 96000, 112000, 128000, 144000, 160000, -1};

constexpr int kTable = 13;

struct Config {
    int rate, channels, fixed_index;  // fixed_index 0: each frame picks its index
};

// Drives the pool the way the frame driver does, one "call" per frame.
struct Encoder {
    std::unique_ptr<FrameState> fs = std::make_unique<FrameState>();
    std::unique_ptr<SpectralArea> sp = std::make_unique<SpectralArea>();
    std::unique_ptr<BitPool> bp = std::make_unique<BitPool>();
    std::vector<uint8_t> out = std::vector<uint8_t>(MP3_ENC_OUT_BUF_BYTES);
    uint32_t len = 0;
    std::vector<uint8_t> stream;
    std::vector<uint32_t> call_bytes;  // bytes each call delivered

    explicit Encoder(const Config &c) {
        bool v1 = c.rate >= 32000;
        fs->sample_rate = c.rate;
        fs->version_id = v1 ? 3 : c.rate >= 16000 ? 2 : 0;
        fs->sampling_frequency = (int16_t)(c.rate == 48000 || c.rate == 24000 || c.rate == 12000   ? 1
                                           : c.rate == 32000 || c.rate == 16000 || c.rate == 8000 ? 2
                                                                                                  : 0);
        fs->granules = v1 ? 2 : 1;
        fs->channels = (int16_t)c.channels;
        fs->mode = c.channels == 1 ? 3 : 0;
        fs->side_info_bits = v1 ? (c.channels == 2 ? 288 : 168) : (c.channels == 2 ? 168 : 104);
        fs->bitrate_table = v1 ? kRatesV1 : kRatesV2;
        int64_t k = v1 ? 144 : 72;
        for (int i = 0; i < 15; i++) {
            int64_t v = k * fs->bitrate_table[i];
            int64_t n = (2 * v + c.rate) / (2 * c.rate);
            fs->frame_bits_by_index[i] = (int16_t)(n * 8);
            fs->padding_by_index[i] = n * c.rate > v;
        }
        fs->fixed_bitrate_index = (int16_t)c.fixed_index;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) sp->layout[ch][gr].sfb_count = 22;
        bit_open(bp.get());
        bp->out_buf = out.data();
        bp->out_len = &len;
    }

    // Bits HCB_code takes for the first `pairs` pairs of a granule-channel
    // with table 13, counted on a scratch pool.
    int32_t count_bits(int ch, int gr, int pairs) {
        auto scratch = std::make_unique<BitPool>();
        bit_open(scratch.get());
        FrameState f = *fs;
        f.header_written = 1;
        scratch->frame_stop = 2000;
        return HCB_code(sp->quant_mag[ch][gr], sp->quant_sign[ch][gr], 2 * pairs, kTable, &f, scratch.get());
    }

    // Side information and spectrum of a frame whose main data takes `target`
    // bits (clamped to what the granule-channels can carry), spread over the
    // granule-channels in order: pairs (15, +-15) and then (0, 0) pairs of
    // one bit each make any count. Returns the bits.
    int32_t frame(int32_t target) {
        int32_t total = 0;
        for (int gr = 0; gr < 2; gr++) {
            for (int ch = 0; ch < 2; ch++) {
                fs->part2_3_length[ch][gr] = 0;
                fs->big_values[ch][gr] = 0;
                fs->count1[ch][gr] = 0;
                fs->global_gain[ch][gr] = -80;
                fs->scalefac_compress[ch][gr] = 0;
                fs->block_type[ch][gr] = 0;
                for (int i = 0; i < 3; i++) {
                    fs->table_select[ch][gr][i] = 0;
                    fs->region_lines[ch][gr][i] = 0;
                }
                for (int i = 0; i < 576; i++) {
                    sp->quant_mag[ch][gr][i] = 0;
                    sp->quant_sign[ch][gr][i] = 2;
                }
                if (gr >= fs->granules || ch >= fs->channels) continue;
                int32_t t = std::min(target - total, (int32_t)4095);
                if (t <= 0) continue;
                sp->quant_mag[ch][gr][0] = sp->quant_mag[ch][gr][1] = 15;
                const int32_t big = count_bits(ch, gr, 1);
                sp->quant_mag[ch][gr][0] = sp->quant_mag[ch][gr][1] = 0;
                const int ones = t / big;
                for (int i = 0; i < 2 * ones; i++) {
                    sp->quant_mag[ch][gr][i] = 15;
                    sp->quant_sign[ch][gr][i] = (int16_t)(i % 3 == 0 ? 0 : 2);
                }
                const int pairs = ones + (t - ones * big);
                fs->big_values[ch][gr] = (int16_t)pairs;
                for (int i = 0; i < 3; i++) fs->table_select[ch][gr][i] = kTable;  // region bounds do not matter
                fs->region_lines[ch][gr][0] = (int16_t)(2 * pairs);
                fs->part2_3_length[ch][gr] = count_bits(ch, gr, pairs);
                EXPECT_EQ(fs->part2_3_length[ch][gr], t);
                total += fs->part2_3_length[ch][gr];
            }
        }
        return total;
    }

    void code() {
        while ((frame_settle(fs.get(), sp.get()) & 0xFFFF) != 0) {
        }
        bp->delivered = 0;
        len = 0xFFFFFFFF;
        mp3_bit_stream(fs.get(), sp.get(), bp.get());
        collect();
    }
    void close() {
        bp->delivered = 0;
        len = 0xFFFFFFFF;
        bit_stream_close(fs.get(), bp.get());
        collect();
    }
    void collect() {
        ASSERT_NE(len, 0xFFFFFFFFu) << "every call stores a count";
        ASSERT_LE(len, out.size());
        stream.insert(stream.end(), out.begin(), out.begin() + len);
        call_bytes.push_back(len);
    }
};

const Config kConfigs[] = {
    {44100, 2, 9}, {44100, 1, 0}, {48000, 2, 0}, {48000, 1, 11}, {32000, 2, 1}, {32000, 1, 0},
    {22050, 2, 0}, {22050, 1, 8}, {24000, 2, 14}, {24000, 1, 0}, {16000, 2, 1}, {16000, 1, 0},
    {11025, 2, 0}, {11025, 1, 5}, {12000, 2, 2}, {12000, 1, 0}, {8000, 2, 8}, {8000, 1, 1},
};

class StreamTest : public ::testing::TestWithParam<Config> {};

TEST_P(StreamTest, SilenceDecodesToZeros) {
    const Config c = GetParam();
    Encoder e(c);
    const int frames = 40;
    for (int n = 0; n < frames; n++) {
        e.frame(0);
        e.code();
        ASSERT_EQ(e.fs->bitrate_index, c.fixed_index ? c.fixed_index : 1);
    }
    e.close();
    auto w = mp3test::walk_stream(e.stream);
    ASSERT_TRUE(w.ok()) << w.report();
    ASSERT_EQ(w.frames.size(), (size_t)frames);
    EXPECT_EQ(w.total_bytes, e.stream.size());
    for (size_t i = 0; i < w.frames.size(); i++) {
        EXPECT_EQ(w.frames[i].frame_bytes * 8, e.fs->frame_bits_by_index[w.frames[i].bitrate_index]);
        EXPECT_EQ(w.frames[i].sample_rate, c.rate);
    }
    // One frame behind: the first call delivers nothing, the close the last.
    EXPECT_EQ(e.call_bytes.front(), 0u);
    EXPECT_GT(e.call_bytes.back(), 0u);
    auto d = mp3test::decode(e.stream);
    ASSERT_TRUE(d.ok()) << d.report();
    ASSERT_EQ(d.frames.size(), (size_t)frames);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.samples_per_channel(), (size_t)frames * (c.rate >= 32000 ? 1152 : 576));
    for (size_t i = 0; i < d.pcm.size(); i++) ASSERT_EQ(d.pcm[i], 0) << "sample " << i;
}

// Frames of every size up to the exact fill of their space, which completes
// two frames in one call: both reach the caller, back to back.
TEST_P(StreamTest, ExactFillsAndReservoirDecode) {
    const Config c = GetParam();
    Encoder e(c);
    std::mt19937 rng((uint32_t)c.rate * 3 + (uint32_t)c.channels);
    const int frames = 120;
    int doubles = 0, empties_after_fill = 0;
    bool filled_before = false;
    int pending_bytes = 0;  // bytes of the frame still in the pool
    for (int n = 0; n < frames; n++) {
        const int index = c.fixed_index ? c.fixed_index : 1 + (int)(rng() % 14);
        const int32_t space = e.fs->frame_bits_by_index[index] + e.fs->reservoir_bits - e.fs->side_info_bits;
        int kind = (int)(rng() % 4);
        int32_t target = kind == 0 ? 0 : kind == 1 ? space : (int32_t)(rng() % (uint32_t)(space + 1));
        e.frame(target);
        const bool was_pending = e.bp->byte_pos != 0;
        e.code();
        const int frame_bytes = e.fs->frame_bits / 8;
        const bool exact = e.fs->reservoir_bits == 0;
        if (exact && was_pending) {
            EXPECT_EQ(e.call_bytes.back(), (uint32_t)(pending_bytes + frame_bytes)) << "frame " << n;
            doubles++;
        }
        if (filled_before) {
            EXPECT_EQ(e.call_bytes.back(), exact ? (uint32_t)frame_bytes : 0u) << "frame " << n;
            empties_after_fill++;
        }
        filled_before = exact;
        pending_bytes = exact ? 0 : frame_bytes;
        EXPECT_EQ(e.bp->byte_pos != 0, !exact);
    }
    e.close();
    EXPECT_GT(doubles, 3);
    EXPECT_GT(empties_after_fill, 3);
    auto w = mp3test::walk_stream(e.stream);
    ASSERT_TRUE(w.ok()) << w.report();
    ASSERT_EQ(w.frames.size(), (size_t)frames);
    EXPECT_EQ(w.total_bytes, e.stream.size());
    auto d = mp3test::decode(e.stream);
    ASSERT_TRUE(d.ok()) << d.report();
    EXPECT_EQ(d.frames.size(), (size_t)frames);
    EXPECT_EQ(d.samples_per_channel(), (size_t)frames * (c.rate >= 32000 ? 1152 : 576));
}

std::string Name(const ::testing::TestParamInfo<Config> &i) {
    return std::to_string(i.param.rate) + (i.param.channels == 1 ? "_mono_" : "_stereo_") +
           (i.param.fixed_index ? "cbr" + std::to_string(i.param.fixed_index) : std::string("vbr"));
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamTest, ::testing::ValuesIn(kConfigs), Name);

}  // namespace

namespace {

// The read-back helpers must notice a damaged stream.
TEST(ReadBack, NoticesDamage) {
    Encoder e(Config{44100, 2, 9});
    std::mt19937 rng(5);
    for (int n = 0; n < 20; n++) {
        e.frame((int32_t)(rng() % 3000));
        e.code();
    }
    e.close();
    const auto clean = mp3test::walk_stream(e.stream);
    ASSERT_TRUE(clean.ok()) << clean.report();
    ASSERT_TRUE(mp3test::decode(e.stream).ok());
    ASSERT_EQ(clean.frames.size(), 20u);

    auto s = e.stream;  // bytes between two frames
    s.insert(s.begin() + (long)clean.frames[7].offset, 3, 0);
    EXPECT_FALSE(mp3test::walk_stream(s).ok());
    EXPECT_FALSE(mp3test::decode(s).ok());

    s = e.stream;  // the last frame cut short
    s.erase(s.end() - 10, s.end());
    EXPECT_FALSE(mp3test::walk_stream(s).ok());
    EXPECT_FALSE(mp3test::decode(s).ok());

    s = e.stream;  // the first frame claims a reservoir
    s[4] = 0x10;
    EXPECT_FALSE(mp3test::walk_stream(s).ok());

    s = e.stream;  // main_data_begin moved
    s[clean.frames[5].offset + 4] ^= 0x80;
    EXPECT_FALSE(mp3test::decode(s).ok());
}

}  // namespace
