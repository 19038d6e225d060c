// The analysis thread: a stream with threads > 1 writes the same bytes as
// one on a single thread, and the memory rules of the field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "mp3_enc.h"
#include "mp3_stream.h"
#include "stream/stream_support.h"

namespace {

using namespace streamtest;

// Tones and noise under a gate that opens sharply every 0.3 s (attacks, so
// short blocks), with the channels nearly equal in the second half (mid/side
// frames) and wholly different in the first.
std::vector<int16_t> signal(int rate, int channels, size_t frames) {
    std::vector<int16_t> v = make_pcm(rate, channels, frames, 7, 6000);
    const size_t period = static_cast<size_t>(rate) * 3 / 10;
    for (size_t i = 0; i < frames; ++i) {
        const size_t ph = i % period;
        const int gain = ph < period / 3 ? 1 : 8;  // quiet, then a jump
        for (int c = 0; c < channels; ++c) {
            int16_t &x = v[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            x = static_cast<int16_t>(x * gain / 8);
        }
        if (channels == 2 && i >= frames / 2) v[2 * i + 1] = static_cast<int16_t>(v[2 * i] * 7 / 8 + v[2 * i + 1] / 8);
    }
    return v;
}

struct Case {
    int rate, channels, mode, vbr, quality, kbps, profile;
};

TEST(StreamThreads, SameBytesAsOneThread) {
    const Case cases[] = {
        {44100, 2, MP3_STREAM_JOINT, MP3_STREAM_CBR, 0, 128, 1},  {44100, 2, MP3_STREAM_JOINT, MP3_STREAM_CBR, 0, 128, 0},
        {48000, 2, MP3_STREAM_STEREO, MP3_STREAM_CBR, 0, 192, 1}, {44100, 2, MP3_STREAM_JOINT, MP3_STREAM_VBR, 2, 0, 1},
        {32000, 2, MP3_STREAM_JOINT, MP3_STREAM_ABR, 0, 96, 1},   {44100, 2, MP3_STREAM_JOINT, MP3_STREAM_ABR, 0, 160, 0},
        {44100, 1, MP3_STREAM_MONO, MP3_STREAM_CBR, 0, 64, 1},    {22050, 2, MP3_STREAM_JOINT, MP3_STREAM_VBR, 5, 0, 1},
        {16000, 1, MP3_STREAM_MONO, MP3_STREAM_ABR, 0, 32, 0},    {11025, 2, MP3_STREAM_JOINT, MP3_STREAM_CBR, 0, 32, 1},
        {8000, 1, MP3_STREAM_MONO, MP3_STREAM_VBR, 7, 0, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.rate << " Hz, " << k.channels << " ch, mode " << k.mode << ", vbr "
                                        << k.vbr << ", " << k.kbps << " kbit/s, profile " << k.profile);
        mp3_stream_config cfg = config(k.rate, k.channels, k.vbr);
        cfg.mode = k.mode;
        cfg.quality = k.quality;
        cfg.bit_rate = k.kbps * 1000;
        cfg.profile = k.profile;
        const std::vector<int16_t> pcm = signal(k.rate, k.channels, static_cast<size_t>(k.rate) * 3 + 123);
        const Bytes one = encode(cfg, pcm, {4096});
        ASSERT_GT(one.size(), 1000u);
        cfg.threads = 4;
        // Chunks below, at and above a frame, and a whole second.
        EXPECT_EQ(encode(cfg, pcm, {1, 1152, 100, 5000, static_cast<size_t>(k.rate)}), one);
        cfg.threads = 2;
        EXPECT_EQ(encode(cfg, pcm, {4096}), one);
    }
}

TEST(StreamThreads, ShortAndEmptyInput) {
    for (size_t frames : {size_t{0}, size_t{1}, size_t{1151}, size_t{1153}, size_t{2500}}) {
        SCOPED_TRACE(frames);
        mp3_stream_config cfg = config(44100, 2);
        const std::vector<int16_t> pcm = signal(44100, 2, frames);
        const Bytes one = encode(cfg, pcm, {512});
        cfg.threads = 3;
        EXPECT_EQ(encode(cfg, pcm, {512}), one);
    }
}

TEST(StreamThreads, FieldRules) {
    mp3_stream_config cfg = config(44100, 2);
    const size_t plain = mp3_stream_memory_size(&cfg);
    cfg.threads = 2;
    const size_t threaded = mp3_stream_memory_size(&cfg);
    // The analysis context and the thread's record are part of the block.
    EXPECT_GE(threaded - plain, MP3_ENC_MemorySize());
    // The caller's memory gets no thread.
    void *block = std::aligned_alloc(MP3_ENC_MEMORY_ALIGN, threaded);
    mp3_stream *s = nullptr;
    EXPECT_EQ(mp3_stream_open_in(&s, block, threaded, &cfg), MP3_STREAM_ERR_ARGUMENT);
    EXPECT_EQ(s, nullptr);
    std::free(block);
    cfg.threads = -1;
    EXPECT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_ERR_ARGUMENT);
    // Closed without finishing: the worker is joined all the same.
    cfg.threads = 2;
    ASSERT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
    const std::vector<int16_t> pcm = signal(44100, 2, 20000);
    std::vector<uint8_t> out(mp3_stream_max_output(s, 20000));
    size_t n = 0;
    EXPECT_EQ(mp3_stream_encode(s, pcm.data(), 20000, out.data(), out.size(), &n), MP3_STREAM_OK);
    EXPECT_GT(n, 0u);
    mp3_stream_close(s);
}

}  // namespace
