// End to end through the public API on generated audio: every rate, mono and
// stereo, CBR at a low, middle and high rate and VBR. The stream must chain,
// decode with libmpg123 without a message, keep its frame sizes and
// reservoir, carry part2_3_length equal to the bits of each granule-channel,
// and the decoded audio, aligned by the encoder's delay, must match the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "state/context.h"
#include "mp3_enc.h"
#include "quant/main_data_reader.h"
#include "support/decoder.h"
#include "support/signals.h"

namespace {

using namespace mp3test;

struct EncodeResult {
    std::vector<uint8_t> bytes;
    std::vector<std::string> errors;        // state checks made while encoding
    std::vector<std::array<int, 4>> p23;    // part2_3_length per coded frame [gr*2+ch]
    int max_frame_repeats = 0;
    int max_granule_repeats = 0;
    int fixed_index = 0;
    int fixed_bytes = 0;
    int version_id = 0;
    int frames_coded = 0;
};

EncodeResult encode(const std::vector<std::vector<int16_t>> &pcm, int rate, int bit_rate, bool vbr,
                    int bandwidth, int profile = 0) {
    EncodeResult res;
    mp3_enc_context *ctx = nullptr;
    EXPECT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config cfg{rate, bit_rate, (uint16_t)pcm.size(), 1, (uint16_t)vbr, bandwidth};
    EXPECT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
    EXPECT_EQ(MP3_ENC_SetProfile(ctx, profile), 0);
    std::vector<uint8_t> out(MP3_ENC_OUT_BUF_BYTES);
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, out.data(), &len);
    const int spf = 576 * ctx->fs.granules;
    res.version_id = ctx->fs.version_id;
    res.fixed_index = ctx->fs.fixed_bitrate_index;
    res.fixed_bytes = res.fixed_index ? ctx->fs.frame_bits_by_index[res.fixed_index] / 8 : 0;
    const int n = (int)pcm[0].size();
    std::vector<int16_t> frame(2304, 0);
    for (int at = 0; at + spf <= n; at += spf) {
        for (size_t c = 0; c < pcm.size(); c++)
            std::memcpy(&frame[1152 * c], &pcm[c][at], spf * sizeof(int16_t));
        uint32_t fr0 = ctx->work.quant_frame_repeats, gr0 = ctx->work.quant_granule_repeats;
        len = 0;
        EXPECT_EQ(MP3_ENC_EncoderProcess(frame.data(), (int16_t)spf, ctx), 0);
        res.bytes.insert(res.bytes.end(), out.begin(), out.begin() + len);
        if (ctx->fs.frame_count < 2) continue;
        res.frames_coded++;
        res.max_frame_repeats = std::max<int>(res.max_frame_repeats, (int)(ctx->work.quant_frame_repeats - fr0));
        res.max_granule_repeats =
            std::max<int>(res.max_granule_repeats, (int)(ctx->work.quant_granule_repeats - gr0));
        // The main data of this frame, written again into a sink and read back.
        std::string err = mdcheck::check_frame(ctx->fs, ctx->sp);
        if (!err.empty() && res.errors.size() < 5)
            res.errors.push_back("frame " + std::to_string(res.frames_coded) + ": " + err);
        std::array<int, 4> p{};
        for (int gr = 0; gr < ctx->fs.granules; gr++)
            for (int ch = 0; ch < ctx->fs.channels; ch++) p[gr * 2 + ch] = ctx->fs.part2_3_length[ch][gr];
        res.p23.push_back(p);
        const int ceiling = ctx->fs.version_id == 3 ? 4088 : 2040;
        if (ctx->fs.reservoir_bits > ceiling || ctx->fs.reservoir_bits < 0 || (ctx->fs.reservoir_bits & 7))
            res.errors.push_back("reservoir " + std::to_string(ctx->fs.reservoir_bits));
    }
    len = 0;
    MP3_ENC_ExitEncoder(ctx);
    res.bytes.insert(res.bytes.end(), out.begin(), out.begin() + len);
    MP3_ENC_MemoryFree(&ctx);
    return res;
}

struct Config {
    int rate;
    int channels;
    int kbps;
    bool vbr;
    int profile = 0;
};


std::string name_of(const Config &c, Signal s) {
    char b[96];
    std::snprintf(b, sizeof b, "%d Hz %s %d kbit/s%s %s profile %d", c.rate, c.channels == 2 ? "stereo" : "mono",
                  c.kbps, c.vbr ? " VBR" : "", kSignalName[s], c.profile);
    return b;
}

// Signal-to-noise floors in dB by signal and bit rate per channel (below 24,
// below 64, 64 kbit/s and more), about 1.5 dB under the lowest value measured
// over the rates and modes (bandwidth limiting included). A wrong sign gives
// about -6 dB and a swapped channel about -3 dB (the channels carry different
// signals), far below every floor. The lowest speech class is set by the
// 8 kHz clip in profile 1: its 8 frames all fall in the start, while steady
// frames give an eighth of the mean to fill the reservoir (over 15 s of 8 kHz
// speech the fill costs 0.2 dB). It also sets that class's level floor.
int rate_class(int kbps_per_channel) { return kbps_per_channel < 24 ? 0 : kbps_per_channel < 64 ? 1 : 2; }

double snr_floor(Signal s, int kbps_per_channel) {
    static const double kFloor[kSignalCount][3] = {
        {12.5, 20.5, 25.5},  // sine
        {6.5, 12.5, 17.5},   // sweep
        {0.5, 0.8, 2.0},     // noise
        {-1.4, 7.0, 10.5},   // clicks
        {0.3, 5.7, 10.5},    // speech
        {0, 0, 0},           // silence: checked for exact zeros
        {5.8, 14.5, 18.0},   // square
    };
    return kFloor[s][rate_class(kbps_per_channel)];
}

// Lowest decoded level (decoded over input energy, dB) by signal and rate
// class, 1.5 dB under the lowest measured: the bandwidth limit and coding to
// the masking threshold remove energy, most from noise and from the clicks
// at the lowest rates (12 kHz, 8 kbit/s keeps almost none of them). A decode
// at half level lies 6 dB lower, under every floor whose class spans less
// than 4.5 dB, which is all of them but the lowest clicks class.
double level_floor(Signal s, int kbps_per_channel) {
    static const double kFloor[kSignalCount][3] = {
        {-1.9, -1.7, -1.6},   // sine
        {-2.1, -1.8, -1.6},   // sweep
        {-6.0, -4.2, -3.7},   // noise
        {-17.1, -2.0, -2.0},  // clicks
        {-4.9, -1.9, -1.9},   // speech (8 kHz clip: see snr_floor)
        {0, 0, 0},            // silence: checked for exact zeros
        {-4.4, -2.3, -2.0},   // square
    };
    return kFloor[s][rate_class(kbps_per_channel)];
}

// What one decoded channel must show, or why not; empty when it passes. The
// SNR at the encoder's delay must beat the SNR one sample early or late on
// every signal, so a decode misaligned by a sample fails even where the SNR
// floor is low; the level must lie between its floor and 2 dB up (0.7 dB the
// most measured), so a silent or half-level decode fails.
std::string judge(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int delay, int skip, Signal s,
                  int kbps_per_channel) {
    const double snr = snr_db(in, out, delay, skip);
    const double shifted = std::max(snr_db(in, out, delay - 1, skip), snr_db(in, out, delay + 1, skip));
    const double level = level_db(in, out, delay, skip);
    char b[160];
    if (snr < snr_floor(s, kbps_per_channel)) {
        std::snprintf(b, sizeof b, "SNR %.2f dB under the floor %.2f", snr, snr_floor(s, kbps_per_channel));
        return b;
    }
    if (snr <= shifted) {
        std::snprintf(b, sizeof b, "SNR %.2f dB at the delay, %.2f dB one sample off", snr, shifted);
        return b;
    }
    if (level < level_floor(s, kbps_per_channel) || level > 2.0) {
        std::snprintf(b, sizeof b, "decoded level %.2f dB outside [%.1f, 2]", level, level_floor(s, kbps_per_channel));
        return b;
    }
    return "";
}

struct Outcome {
    double snr[2] = {0, 0};
    std::string verdict[2];  // judge(): empty when the channel passes
    int max_frame_repeats = 0;
    int max_granule_repeats = 0;
    double mean_kbps = 0;
};

Outcome run_case(const Config &c, Signal s, double seconds, bool print) {
    Outcome o;
    const int n = (int)(seconds * c.rate);
    std::vector<std::vector<int16_t>> pcm;
    for (int ch = 0; ch < c.channels; ch++) pcm.push_back(make_signal(s, c.rate, n, ch));
    EncodeResult r =
        encode(pcm, c.rate, c.kbps * 1000, c.vbr, bandwidth_for(c.rate, c.kbps * 1000, c.channels), c.profile);
    const std::string what = name_of(c, s);
    for (const auto &e : r.errors) ADD_FAILURE() << what << ": " << e;

    mp3test::StreamWalk w = mp3test::walk_stream(r.bytes);
    EXPECT_TRUE(w.ok()) << what << "\n" << w.report();
    EXPECT_EQ((int)w.frames.size(), r.frames_coded) << what;
    for (size_t i = 0; i < w.frames.size(); i++) {
        const mp3test::FrameHeader &h = w.frames[i];
        EXPECT_LE(h.frame_bytes, 1440) << what << " frame " << i;
        if (!c.vbr) {
            EXPECT_EQ(h.bitrate_index, r.fixed_index) << what << " frame " << i;
            EXPECT_EQ(h.frame_bytes, r.fixed_bytes) << what << " frame " << i;
        }
        EXPECT_LE(w.side[i].main_data_begin, r.version_id == 3 ? 511 : 255) << what;
        if (i < r.p23.size()) {
            for (int gr = 0; gr < w.side[i].granules; gr++)
                for (int ch = 0; ch < c.channels; ch++)
                    EXPECT_EQ(w.side[i].gr[gr][ch].part2_3_length, r.p23[i][gr * 2 + ch])
                        << what << " frame " << i;
        }
    }
    double bits = 0;
    for (const auto &h : w.frames) bits += 8.0 * h.frame_bytes;
    int spf = r.version_id == 3 ? 1152 : 576;
    if (!w.frames.empty()) o.mean_kbps = bits / (w.frames.size() * spf / (double)c.rate) / 1000;

    mp3test::Decoded d = mp3test::decode(r.bytes);
    EXPECT_TRUE(d.ok()) << what << "\n" << d.report();
    EXPECT_EQ(d.channels, c.channels) << what;
    EXPECT_EQ(d.rate, c.rate) << what;
    const int delay = encoder_delay(c.rate);
    for (int ch = 0; ch < c.channels && ch < d.channels; ch++) {
        std::vector<int16_t> out = d.channel(ch);
        o.snr[ch] = snr_db(pcm[ch], out, delay, 3 * spf);
        if (s != kSilence) o.verdict[ch] = judge(pcm[ch], out, delay, 3 * spf, s, c.kbps / c.channels);
        if (print && s != kSilence) {
            int lag = find_lag(pcm[ch], out, 0, 3000);
            double sxy = 0, sxx = 0, syy = 0;
            for (size_t i = 3 * spf; i < pcm[ch].size() && i + lag < out.size(); i++) {
                sxy += (double)pcm[ch][i] * out[i + lag];
                sxx += (double)pcm[ch][i] * pcm[ch][i];
                syy += (double)out[i + lag] * out[i + lag];
            }
            if (std::getenv("MP3_E2E_GAIN")) std::printf("   gain %.3f rho %.3f\n", sxy / sxx, sxy / std::sqrt(sxx * syy + 1e-9));
            std::printf("%-40s ch%d snr %6.2f dB lag %d repeats %d/%d kbps %.1f\n", what.c_str(), ch, o.snr[ch], lag,
                        r.max_frame_repeats, r.max_granule_repeats, o.mean_kbps);
        }
    }
    o.max_frame_repeats = r.max_frame_repeats;
    o.max_granule_repeats = r.max_granule_repeats;
    return o;
}

const int kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// Bound on the repetitions of one frame by the quantization loop: the loop
// must end on every input, and the settlement's growing cuts take a frame
// through the budgets at which its bits do not change in a few attempts.
constexpr int kMaxFrameRepeats = 10;

struct Totals {
    int max_frame_repeats = 0;
    int max_granule_repeats = 0;
};

void check_case(const Config &c, Signal s, double seconds, Totals *tot) {
    const std::string what = name_of(c, s);
    Outcome o = run_case(c, s, seconds, std::getenv("MP3_E2E_PRINT") != nullptr);
    tot->max_frame_repeats = std::max(tot->max_frame_repeats, o.max_frame_repeats);
    tot->max_granule_repeats = std::max(tot->max_granule_repeats, o.max_granule_repeats);
    EXPECT_LE(o.max_frame_repeats, kMaxFrameRepeats) << what;
    if (s == kSilence) {
        for (int ch = 0; ch < c.channels; ch++) EXPECT_EQ(o.snr[ch], 200) << what << " decodes to non-zero samples";
        return;
    }
    for (int ch = 0; ch < c.channels; ch++) EXPECT_EQ(o.verdict[ch], "") << what << " channel " << ch;
}

class EndToEndRate : public ::testing::TestWithParam<int> {};

void check_rate(int rate, int profile) {
    Totals tot;
    for (int ch = 1; ch <= 2; ch++) {
        std::vector<int> kb = rates_for(rate, ch);
        for (int k = 0; k < 4; k++) {
            Config c{rate, ch, kb[k], k == 3, profile};
            for (int s = 0; s < kSignalCount; s++) check_case(c, (Signal)s, 0.6, &tot);
        }
    }
    std::printf("%d Hz profile %d: most repetitions of one frame %d, of one granule-channel %d\n", rate, profile,
                tot.max_frame_repeats, tot.max_granule_repeats);
}

// Every rate, mono and stereo, CBR low/middle/high and VBR, every signal.
TEST_P(EndToEndRate, AllSignalsDecodeAndMatch) { check_rate(GetParam(), 0); }
TEST_P(EndToEndRate, AllSignalsDecodeAndMatchProfile1) { check_rate(GetParam(), 1); }

INSTANTIATE_TEST_SUITE_P(Rates, EndToEndRate, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<int> &i) { return std::to_string(i.param); });

// The decoder output lags the input by a fixed delay; find it on noise.
TEST(EndToEnd, DelayIsKnown) {
    for (int rate : {44100, 22050, 8000}) {
        std::vector<std::vector<int16_t>> pcm{make_signal(kNoise, rate, rate / 2, 0)};
        EncodeResult r = encode(pcm, rate, rate >= 32000 ? 128000 : 64000, false, rate / 2);
        mp3test::Decoded d = mp3test::decode(r.bytes);
        ASSERT_TRUE(d.ok()) << d.report();
        EXPECT_EQ(find_lag(pcm[0], d.channel(0), 0, 3000), encoder_delay(rate)) << rate;
    }
}

// The checks must reject a decode that is silent, at half level, or one
// sample early or late, on every signal and rate class (22.05 kHz mono at 16,
// 48 and 128 kbit/s). The lowest clicks class alone lets half level pass: its
// decoded level varies too much with the rate (see level_floor).
TEST(EndToEnd, JudgeRejectsBrokenDecodes) {
    const int rate = 22050, spf = 576;
    for (int kbps : {16, 48, 128}) {
        for (int si = 0; si < kSignalCount; si++) {
            const Signal s = (Signal)si;
            if (s == kSilence) continue;
            std::vector<std::vector<int16_t>> pcm{make_signal(s, rate, (int)(0.6 * rate), 0)};
            EncodeResult r = encode(pcm, rate, kbps * 1000, false, bandwidth_for(rate, kbps * 1000, 1));
            mp3test::Decoded d = mp3test::decode(r.bytes);
            ASSERT_TRUE(d.ok()) << d.report();
            const std::vector<int16_t> out = d.channel(0);
            const int delay = encoder_delay(rate);
            const std::string what = std::string(kSignalName[s]) + " at " + std::to_string(kbps) + " kbit/s";
            ASSERT_EQ(judge(pcm[0], out, delay, 3 * spf, s, kbps), "") << what;
            std::vector<int16_t> silent(out.size(), 0), half(out), late(out), early(out.begin() + 1, out.end());
            for (int16_t &v : half) v = (int16_t)(v / 2);
            late.insert(late.begin(), 0);
            EXPECT_NE(judge(pcm[0], silent, delay, 3 * spf, s, kbps), "") << what << ", silent";
            if (!(s == kClicks && rate_class(kbps) == 0)) {
                EXPECT_NE(judge(pcm[0], half, delay, 3 * spf, s, kbps), "") << what << ", half level";
            }
            EXPECT_NE(judge(pcm[0], late, delay, 3 * spf, s, kbps), "") << what << ", a sample late";
            EXPECT_NE(judge(pcm[0], early, delay, 3 * spf, s, kbps), "") << what << ", a sample early";
        }
    }
}

// The table of the closing note: 44.1 kHz stereo 128 kbit/s.
TEST(EndToEnd, Reference44100Stereo128) {
    Config c{44100, 2, 128, false};
    for (Signal s : {kSine, kSweep, kNoise}) {
        Outcome o = run_case(c, s, 2.0, false);
        std::printf("44100 Hz stereo 128 kbit/s %-6s SNR %.2f / %.2f dB, most repetitions of a frame %d\n",
                    kSignalName[s], o.snr[0], o.snr[1], o.max_frame_repeats);
        for (int ch = 0; ch < 2; ch++) EXPECT_EQ(o.verdict[ch], "") << kSignalName[s] << " channel " << ch;
    }
}

// VBR: over 30 seconds the mean bit rate stays within 10 % of the request.
TEST(EndToEnd, VbrMeanOverThirtySeconds) {
    for (Config c : {Config{44100, 2, 128, true}, Config{22050, 1, 48, true}}) {
        Outcome o = run_case(c, kSpeech, 30.0, false);
        std::printf("%d Hz %d ch VBR %d kbit/s: mean %.1f kbit/s\n", c.rate, c.channels, c.kbps, o.mean_kbps);
        EXPECT_NEAR(o.mean_kbps, c.kbps, 0.1 * c.kbps) << c.rate;
    }
}

}  // namespace
