// Profile 1 end to end through the public API, one test per mechanism: the
// reservoir lent to short-block frames and refilled by steady ones, frames
// that fit at the first settlement, a transient decision that ignores
// beating partials but keeps real attacks, and steps held on steady tones.
// Stream validity of profile 1 at every rate is in test_e2e_audio.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "state/context.h"
#include "mp3_enc.h"
#include "support/decoder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// What each coded frame left in the encoder state.
struct FrameLog {
    int32_t coded_bits;  // sum of part2_3_length
    int32_t reservoir_bits;
    bool has_short;
    int short_granules;
    int global_gain[2];  // channel 0, per granule
};

struct Encoded {
    std::vector<FrameLog> frames;
    uint32_t frame_repeats = 0;
    int32_t rmax = 0;      // largest reservoir the frames can leave
    int32_t own_bits = 0;  // main-data space of one frame
};

// Encodes `seconds` of x(t, channel) (full scale 1.0) with the given profile.
Encoded encode(int rate, int channels, int kbps, int profile, double seconds,
           const std::function<double(double, int)> &x) {
    Encoded run;
    mp3_enc_context *ctx = nullptr;
    EXPECT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config cfg{rate, kbps * 1000, (uint16_t)channels, 1, 0, rate / 2 < 16000 ? rate / 2 : 16000};
    EXPECT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
    EXPECT_EQ(MP3_ENC_SetProfile(ctx, profile), 0);
    std::vector<uint8_t> out(MP3_ENC_OUT_BUF_BYTES);
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, out.data(), &len);
    const FrameState &fs = ctx->fs;
    const int spf = 576 * fs.granules;
    const int32_t own = fs.frame_bits_by_index[fs.fixed_bitrate_index] - fs.side_info_bits;
    run.own_bits = own;
    run.rmax = own < (fs.version_id == 3 ? 4088 : 2040) ? own : (fs.version_id == 3 ? 4088 : 2040);
    std::vector<int16_t> pcm(2304);
    const int frames = (int)(seconds * rate / spf);
    for (int f = 0; f < frames; f++) {
        for (int c = 0; c < channels; c++)
            for (int i = 0; i < spf; i++) {
                const double v = std::lround(32767 * x((double)(f * spf + i) / rate, c));
                pcm[1152 * c + i] = (int16_t)std::fmax(-32768, std::fmin(32767, v));
            }
        EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), (int16_t)spf, ctx), 0);
        if (f == 0) continue;
        FrameLog l{0, fs.reservoir_bits, false, 0, {fs.global_gain[0][0], fs.global_gain[0][1]}};
        for (int gr = 0; gr < fs.granules; gr++)
            for (int ch = 0; ch < fs.channels; ch++) {
                l.coded_bits += fs.part2_3_length[ch][gr];
                if (fs.block_type[ch][gr] == 2) l.short_granules++;
            }
        l.has_short = l.short_granules > 0;
        run.frames.push_back(l);
    }
    run.frame_repeats = ctx->work.quant_frame_repeats;
    MP3_ENC_ExitEncoder(ctx);
    MP3_ENC_MemoryFree(&ctx);
    return run;
}

// What the caller receives from each call (the first call's is empty).
struct Delivered {
    std::vector<std::vector<uint8_t>> calls;  // one per EncoderProcess, then ExitEncoder
    int32_t own_bytes = 0;                    // main-data space of one frame
    int32_t frame_bytes = 0;
    int spf = 0;
    int version_id = 0;
};

Delivered deliver(int rate, int channels, int kbps, double seconds, const std::function<double(double, int)> &x) {
    Delivered d;
    mp3_enc_context *ctx = nullptr;
    EXPECT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config cfg{rate, kbps * 1000, (uint16_t)channels, 1, 0, rate / 2 < 16000 ? rate / 2 : 16000};
    EXPECT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
    EXPECT_EQ(MP3_ENC_SetProfile(ctx, 1), 0);
    std::vector<uint8_t> out(MP3_ENC_OUT_BUF_BYTES);
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, out.data(), &len);
    const FrameState &fs = ctx->fs;
    d.spf = 576 * fs.granules;
    d.frame_bytes = fs.frame_bits_by_index[fs.fixed_bitrate_index] / 8;
    d.own_bytes = d.frame_bytes - fs.side_info_bits / 8;
    d.version_id = fs.version_id;
    std::vector<int16_t> pcm(2304);
    const int frames = (int)(seconds * rate / d.spf);
    for (int f = 0; f < frames; f++) {
        for (int c = 0; c < channels; c++)
            for (int i = 0; i < d.spf; i++)
                pcm[1152 * c + i] = (int16_t)std::lround(32767 * x((double)(f * d.spf + i) / rate, c));
        EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), (int16_t)d.spf, ctx), 0);
        d.calls.emplace_back(out.begin(), out.begin() + len);
    }
    MP3_ENC_ExitEncoder(ctx);
    d.calls.emplace_back(out.begin(), out.begin() + len);
    MP3_ENC_MemoryFree(&ctx);
    return d;
}

// A soft harmonic tone with a loud click every half second.
double tone_and_clicks(double t, int c) {
    double v = 0;
    for (int h = 1; h <= 6; h++) v += 0.04 / h * std::sin(2 * kPi * 220 * h * t + c);
    const double u = std::fmod(t + 0.25, 0.5);
    return v + 0.9 * std::exp(-u * 400) * std::sin(2 * kPi * 3000 * u) * (u < 0.02);
}

// Two pairs of equal partials, beating at 40 and 60 Hz.
double beating(double t, int c) {
    double v = 0;
    const double f[4] = {880, 920, 2000, 2060};
    for (int k = 0; k < 4; k++) v += 0.2 * std::sin(2 * kPi * f[k] * t + c + k);
    return v;
}
// 700 and 3100 Hz at -12 dBFS each.
double two_tones(double t, int) { return 0.25 * std::sin(2 * kPi * 700 * t) + 0.25 * std::sin(2 * kPi * 3100 * t); }
// White noise under a tone with a slow tremolo.
double noisy(double t, int c) {
    uint32_t s = (uint32_t)std::lround(t * 96000) * 2654435761u + 97u * (uint32_t)c;
    s ^= s >> 15;
    s *= 2246822519u;
    s ^= s >> 13;
    const double n = ((s >> 8) / 16777216.0 - 0.5) * 0.2;
    return n + 0.3 * std::sin(2 * kPi * (330 + 110 * c) * t) * (0.6 + 0.4 * std::sin(2 * kPi * 2 * t));
}

}  // namespace

// A click after steady frames codes a short block and borrows the reservoir
// (coded bits well above the mean, the reservoir spent); the steady frames
// after it fill the reservoir again before the next click. Profile 0 only
// lets the reservoir absorb what frames leave over.
TEST(Profile1, ShortBlockFramesBorrowAndTheReservoirRefills) {
    Encoded r = encode(44100, 2, 128, 1, 3.0, tone_and_clicks);
    double all = 0, shorts = 0;
    int n_short = 0;
    for (const FrameLog &f : r.frames) {
        all += f.coded_bits;
        if (f.has_short) {
            shorts += f.coded_bits;
            n_short++;
        }
    }
    ASSERT_GE(n_short, 5);
    const double mean = all / r.frames.size();
    EXPECT_GT(shorts / n_short, 1.25 * mean);
    // Each click's first short frame that finds the reservoir at least half
    // full codes more than its own frame's main-data space holds and spends
    // more than half of the reservoir (without borrowing it spends under a
    // third), and the reservoir is back above half full before the next click.
    int clicks = 0, borrowed = 0;
    for (size_t i = 1; i < r.frames.size(); i++) {
        if (!r.frames[i].has_short || r.frames[i - 1].has_short) continue;
        clicks++;
        if (r.frames[i - 1].reservoir_bits >= r.rmax / 2) {
            borrowed++;
            EXPECT_GT(r.frames[i].coded_bits, r.own_bits) << "frame " << i;
            EXPECT_LT(r.frames[i].reservoir_bits, r.frames[i - 1].reservoir_bits / 2) << "frame " << i;
        }
        if (i + 19 >= r.frames.size()) continue;
        int32_t best = 0;
        for (size_t j = i + 1; j < i + 19; j++) best = std::max(best, r.frames[j].reservoir_bits);
        EXPECT_GT(best, r.rmax / 2) << "frame " << i;
    }
    EXPECT_GE(clicks, 5);
    EXPECT_GE(borrowed, 3);
}

// At low rates the budget fits the first time: the settlement sends no more
// than one frame in ten back (profile 0 codes these frames two to five times).
TEST(Profile1, SettlementEndsInOnePassAtLowRates) {
    struct Case {
        int rate, channels, kbps;
        double (*x)(double, int);
    } cases[] = {
        {44100, 2, 32, noisy}, {44100, 2, 64, noisy}, {44100, 2, 32, tone_and_clicks},
        {22050, 1, 16, noisy}, {8000, 1, 8, noisy},   {48000, 1, 48, tone_and_clicks},
    };
    for (const Case &c : cases) {
        Encoded r = encode(c.rate, c.channels, c.kbps, 1, 2.0, c.x);
        EXPECT_LE(10 * r.frame_repeats, r.frames.size()) << c.rate << " Hz " << c.kbps << " kbit/s";
    }
}

// Partial pairs beating at 40 and 60 Hz bend the detector's level course as
// an onset would (profile 0 switches to short blocks on them); profile 1 sees
// no rise above the earlier level and stays long. Clicks still switch.
TEST(Profile1, BeatingPartialsStayLongAttacksSwitch) {
    auto short_granules = [](const Encoded &r) {
        int n = 0;
        for (const FrameLog &f : r.frames) n += f.short_granules;
        return n;
    };
    EXPECT_GT(short_granules(encode(44100, 2, 128, 0, 2.0, beating)), 0);
    EXPECT_EQ(short_granules(encode(44100, 2, 128, 1, 2.0, beating)), 0);
    EXPECT_GE(short_granules(encode(44100, 2, 128, 1, 2.0, tone_and_clicks)), 4);
}

// Two steady tones: profile 1 holds the global step from granule to granule
// once the stream has settled (the reservoir fills toward 7/8 of a frame by at
// most an eighth of a mean frame a frame: seven frames, then the quarter
// steps' tail), profile 0 lets it wander with the phase.
TEST(Profile1, SteadyTonesHoldTheirStep) {
    auto steps = [](int profile) {
        Encoded r = encode(44100, 2, 128, profile, 2.0, two_tones);
        std::set<int> g;
        for (size_t i = 14; i < r.frames.size(); i++) g.insert({r.frames[i].global_gain[0], r.frames[i].global_gain[1]});
        return g.size();
    };
    EXPECT_GT(steps(0), 4u);
    EXPECT_LE(steps(1), 2u);
}

// Quiet frames leave the reservoir more than one frame can hold, and the
// frame queue keeps it to the format's limit: main_data_begin goes above the
// frame's own main-data space but never above 511 (255) bytes. Every call
// delivers whole frames, up to the output buffer's size; where the reservoir
// spans several frames a call may deliver none or several; ExitEncoder
// completes the rest, so libmpg123 decodes one frame per call after the
// first, of the exact length, without a message.
TEST(Profile1, TheReservoirSpansFramesAndExitDeliversTheRest) {
    struct Case {
        int rate, channels, kbps;
        bool spans;  // the reservoir's limit exceeds a frame's main data twice
    } cases[] = {{44100, 2, 128, false}, {48000, 2, 320, false}, {22050, 1, 32, true}, {8000, 1, 8, true}};
    for (const Case &c : cases) {
        const std::string what = std::to_string(c.rate) + " Hz " + std::to_string(c.kbps) + " kbit/s";
        Delivered d = deliver(c.rate, c.channels, c.kbps, 3.0, tone_and_clicks);
        std::vector<uint8_t> all;
        int none = 0, several = 0;
        for (size_t i = 0; i < d.calls.size(); i++) {
            const std::vector<uint8_t> &b = d.calls[i];
            EXPECT_LE(b.size(), (size_t)MP3_ENC_OUT_BUF_BYTES) << what;
            mp3test::StreamWalk w = mp3test::walk_stream(b);
            size_t bytes = 0;
            for (const mp3test::FrameHeader &h : w.frames) bytes += h.frame_bytes;
            EXPECT_EQ(bytes, b.size()) << what << ": call " << i << " ends inside a frame";
            if (i > 0 && i + 1 < d.calls.size()) {
                none += w.frames.empty();
                several += w.frames.size() >= 2;
            }
            all.insert(all.end(), b.begin(), b.end());
        }
        const int coded = (int)d.calls.size() - 2;  // the first call codes nothing, Exit codes nothing
        mp3test::StreamWalk w = mp3test::walk_stream(all);
        EXPECT_TRUE(w.ok()) << what << "\n" << w.report();
        ASSERT_EQ((int)w.frames.size(), coded) << what;
        int most = 0;
        for (size_t i = 0; i < w.frames.size(); i++) {
            EXPECT_EQ(w.frames[i].frame_bytes, d.frame_bytes) << what << " frame " << i;
            most = std::max(most, w.side[i].main_data_begin);
        }
        const int format = d.version_id == 3 ? 511 : 255;
        EXPECT_LE(most, format) << what;
        EXPECT_GT(most, std::min(d.own_bytes, format - 1)) << what;
        if (c.spans) {
            EXPECT_GT(none, 0) << what;
            EXPECT_GT(several, 0) << what;
        }
        mp3test::Decoded dec = mp3test::decode(all);
        EXPECT_TRUE(dec.ok()) << what << "\n" << dec.report();
        EXPECT_EQ(dec.samples_per_channel(), (size_t)coded * d.spf) << what;
    }
}

// The long-block masking weights tilt towards the low bands only where bits
// are scarce: profile 1 at an MPEG-1 rate with at most 9/8 bit per sample
// and channel, not under quality VBR. The tilt: 1.0 up to band 8, then 1/16
// less per band.
TEST(Profile1, MaskingWeightsTiltOnlyWhereBitsAreScarce) {
    struct Case {
        int rate, channels, kbps, profile;
        bool quality_vbr, tilted;
    };
    const Case cases[] = {
        {44100, 2, 96, 1, false, true},    // 1.09 bits
        {44100, 1, 48, 1, false, true},    // 1.09 bits
        {48000, 2, 96, 1, false, true},    // 1.00 bits
        {44100, 2, 112, 1, false, false},  // 1.27 bits
        {32000, 2, 96, 1, false, false},   // 1.50 bits
        {44100, 2, 96, 0, false, false},   // the reference profile
        {44100, 2, 96, 1, true, false},    // quality VBR sets its own budgets
    };
    for (const Case &c : cases) {
        mp3_enc_context *ctx = nullptr;
        ASSERT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
        mp3_enc_config cfg{c.rate, c.kbps * 1000, (uint16_t)c.channels, 1, (uint16_t)(c.quality_vbr ? 1 : 0),
                           c.rate / 2};
        ASSERT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
        ASSERT_EQ(MP3_ENC_SetProfile(ctx, c.profile), 0);
        if (c.quality_vbr) {
            ASSERT_EQ(MP3_ENC_SetVbrQuality(ctx, 4), 0);
        }
        bool tilted = true;
        for (int b = 0; b < 22; b++) tilted &= ctx->sfb.psy_band_long[b] == 16 - std::max(0, b - 8);
        EXPECT_EQ(tilted, c.tilted) << c.rate << " Hz " << c.channels << " ch " << c.kbps << " kbit/s profile "
                                    << c.profile << (c.quality_vbr ? " quality VBR" : "");
        MP3_ENC_MemoryFree(&ctx);
    }
}

namespace {

// Amplitude of the line at f Hz in channel 0 of interleaved `pcm` from
// sample `from` on (a Goertzel sum over whole periods), full scale 1.0.
double line_amplitude(const std::vector<int16_t> &pcm, int channels, int rate, double f, size_t from) {
    double re = 0, im = 0;
    size_t n = 0;
    for (size_t i = from; i * channels < pcm.size(); i++, n++) {
        const double v = pcm[i * channels] / 32768.0;
        re += v * std::cos(2 * kPi * f * i / rate);
        im += v * std::sin(2 * kPi * f * i / rate);
    }
    return n == 0 ? 0 : 2 * std::sqrt(re * re + im * im) / n;
}

}  // namespace

// The band edge (deliver() limits the band to 16 kHz): a 17 kHz tone that is
// the whole signal is coded over the whole band and comes back at its level;
// the same tone 26 dB under a 1 kHz one stays above the edge and is cut.
TEST(Profile1, AStrongToneAboveTheLowpassIsKeptAWeakOneCut) {
    struct Case {
        double high, low;  // amplitudes of 17 kHz and 1 kHz
        bool kept;
    } cases[] = {{0.5, 0, true}, {0.025, 0.5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "17 kHz at " << c.high << ", 1 kHz at " << c.low);
        const Delivered d = deliver(44100, 1, 128, 1.0, [&](double t, int) {
            return c.high * std::sin(2 * kPi * 17000 * t) + c.low * std::sin(2 * kPi * 1000 * t);
        });
        std::vector<uint8_t> mp3;
        for (const auto &b : d.calls) mp3.insert(mp3.end(), b.begin(), b.end());
        const mp3test::Decoded dec = mp3test::decode(mp3);
        ASSERT_TRUE(dec.ok()) << dec.report();
        const double a = line_amplitude(dec.pcm, dec.channels, 44100, 17000, 4 * 1152);
        if (c.kept)
            EXPECT_NEAR(20 * std::log10(a / c.high), 0, 1);
        else
            EXPECT_LT(a, c.high / 100);
    }
}
