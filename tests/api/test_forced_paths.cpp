// Paths real audio seldom takes, reached through the test-only switches
// (TestSwitches): block types given per granule, mid/side forced on or off.
// Each stream, in both profiles, must decode with libmpg123 without a message
// and keep the input, and carry the forced decisions in its side information.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "mp3_enc.h"
#include "state/context.h"
#include "support/decoder.h"
#include "support/signals.h"

namespace {

using namespace mp3test;

// Encodes `frames` frames of the channels in pcm in `profile`; `before` runs
// ahead of each call with the frame's number, to set the switches.
std::vector<uint8_t> encode(int profile, const std::vector<std::vector<int16_t>> &pcm, int rate, int bit_rate,
                            int frames, const std::function<void(mp3_enc_context *, int)> &before) {
    mp3_enc_context *ctx = nullptr;
    EXPECT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config cfg{rate, bit_rate, (uint16_t)pcm.size(), 1, 0, rate / 2};
    EXPECT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
    EXPECT_EQ(MP3_ENC_SetProfile(ctx, profile), 0);
    uint8_t out[MP3_ENC_OUT_BUF_BYTES];
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, out, &len);
    const int spf = 576 * ctx->fs.granules;
    std::vector<uint8_t> stream;
    std::vector<int16_t> frame(2304, 0);
    for (int f = 0; f < frames; f++) {
        for (size_t c = 0; c < pcm.size(); c++) std::memcpy(&frame[1152 * c], &pcm[c][f * spf], spf * 2);
        before(ctx, f);
        len = 0;
        EXPECT_EQ(MP3_ENC_EncoderProcess(frame.data(), (int16_t)spf, ctx), 0);
        stream.insert(stream.end(), out, out + len);
    }
    len = 0;
    MP3_ENC_ExitEncoder(ctx);
    stream.insert(stream.end(), out, out + len);
    MP3_ENC_MemoryFree(&ctx);
    return stream;
}

// The decode keeps the input: at least `floor` dB SNR per channel.
void expect_kept(const std::vector<std::vector<int16_t>> &pcm, const Decoded &d, int rate, double floor) {
    ASSERT_TRUE(d.ok()) << d.report();
    for (size_t c = 0; c < pcm.size(); c++)
        EXPECT_GE(snr_db(pcm[c], d.channel((int)c), encoder_delay(rate), 3 * 1152), floor) << "channel " << c;
}

// Block type of a granule from the attack decisions around it: an attack makes
// its granule short, the granule before it a start window and the one after
// it a stop window; a granule between two attacks stays short.
int expected_type(bool before, bool here, bool after) {
    if (here || (before && after)) return 2;
    if (after) return 1;
    if (before) return 3;
    return 0;
}

// One channel short in every granule while the other stays long: the blocks
// disagree, so mid/side stays off although the channels are identical.
TEST(ForcedPaths, OneChannelShortTheOtherLong) {
    const int rate = 44100, frames = 24;
    const std::vector<int16_t> tone = make_signal(kSweep, rate, frames * 1152, 0);
    const std::vector<std::vector<int16_t>> pcm{tone, tone};
    for (int profile : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "profile " << profile);
        const std::vector<uint8_t> s = encode(profile, pcm, rate, 128000, frames, [](mp3_enc_context *ctx, int) {
            ctx->work.test.force_attacks = 1;
            ctx->work.test.attack[0][0] = ctx->work.test.attack[0][1] = 1;
            ctx->work.test.attack[1][0] = ctx->work.test.attack[1][1] = 0;
        });
        const StreamWalk w = walk_stream(s);
        ASSERT_TRUE(w.ok()) << w.report();
        for (size_t i = 2; i < w.frames.size(); i++) {
            EXPECT_EQ(w.frames[i].mode_ext & 2, 0) << "frame " << i;
            for (int gr = 0; gr < 2; gr++) {
                EXPECT_EQ(w.side[i].gr[gr][0].block_type, 2) << "frame " << i;
                EXPECT_EQ(w.side[i].gr[gr][1].block_type, 0) << "frame " << i;
            }
        }
        expect_kept(pcm, decode(s), rate, 15.0);
    }
}

// Attacks in every third granule of an MPEG-2 mono stream (one granule per
// frame): start, short and stop windows in turn, as the decisions give them.
TEST(ForcedPaths, StartShortStopCycle) {
    const int rate = 22050, frames = 30;
    const std::vector<std::vector<int16_t>> pcm{make_signal(kSpeech, rate, frames * 576, 0)};
    const auto attack_at = [](int f) { return f % 3 == 0; };
    for (int profile : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "profile " << profile);
        const std::vector<uint8_t> s = encode(profile, pcm, rate, 48000, frames, [&](mp3_enc_context *ctx, int f) {
            ctx->work.test.force_attacks = 1;
            ctx->work.test.attack[0][0] = attack_at(f) ? 1 : 0;
        });
        const StreamWalk w = walk_stream(s);
        ASSERT_TRUE(w.ok()) << w.report();
        // A call's decision concerns the look-ahead granule, the one after the
        // granule the call codes, and the first call delivers nothing: the stream's
        // frame i carries the granule decided in call i, and its block type follows
        // from the decisions of calls i - 1, i and i + 1. The first call's
        // decisions are forgotten: its granules are never delivered.
        const auto decided = [&](int f) { return f >= 1 && attack_at(f); };
        int shorts = 0;
        for (int i = 1; i + 2 < (int)w.frames.size(); i++) {
            EXPECT_EQ(w.side[i].gr[0][0].block_type, expected_type(decided(i - 1), decided(i), decided(i + 1)))
                << "frame " << i;
            shorts += w.side[i].gr[0][0].block_type == 2;
        }
        EXPECT_GE(shorts, 8);
        expect_kept(pcm, decode(s), rate, 7.0);
    }
}

// Mid/side forced on over two unrelated noises (the vote would keep them
// left/right), and forced off over identical channels (the vote would take
// mid/side): both decode to the input.
TEST(ForcedPaths, MidSideForcedOnAndOff) {
    const int rate = 44100, frames = 16;
    const std::vector<std::vector<int16_t>> noise{make_signal(kNoise, rate, frames * 1152, 0),
                                                  make_signal(kNoise, rate, frames * 1152, 1)};
    const std::vector<int16_t> tone = make_signal(kSine, rate, frames * 1152, 0);
    const std::vector<std::vector<int16_t>> same{tone, tone};
    struct Case {
        const std::vector<std::vector<int16_t>> *pcm;
        int16_t force;
        int ms_bit;
        double floor;
    } cases[] = {{&noise, 2, 2, 1.0}, {&noise, 0, 0, 1.0}, {&same, 1, 0, 20.0}, {&same, 0, 2, 20.0}};
    for (int profile : {0, 1})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "profile " << profile << " force " << c.force);
            const std::vector<uint8_t> s = encode(profile, *c.pcm, rate, 160000, frames,
                                                  [&](mp3_enc_context *ctx, int) { ctx->work.test.force_ms = c.force; });
            const StreamWalk w = walk_stream(s);
            ASSERT_TRUE(w.ok()) << w.report();
            for (size_t i = 2; i < w.frames.size(); i++) EXPECT_EQ(w.frames[i].mode_ext & 2, c.ms_bit) << "frame " << i;
            expect_kept(*c.pcm, decode(s), rate, c.floor);
        }
}

}  // namespace
