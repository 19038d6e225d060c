// Silence through the public API at every rate, mono and stereo, CBR and VBR:
// a well-formed stream that libmpg123 decodes to zeros, frames chained exactly
// and of the configured size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp3_enc.h"
#include "support/decoder.h"

namespace {

// Bit rates in bit/s, indexed by the header's bitrate_index. This table serves sample rates from
// 32000 Hz up and kRatesV2 the lower ones. Entry 0 only keeps the indices aligned; the search
// below starts at 1.
const int kRatesV1[15] = {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000,
                          112000, 128000, 160000, 192000, 224000, 256000, 320000};
const int kRatesV2[15] = {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000,
                          64000, 80000, 96000, 112000, 128000, 144000, 160000};

struct Case {
    int rate;
    int channels;
    int bit_rate;
    bool vbr;
};

// The vbr/cbr tag keeps names unique: at 44100 Hz stereo, 128000 bit/s occurs in both modes,
// giving 44100_stereo_cbr128 and 44100_stereo_vbr128.
std::string Name(const ::testing::TestParamInfo<Case> &i) {
    return std::to_string(i.param.rate) + (i.param.channels == 1 ? "_mono_" : "_stereo_") +
           (i.param.vbr ? "vbr" : "cbr") + std::to_string(i.param.bit_rate / 1000);
}

// Takes the lowest, a middle and the highest table rate as CBR plus one VBR case, for 9 rates x 2
// channel counts x 4 = 72 cases.
std::vector<Case> Cases() {
    std::vector<Case> v;
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        const bool v1 = rate >= 32000;
        for (int ch : {1, 2}) {
            for (int br : v1 ? std::vector<int>{32000, 128000, 320000} : std::vector<int>{8000, 64000, 160000})
                v.push_back({rate, ch, br, false});
            v.push_back({rate, ch, v1 ? 128000 : 48000, true});
        }
    }
    return v;
}

class Silence : public ::testing::TestWithParam<Case> {};

TEST_P(Silence, DecodesToZerosInChainedFramesOfTheConfiguredSize) {
    const Case c = GetParam();
    const bool v1 = c.rate >= 32000;
    const int spf = v1 ? 1152 : 576;
    const int calls = 50;

    mp3_enc_context *ctx = nullptr;
    ASSERT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config cfg{c.rate, c.bit_rate, (uint16_t)c.channels, 1, (uint16_t)(c.vbr ? 1 : 0), c.rate / 2};
    ASSERT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
    std::vector<uint8_t> buf(MP3_ENC_OUT_BUF_BYTES);
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, buf.data(), &len);

    std::vector<int16_t> pcm(2304, 0);
    std::vector<uint8_t> stream;
    std::vector<uint32_t> per_call;
    for (int n = 0; n < calls; n++) {
        // An impossible length, so a call that leaves len unwritten fails the checks below instead
        // of passing with a stale value.
        len = 0xFFFFFFFF;
        ASSERT_EQ(MP3_ENC_EncoderProcess(pcm.data(), (int16_t)spf, ctx), 0);
        if (n == 0) {
            EXPECT_EQ(len, 0u);  // the first call codes nothing and says so
            continue;
        }
        ASSERT_LE(len, buf.size());
        stream.insert(stream.end(), buf.begin(), buf.begin() + len);
        per_call.push_back(len);
    }
    len = 0xFFFFFFFF;
    MP3_ENC_ExitEncoder(ctx);
    ASSERT_LE(len, buf.size());
    EXPECT_GT(len, 0u);  // the last frame
    stream.insert(stream.end(), buf.begin(), buf.begin() + len);
    MP3_ENC_MemoryFree(&ctx);
    // per_call skips the first call, so its front is the second call, the first one that codes a
    // frame.
    EXPECT_EQ(per_call.front(), 0u);  // the first coded frame waits for the next

    // The first call codes nothing and ExitEncoder only delivers what is pending, so 50 calls give
    // 49 frames.
    const size_t frames = calls - 1;
    auto w = mp3test::walk_stream(stream);
    ASSERT_TRUE(w.ok()) << w.report();
    ASSERT_EQ(w.frames.size(), frames);
    EXPECT_EQ(w.total_bytes, stream.size());

    // The configured index: the first table rate not below the request.
    const int *table = v1 ? kRatesV1 : kRatesV2;
    int index = 14;
    for (int i = 1; i <= 14; i++) {
        if (c.bit_rate <= table[i]) {
            index = i;
            break;
        }
    }
    if (c.vbr) index = 1;  // silence takes the smallest frame
    // Samples per frame divided by 8 bits: 1152 / 8 = 144, 576 / 8 = 72. Times the bit rate and
    // divided by the sample rate, this gives the frame size in bytes.
    const long k = v1 ? 144 : 72;
    const long exact = k * table[index];
    // At 44100 Hz and 128000 bit/s, 18432000 / 44100 = 417.96 gives 418 bytes with padding 1; at
    // 32000 bit/s, 104.49 gives 104 with padding 0.
    const int bytes = (int)((2 * exact + c.rate) / (2 * c.rate));  // nearest, padded when rounded up
    const int ceiling = v1 ? 511 : 255;
    for (size_t i = 0; i < w.frames.size(); i++) {
        const auto &h = w.frames[i];
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(h.layer, 3);
        EXPECT_EQ(h.sample_rate, c.rate);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.bitrate_index, index);
        EXPECT_EQ(h.frame_bytes, bytes);
        EXPECT_EQ(h.padding, (long)bytes * c.rate > exact ? 1 : 0);
        EXPECT_LE(w.side[i].main_data_begin, ceiling);
        EXPECT_EQ(w.side[i].main_data_bits, 0);
    }
    // The first frame has no earlier frame whose space its main data could start in.
    EXPECT_EQ(w.side[0].main_data_begin, 0);

    auto d = mp3test::decode(stream);
    ASSERT_TRUE(d.ok()) << d.report();
    ASSERT_EQ(d.frames.size(), frames);
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.rate, c.rate);
    ASSERT_EQ(d.samples_per_channel(), frames * (size_t)spf);
    // ASSERT stops at the first nonzero sample, which avoids one failure message per sample.
    for (size_t i = 0; i < d.pcm.size(); i++) ASSERT_EQ(d.pcm[i], 0) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(AllRates, Silence, ::testing::ValuesIn(Cases()), Name);

}  // namespace
