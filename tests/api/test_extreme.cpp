// Extreme signals through every version and channel count, at the lowest
// fixed rate (where the loops work hardest) and at a variable rate: full-scale
// square, clipped noise, alternating -32768/32767, full-scale DC, silence then
// a full-scale step, a lone click in silence. Every call must be accepted and
// return, the stream must chain and decode without a message from libmpg123,
// and the re-quantization loops must settle within a bound per frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "state/context.h"
#include "mp3_enc.h"
#include "support/decoder.h"

namespace {

enum Signal { kSquare, kClippedNoise, kAlternating, kDc, kStep, kClick, kSignals };
const char *const kSignalName[kSignals] = {"square", "clipped_noise", "alternating", "dc", "step", "click"};

// One channel, n samples. Channel 1 differs from channel 0 (phase, sign or
// seed) so that the stereo stages see two signals.
std::vector<int16_t> make(Signal s, int n, int rate, int ch) {
    std::vector<int16_t> v(n);
    uint32_t seed = 0x2545F491u + 7919u * ch;
    for (int i = 0; i < n; ++i) {
        switch (s) {
            case kSquare: {  // 441 Hz at 44.1 kHz, scaled to the rate
                const int period = std::max(2, rate / 441);
                v[i] = ((i + ch * period / 4) % period) < period / 2 ? 32767 : -32768;
                break;
            }
            case kClippedNoise: {
                seed = seed * 1664525u + 1013904223u;
                const int32_t x = (static_cast<int32_t>(seed >> 16) - 32768) * 4;
                v[i] = static_cast<int16_t>(std::clamp(x, -32768, 32767));
                break;
            }
            case kAlternating:
                v[i] = ((i + ch) & 1) ? -32768 : 32767;
                break;
            case kDc:
                v[i] = ch ? -32768 : 32767;
                break;
            case kStep:
                v[i] = i < n / 2 ? 0 : (ch ? -32768 : 32767);
                break;
            case kClick:
                v[i] = i == n / 2 + 37 * ch ? 32767 : 0;
                break;
            default:
                break;
        }
    }
    return v;
}

struct Config {
    int rate;
    int channels;
    int bit_rate;
    bool vbr;
};

std::vector<Config> configs() {
    std::vector<Config> c;
    for (int rate : {8000, 22050, 44100})
        for (int ch : {1, 2}) {
            c.push_back({rate, ch, rate >= 32000 ? 32000 : 8000, false});
            c.push_back({rate, ch, rate >= 32000 ? 128000 * ch : 24000 * ch, true});
        }
    return c;
}

std::string name(const Config &c, Signal s) {
    return std::to_string(c.rate) + (c.channels == 1 ? " mono " : " stereo ") + (c.vbr ? "vbr " : "cbr ") +
           std::to_string(c.bit_rate / 1000) + " " + kSignalName[s];
}

// Per frame, the most the settlement may send a frame back and the most
// granule-channels may be coded again over their ceiling. The settlement's
// cuts grow while a frame stays too big, so a handful of attempts settle any
// frame (7 at most is seen here); the granule bound is the loop's own guard.
constexpr uint32_t kMaxFrameRepeatsPerFrame = 10;
constexpr uint32_t kMaxGranuleRepeatsPerFrame = 4 * 65;

TEST(ExtremeSignals, EveryVersionAndChannelCountDecodesAndTheLoopsSettle) {
    const int frames = 24;
    for (const Config &c : configs()) {
        const int spf = c.rate >= 32000 ? 1152 : 576;
        for (int s = 0; s < kSignals; ++s) {
            const std::string what = name(c, static_cast<Signal>(s));
            std::vector<std::vector<int16_t>> in;
            for (int ch = 0; ch < c.channels; ++ch) in.push_back(make(static_cast<Signal>(s), frames * spf, c.rate, ch));

            mp3_enc_context *ctx = nullptr;
            ASSERT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
            mp3_enc_config cfg{c.rate, c.bit_rate, static_cast<uint16_t>(c.channels), 1,
                               static_cast<uint16_t>(c.vbr ? 1 : 0), c.rate / 2};
            ASSERT_EQ(MP3_ENC_Init(&cfg, ctx), 0) << what;
            std::vector<uint8_t> out(MP3_ENC_OUT_BUF_BYTES);
            uint32_t len = 0;
            MP3_ENC_SetOutput(ctx, out.data(), &len);

            std::vector<uint8_t> stream;
            std::vector<int16_t> pcm(2304, 0);
            uint32_t worst_frame = 0, worst_granule = 0;
            for (int f = 0; f < frames; ++f) {
                for (int ch = 0; ch < c.channels; ++ch)
                    std::copy_n(in[ch].begin() + f * spf, spf, pcm.begin() + 1152 * ch);
                const uint32_t fr0 = ctx->work.quant_frame_repeats, gr0 = ctx->work.quant_granule_repeats;
                len = 0xFFFFFFFFu;
                ASSERT_EQ(MP3_ENC_EncoderProcess(pcm.data(), static_cast<int16_t>(spf), ctx), 0) << what;
                ASSERT_EQ(ctx->fs.frame_count, f + 1) << what;
                ASSERT_LE(len, static_cast<uint32_t>(MP3_ENC_OUT_BUF_BYTES)) << what << " frame " << f;
                stream.insert(stream.end(), out.begin(), out.begin() + len);
                worst_frame = std::max(worst_frame, ctx->work.quant_frame_repeats - fr0);
                worst_granule = std::max(worst_granule, ctx->work.quant_granule_repeats - gr0);
            }
            MP3_ENC_ExitEncoder(ctx);
            ASSERT_LE(len, static_cast<uint32_t>(MP3_ENC_OUT_BUF_BYTES)) << what;
            stream.insert(stream.end(), out.begin(), out.begin() + len);
            MP3_ENC_MemoryFree(&ctx);

            EXPECT_LE(worst_frame, kMaxFrameRepeatsPerFrame) << what;
            EXPECT_LE(worst_granule, kMaxGranuleRepeatsPerFrame) << what;
            const mp3test::StreamWalk w = mp3test::walk_stream(stream);
            EXPECT_TRUE(w.ok()) << what << "\n" << w.report();
            EXPECT_EQ(w.frames.size(), static_cast<size_t>(frames - 1)) << what;
            const mp3test::Decoded d = mp3test::decode(stream);
            EXPECT_TRUE(d.ok()) << what << "\n" << d.report();
            EXPECT_EQ(d.samples_per_channel(), static_cast<size_t>((frames - 1) * spf)) << what;
            if (getenv("MP3_EXTREME_PRINT"))
                std::printf("%-36s repeats per frame: frame %u granule %u\n", what.c_str(), worst_frame,
                            worst_granule);
        }
    }
}

// A call that delivers nothing says so: the first call (which only fills the
// history) stores a length of zero rather than leaving the caller's value.
TEST(ExtremeSignals, FirstCallStoresZeroLength) {
    for (int rate : {8000, 22050, 44100}) {
        mp3_enc_context *ctx = nullptr;
        ASSERT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
        mp3_enc_config cfg{rate, 64000, 2, 1, 0, rate / 2};
        ASSERT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
        std::vector<uint8_t> out(MP3_ENC_OUT_BUF_BYTES);
        uint32_t len = 12345;
        MP3_ENC_SetOutput(ctx, out.data(), &len);
        std::vector<int16_t> pcm(2304, 1000);
        ASSERT_EQ(MP3_ENC_EncoderProcess(pcm.data(), static_cast<int16_t>(rate >= 32000 ? 1152 : 576), ctx), 0);
        EXPECT_EQ(len, 0u) << rate;
        MP3_ENC_MemoryFree(&ctx);
    }
}

}  // namespace
