// The masking model, the mid/side decision and the bit allocation on real
// signals through the whole encoder: band targets add up to the frame budget,
// identical channels are coded as mid/side, one-sided stereo is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "state/context.h"
#include "mp3_enc.h"
#include "psy/psy.h"
#include "ratectl/ratectl.h"
#include "stereo/stereo.h"
#include "support/decoder.h"
#include "transform/transform.h"

namespace {

enum class Right { Same, Other, Silent };

// Steady tones over a little noise: no attacks, so long blocks throughout.
struct Signal {
    uint32_t seed = 1;
    double phase[2][4] = {};
    int16_t sample(int ch, const double *freq, double rate) {
        double v = 0;
        for (int k = 0; k < 4; k++) {
            phase[ch][k] += 2 * M_PI * freq[k] / rate;
            v += std::sin(phase[ch][k]) * 3000.0 / (k + 1);
        }
        seed = seed * 1664525u + 1013904223u;
        v += (double)((int32_t)(seed >> 16) - 32768) / 64.0;
        return (int16_t)std::lround(v);
    }
};

struct Encoded {
    std::vector<uint8_t> stream;
    int frames_checked = 0;
    int frames_capped = 0;
    double worst = 0;  // largest relative deviation of the target sum
};

// Encodes `frames` frames. Before each frame, the stages up to bit
// allocation run on a copy of the encoder, so that the targets PE_alloc hands
// to quantization can be checked against the budget of that frame.
Encoded encode(int32_t rate, uint16_t channels, int32_t bitrate, Right right, int frames) {
    Encoded run;
    mp3_enc_context *c = nullptr;
    EXPECT_EQ(MP3_ENC_MemoryAlloc(&c), 0);
    mp3_enc_config cfg{rate, bitrate, channels, 1, 0, rate / 2};
    EXPECT_EQ(MP3_ENC_Init(&cfg, c), 0);
    uint8_t buf[MP3_ENC_OUT_BUF_BYTES];
    uint32_t len = 0;
    MP3_ENC_SetOutput(c, buf, &len);
    const int n = 576 * c->fs.granules;
    const double fl[4] = {220, 660, 1500, 4100}, fr[4] = {330, 990, 2500, 6100};
    Signal sig, sig_r;
    std::vector<int16_t> pcm(2304);
    auto copy = std::make_unique<mp3_enc_context>();
    for (int f = 0; f < frames; f++) {
        for (int i = 0; i < n; i++) {
            pcm[i] = sig.sample(0, fl, rate);
            if (right == Right::Same) pcm[1152 + i] = pcm[i];
            else if (right == Right::Other) pcm[1152 + i] = sig_r.sample(1, fr, rate);
            else pcm[1152 + i] = 0;
        }
        *copy = *c;
        mp3_enc_context *k = copy.get();
        FrameState *fs = &k->fs;
        fs->frame_count++;
        pos_transform(pcm.data(), fs, &k->fb, &k->sp, k);
        spec_scale(fs, &k->sp);
        psy_model(fs, &k->sp, &k->work);
        if (fs->frame_count > 1) {
            stereo_encode(fs, &k->sp, &k->work);
            PE_alloc(fs, &k->sp);
            double sum = 0;
            bool capped = false;
            for (int gr = 0; gr < fs->granules; gr++)
                for (int ch = 0; ch < fs->channels; ch++) {
                    const GranuleLayout &l = k->sp.layout[ch][gr];
                    for (int b = 0; b < l.sfb_count; b++) {
                        int32_t v = k->sp.sfb_threshold[ch][gr][b];
                        EXPECT_GE(v, 0);
                        EXPECT_LE(v, 0x300000);
                        capped |= v == 0x300000;
                        sum += (double)l.width[b] * v;
                    }
                }
            if (capped) {
                run.frames_capped++;
            } else {
                double dev = std::fabs(sum / (fs->target_bits * 262144.0) - 1.0);
                run.worst = std::max(run.worst, dev);
                run.frames_checked++;
            }
        }
        EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), (int16_t)n, c), 0);
        if (f > 0) run.stream.insert(run.stream.end(), buf, buf + len);
    }
    MP3_ENC_ExitEncoder(c);
    run.stream.insert(run.stream.end(), buf, buf + len);
    MP3_ENC_MemoryFree(&c);
    return run;
}

}  // namespace

TEST(PsyStereoEndToEnd, TargetsMatchBudget) {
    struct Case {
        int32_t rate;
        uint16_t channels;
        int32_t bitrate;
    } cases[] = {{44100, 2, 128000}, {44100, 1, 64000}, {48000, 2, 192000},
                 {32000, 2, 96000},  {22050, 2, 64000}, {16000, 1, 32000},
                 {8000, 1, 16000}};
    for (const Case &cs : cases) {
        Encoded r = encode(cs.rate, cs.channels, cs.bitrate, Right::Other, 40);
        EXPECT_GT(r.frames_checked, 30) << cs.rate;
        EXPECT_LT(r.worst, 0.01) << cs.rate << " Hz, " << cs.channels << " ch";
    }
}

TEST(PsyStereoEndToEnd, IdenticalChannelsAreMidSide) {
    Encoded r = encode(44100, 2, 128000, Right::Same, 40);
    mp3test::StreamWalk w = mp3test::walk_stream(r.stream);
    ASSERT_TRUE(w.ok()) << w.report();
    ASSERT_GE(w.frames.size(), 35u);
    for (size_t i = 0; i < w.frames.size(); i++) {
        EXPECT_EQ(w.frames[i].mode, 1) << "frame " << i;
        if (i > 0) {
            EXPECT_EQ(w.frames[i].mode_ext, 2) << "frame " << i;
        }
    }
    // Decoded mid/side with a silent side gives back two equal channels.
    mp3test::Decoded d = mp3test::decode(r.stream);
    ASSERT_TRUE(d.ok()) << d.report();
    std::vector<int16_t> left = d.channel(0);
    EXPECT_EQ(left, d.channel(1));
    int peak = 0;
    for (int16_t v : left) peak = std::max(peak, std::abs((int)v));
    EXPECT_GT(peak, 2000);  // real audio, not silence
}

// With the right channel silent, mid and side carry the same peaks and no
// band votes: every frame is left/right, under the constant joint-stereo
// mode that allowing mid/side gives the stream.
TEST(PsyStereoEndToEnd, OneSidedStereoIsLeftRight) {
    Encoded r = encode(44100, 2, 128000, Right::Silent, 40);
    mp3test::StreamWalk w = mp3test::walk_stream(r.stream);
    ASSERT_TRUE(w.ok()) << w.report();
    ASSERT_GE(w.frames.size(), 35u);
    for (size_t i = 0; i < w.frames.size(); i++) {
        EXPECT_EQ(w.frames[i].mode, 1) << "frame " << i;
        EXPECT_EQ(w.frames[i].mode_ext, 0) << "frame " << i;
    }
}
