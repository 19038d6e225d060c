#include <gtest/gtest.h>

#include <vector>

#include "state/context.h"
#include "mp3_enc.h"

namespace {

struct Enc {
    mp3_enc_context *c = nullptr;
    uint8_t buf[MP3_ENC_OUT_BUF_BYTES];
    uint32_t len = 0xdeadbeef;
    explicit Enc(int32_t rate, uint16_t ch = 2, int32_t bitrate = 64000) {
        EXPECT_EQ(MP3_ENC_MemoryAlloc(&c), 0);
        mp3_enc_config cfg{rate, bitrate, ch, 1, 0, rate / 2};
        EXPECT_EQ(MP3_ENC_Init(&cfg, c), 0);
        MP3_ENC_SetOutput(c, buf, &len);
    }
    ~Enc() { MP3_ENC_MemoryFree(&c); }
};

}  // namespace

TEST(Driver, SampleCountByVersion) {
    std::vector<int16_t> pcm(2304, 0);
    const struct {
        int32_t rate;
        int16_t good;
    } rows[] = {{44100, 1152}, {48000, 1152}, {32000, 1152}, {22050, 576}, {24000, 576},
                {16000, 576}, {11025, 576}, {12000, 576}, {8000, 576}};
    for (auto r : rows) {
        Enc e(r.rate);
        for (int16_t bad : {int16_t(0), int16_t(1151), int16_t(r.good == 1152 ? 576 : 1152), int16_t(-1)}) {
            e.len = 77;
            EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), bad, e.c), 1) << r.rate << " " << bad;
            EXPECT_EQ(e.len, 77u);  // a rejected call stores nothing
        }
        EXPECT_EQ(e.c->fs.frame_count, 4);  // rejected calls are counted
        // frame_count is already past 1, so this call codes a frame at once.
        EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), r.good, e.c), 0);
        EXPECT_EQ(e.len, 0u);
    }
}

TEST(Driver, OneFrameDelay) {
    Enc e(44100);
    std::vector<int16_t> pcm(2304, 0);
    e.len = 99;
    EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, e.c), 0);
    EXPECT_EQ(e.len, 0u);   // the first call codes nothing and reports that it delivered nothing
    EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, e.c), 0);
    EXPECT_EQ(e.len, 0u);   // first frame opened, waits for the next one's main data
    EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, e.c), 0);
    EXPECT_GT(e.len, 0u);   // first frame delivered
    EXPECT_EQ(e.buf[0], 0xFF);
    MP3_ENC_ExitEncoder(e.c);
    EXPECT_GT(e.len, 0u);
    // After the stream is closed the context refuses further work.
    EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, e.c), 2);
}

TEST(Driver, CallCountSaturatesAndKeepsCoding) {
    // As after 2^31 calls: the count stays at its maximum and every call
    // still codes a frame (only the very first one holds back).
    Enc e(44100);
    std::vector<int16_t> pcm(2304, 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, e.c), 0);
    e.c->fs.frame_count = INT32_MAX - 1;
    for (int i = 0; i < 3; ++i) {
        e.len = 0;
        ASSERT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, e.c), 0);
        EXPECT_GT(e.len, 0u) << i;
        EXPECT_EQ(e.c->fs.frame_count, INT32_MAX);
    }
}

TEST(Driver, ExitRightAfterInitDeliversNothing) {
    Enc e(44100);
    e.len = 5;
    MP3_ENC_ExitEncoder(e.c);
    EXPECT_EQ(e.len, 0u);
}

TEST(Driver, RefusesWithoutOutputOrPointers) {
    mp3_enc_context *c = nullptr;
    ASSERT_EQ(MP3_ENC_MemoryAlloc(&c), 0);
    std::vector<int16_t> pcm(2304, 0);
    // Not initialised.
    EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, c), 2);
    mp3_enc_config cfg{44100, 128000, 2, 1, 0, 16000};
    ASSERT_EQ(MP3_ENC_Init(&cfg, c), 0);
    // No output set yet.
    EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, c), 2);
    EXPECT_EQ(c->fs.frame_count, 0);
    uint8_t buf[MP3_ENC_OUT_BUF_BYTES];
    uint32_t len = 0;
    MP3_ENC_SetOutput(c, buf, &len);
    EXPECT_EQ(MP3_ENC_EncoderProcess(nullptr, 1152, c), 2);
    EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, nullptr), 2);
    MP3_ENC_ExitEncoder(nullptr);
    MP3_ENC_SetOutput(nullptr, buf, &len);
    EXPECT_EQ(c->fs.frame_count, 0);
    MP3_ENC_MemoryFree(&c);
}
