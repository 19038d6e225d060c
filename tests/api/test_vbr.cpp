// VBR through the public API on profile 1: quality levels (every frame a
// valid bitrate index of its version, chosen by the content, decoded by
// libmpg123), the refusals of MP3_ENC_SetVbrQuality, and the mean of
// mean-rate VBR over long generated inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mp3_enc.h"
#include "support/decoder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Sections of one second, in turn: a chord, noise, silence, a decaying
// click train, quiet tones. The channels differ in phase and seed.
std::vector<int16_t> sections(int rate, double seconds, int ch) {
    const int n = static_cast<int>(seconds * rate);
    std::vector<int16_t> v(static_cast<size_t>(n));
    std::mt19937 rng(99 + static_cast<unsigned>(ch));
    std::normal_distribution<double> nd;
    for (int i = 0; i < n; i++) {
        const double t = static_cast<double>(i) / rate;
        const int sec = static_cast<int>(t) % 5;
        const double u = t - std::floor(t);
        double x = 0;
        if (sec == 0) {
            for (double f : {220.0, 277.0, 330.0, 440.0}) x += 0.15 * std::sin(2 * kPi * f * t + ch);
        } else if (sec == 1) {
            x = 0.25 * nd(rng);
        } else if (sec == 3) {
            const double w = std::fmod(u, 0.1);
            x = 0.7 * std::exp(-w * 200) * nd(rng);
        } else if (sec == 4) {
            x = 0.02 * std::sin(2 * kPi * 1000 * t) + 0.01 * std::sin(2 * kPi * 3100 * t + ch);
        }
        v[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(std::clamp(x, -1.0, 1.0) * 32767));
    }
    return v;
}

struct Stream {
    std::vector<uint8_t> bytes;
    int granules = 0;
};

// mode: -1 mean-rate VBR at kbps, 0..9 that quality level.
Stream encode(int rate, int channels, int kbps, int mode, double seconds) {
    Stream s;
    mp3_enc_context *ctx = nullptr;
    EXPECT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config cfg{rate, kbps * 1000, static_cast<uint16_t>(channels), 1, 1, std::min(rate / 2, 16000)};
    EXPECT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
    EXPECT_EQ(MP3_ENC_SetProfile(ctx, 1), 0);
    if (mode >= 0) {
        EXPECT_EQ(MP3_ENC_SetVbrQuality(ctx, mode), 0);
    }
    std::vector<uint8_t> out(MP3_ENC_OUT_BUF_BYTES);
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, out.data(), &len);
    std::vector<std::vector<int16_t>> pcm;
    for (int c = 0; c < channels; c++) pcm.push_back(sections(rate, seconds, c));
    const int spf = rate >= 32000 ? 1152 : 576;
    std::vector<int16_t> frame(2304);
    for (size_t at = 0; at + static_cast<size_t>(spf) <= pcm[0].size(); at += static_cast<size_t>(spf)) {
        for (int c = 0; c < channels; c++)
            std::memcpy(&frame[1152 * static_cast<size_t>(c)], &pcm[static_cast<size_t>(c)][at],
                        static_cast<size_t>(spf) * sizeof(int16_t));
        len = 0;
        EXPECT_EQ(MP3_ENC_EncoderProcess(frame.data(), static_cast<int16_t>(spf), ctx), 0);
        s.bytes.insert(s.bytes.end(), out.begin(), out.begin() + len);
    }
    len = 0;
    MP3_ENC_ExitEncoder(ctx);
    s.bytes.insert(s.bytes.end(), out.begin(), out.begin() + len);
    MP3_ENC_MemoryFree(&ctx);
    return s;
}

mp3_enc_context *vbr_context(int vbr, int profile) {
    mp3_enc_context *ctx = nullptr;
    EXPECT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config cfg{44100, 128000, 2, 1, static_cast<uint16_t>(vbr), 16000};
    EXPECT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
    EXPECT_EQ(MP3_ENC_SetProfile(ctx, profile), 0);
    return ctx;
}

TEST(VbrQuality, RefusesWhatItCannotDo) {
    struct Case {
        const char *what;
        int vbr, profile, level, result;
    } cases[] = {
        {"level 0", 1, 1, 0, 0},         {"level 9", 1, 1, 9, 0},          {"level -1", 1, 1, -1, 1},
        {"level 10", 1, 1, 10, 1},       {"constant rate", 0, 1, 2, 3},    {"reference profile", 1, 0, 2, 3},
    };
    for (const Case &c : cases) {
        mp3_enc_context *ctx = vbr_context(c.vbr, c.profile);
        EXPECT_EQ(MP3_ENC_SetVbrQuality(ctx, c.level), c.result) << c.what;
        MP3_ENC_MemoryFree(&ctx);
    }
    EXPECT_EQ(MP3_ENC_SetVbrQuality(nullptr, 2), 2);
    // After the first frame the stream's rate control is fixed.
    mp3_enc_context *ctx = vbr_context(1, 1);
    std::vector<uint8_t> out(MP3_ENC_OUT_BUF_BYTES);
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, out.data(), &len);
    std::vector<int16_t> pcm(2304, 0);
    ASSERT_EQ(MP3_ENC_EncoderProcess(pcm.data(), 1152, ctx), 0);
    EXPECT_EQ(MP3_ENC_SetVbrQuality(ctx, 2), 2);
    MP3_ENC_MemoryFree(&ctx);
}

// Each version (MPEG-2.5, MPEG-2, MPEG-1), mono and stereo, the best and the
// worst level: every frame a valid index of its version, libmpg123 decodes
// the stream without a word, silent seconds take the smallest index while
// the noise takes larger ones, and level 0 spends more than level 9.
TEST(VbrQuality, FramesFollowTheContentAndDecode) {
    for (int rate : {8000, 22050, 44100}) {
        for (int channels : {1, 2}) {
            size_t bytes_at[2] = {0, 0};
            for (int level : {0, 9}) {
                const std::string what = std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch, level " +
                                         std::to_string(level);
                Stream s = encode(rate, channels, 64, level, 5.0);
                bytes_at[level == 9] = s.bytes.size();
                mp3test::StreamWalk w = mp3test::walk_stream(s.bytes);
                ASSERT_TRUE(w.ok()) << what << "\n" << w.report();
                const int spf = rate >= 32000 ? 1152 : 576;
                const int expected_version = rate >= 32000 ? 1 : rate >= 16000 ? 2 : 25;
                int silent_max = 0, noise_min = 15;
                for (size_t i = 0; i < w.frames.size(); i++) {
                    const mp3test::FrameHeader &h = w.frames[i];
                    EXPECT_EQ(h.version, expected_version) << what;
                    EXPECT_GE(h.bitrate_index, 1) << what << " frame " << i;
                    EXPECT_LE(h.bitrate_index, 14) << what << " frame " << i;
                    // The stream lags the input by about a frame; look at
                    // frames well inside the silent and the noise seconds.
                    const double mid = (static_cast<double>(i) + 0.5) * spf / rate;
                    const double u = mid - std::floor(mid);
                    if (u < 0.3 || u > 0.8) continue;
                    const int sec = static_cast<int>(mid) % 5;
                    if (sec == 2) silent_max = std::max(silent_max, h.bitrate_index);
                    if (sec == 1) noise_min = std::min(noise_min, h.bitrate_index);
                }
                EXPECT_EQ(silent_max, 1) << what << ": a silent frame above the smallest index";
                // At level 9 the noise of the lowest rates may well fit the
                // smallest frame.
                if (level == 0) {
                    EXPECT_GT(noise_min, 1) << what << ": a noise frame at the smallest index";
                }
                mp3test::Decoded d = mp3test::decode(s.bytes);
                EXPECT_TRUE(d.ok()) << what << "\n" << d.report();
                EXPECT_EQ(d.channels, channels) << what;
                EXPECT_EQ(d.frames.size(), w.frames.size()) << what;
            }
            EXPECT_GT(bytes_at[0], bytes_at[1]) << rate << " Hz, " << channels << " ch: level 0 not larger than 9";
        }
    }
}

// Long inputs alternating dense and empty seconds at the lowest rates of
// each version, middle and high ones: the stream's mean stays within 5 % of
// the request, although frame sizes only come in the version's steps and the
// silent seconds cannot use their share. (A mean at the largest index would
// need the silent frames to be padded, so the highest case stays below it.)
TEST(VbrMean, MeanWithinFivePercentOnLongInputs) {
    struct Case {
        int rate, channels, kbps;
    } cases[] = {
        {8000, 1, 8},     {8000, 2, 16},   {22050, 1, 8},    {22050, 2, 64},
        {44100, 1, 32},   {44100, 2, 32},  {44100, 2, 128},  {48000, 2, 192},
    };
    for (const Case &c : cases) {
        const std::string what =
            std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + std::to_string(c.kbps) + " kbit/s";
        Stream s = encode(c.rate, c.channels, c.kbps, -1, 30.0);
        mp3test::StreamWalk w = mp3test::walk_stream(s.bytes);
        ASSERT_TRUE(w.ok()) << what << "\n" << w.report();
        const double seconds = static_cast<double>(w.frames.size()) * (c.rate >= 32000 ? 1152 : 576) / c.rate;
        const double kbps = 8.0 * static_cast<double>(w.total_bytes) / seconds / 1000;
        EXPECT_NEAR(kbps, c.kbps, 0.05 * c.kbps) << what;
    }
}

}  // namespace
