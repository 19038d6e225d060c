// The start of a stream through the public API: the delivered block types
// form a legal window sequence from the first granule on, whatever attack the
// input starts with. A decoder starts from a normal block, so the first
// delivered granule may only be normal or start.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mp3_enc.h"
#include "support/decoder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

enum class Onset { Sine, Click, NoiseBurst };

// Half a second of mono or stereo input that starts with an attack at
// sample 0.
std::vector<int16_t> onset_signal(Onset kind, int rate, int channels) {
    const size_t n = (size_t)rate / 2;
    std::vector<int16_t> x(n * (size_t)channels, 0);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(-30000, 30000);
    for (size_t i = 0; i < n; i++) {
        double v = 0;
        switch (kind) {
            case Onset::Sine: v = 0.9 * std::sin(2 * kPi * 1000.0 * (double)i / rate) * 32767; break;
            case Onset::Click: v = i < 4 ? 32000 : 0; break;
            case Onset::NoiseBurst: v = i < (size_t)rate / 50 ? noise(rng) : 0; break;
        }
        for (int c = 0; c < channels; c++) x[i * (size_t)channels + (size_t)c] = (int16_t)v;
    }
    return x;
}

std::vector<uint8_t> encode(const std::vector<int16_t> &pcm, int rate, int channels, int bit_rate) {
    mp3_enc_context *ctx = nullptr;
    EXPECT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config cfg{rate, bit_rate, (uint16_t)channels, 1, 0, rate / 2};
    EXPECT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
    std::vector<uint8_t> buf(MP3_ENC_OUT_BUF_BYTES), stream;
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, buf.data(), &len);
    const size_t spf = rate >= 32000 ? 1152 : 576;
    std::vector<int16_t> block(2304);  // channel-planar: channel c from sample 1152 c
    const size_t frames = pcm.size() / (size_t)channels;
    for (size_t at = 0; at < frames + 2 * spf; at += spf) {
        for (size_t c = 0; c < (size_t)channels; c++)
            for (size_t i = 0; i < spf; i++) {
                size_t j = (at + i) * (size_t)channels + c;
                block[1152 * c + i] = j < pcm.size() ? pcm[j] : 0;
            }
        len = 0;
        EXPECT_EQ(MP3_ENC_EncoderProcess(block.data(), (int16_t)spf, ctx), 0);
        stream.insert(stream.end(), buf.begin(), buf.begin() + len);
    }
    len = 0;
    MP3_ENC_ExitEncoder(ctx);
    stream.insert(stream.end(), buf.begin(), buf.begin() + len);
    MP3_ENC_MemoryFree(&ctx);
    return stream;
}

// Layer III window sequence: a short block needs a start (or short) block
// before it and a stop (or short) block after it.
bool legal_after(int prev, int next) {
    switch (prev) {
        case 0:
        case 3: return next == 0 || next == 1;
        case 1: return next == 2;
        default: return next == 2 || next == 3;
    }
}

TEST(StreamStart, BlockTypesAreLegalFromTheFirstGranule) {
    const struct {
        Onset kind;
        const char *name;
    } onsets[] = {{Onset::Sine, "sine"}, {Onset::Click, "click"}, {Onset::NoiseBurst, "noise burst"}};
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        for (const auto &o : onsets) {
            const int channels = o.kind == Onset::Click ? 1 : 2;
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + o.name);
            std::vector<uint8_t> s = encode(onset_signal(o.kind, rate, channels), rate, channels,
                                            rate >= 32000 ? 128000 : 48000);
            mp3test::StreamWalk w = mp3test::walk_stream(s);
            ASSERT_TRUE(w.ok()) << w.report();
            bool short_seen = false;
            for (int ch = 0; ch < channels; ch++) {
                int prev = 0;  // the decoder's implicit block before the stream
                for (size_t f = 0; f < w.side.size(); f++) {
                    for (int gr = 0; gr < w.side[f].granules; gr++) {
                        const int bt = w.side[f].gr[gr][ch].block_type;
                        EXPECT_TRUE(legal_after(prev, bt))
                            << "frame " << f << " granule " << gr << " channel " << ch << ": " << prev << " -> " << bt;
                        short_seen = short_seen || bt == 2;
                        prev = bt;
                    }
                }
            }
            // The sine and the burst are attacks the detector sees (a lone
            // click at sample 0 may fall wholly into the undelivered start).
            if (o.kind != Onset::Click) {
                EXPECT_TRUE(short_seen);
            }
        }
    }
}

}  // namespace
