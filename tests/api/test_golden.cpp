// Encoded bytes of a few fixed inputs against stored hashes. Speed work on the
// kernels must leave the output byte-identical; when a change is meant to
// alter the output, run with MP3_GOLDEN_PRINT=1 to get the new hashes and
// update them together with the change that explains them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mp3_enc.h"
#include "mp3_stream.h"
#include "support/decoder.h"
#include "support/golden_signal.h"

namespace {

uint64_t fnv1a64(const std::vector<uint8_t> &b) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t v : b) h = (h ^ v) * 0x100000001b3ull;
    return h;
}

// The signals: integer-only synthesis, the same on every compiler and libm,
// shared with the cross-target driver (tools/cross/golden.cpp) so that both
// encode the same streams. Music: a chord changing every half second, four
// partials per note with a decaying envelope, a little noise. Speech: a
// pitched buzz under a slowly moving formant-like gain, in syllables with
// pauses. Attacks: sparse clicks and noise bursts with sharp onsets over a
// quiet tone, so that short blocks are chosen.
using golden::Kind;

// One channel of `kind`, `n` samples at `rate`.
std::vector<int16_t> synth(Kind kind, int32_t rate, int n, int ch) {
    golden::Synth s(kind, rate, ch);
    std::vector<int16_t> out(n);
    for (int16_t &v : out) v = s.next();
    return out;
}

struct Case {
    const char *name;
    int32_t rate, bit_rate;
    uint16_t channels, ms, vbr;
    int32_t bandwidth;
    Kind kind;
    int frames;
    uint64_t hash;
    int profile = 0;
    int quality = -1;  // VBR level 0..9 (profile 1, vbr != 0); -1: by mean rate
};

std::vector<uint8_t> encode(const Case &c) {
    mp3_enc_context *ctx = nullptr;
    EXPECT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config cfg{c.rate, c.bit_rate, c.channels, c.ms, c.vbr, c.bandwidth};
    EXPECT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
    EXPECT_EQ(MP3_ENC_SetProfile(ctx, c.profile), 0);
    if (c.quality >= 0) {
        EXPECT_EQ(MP3_ENC_SetVbrQuality(ctx, c.quality), 0);
    }
    uint8_t buf[MP3_ENC_OUT_BUF_BYTES];
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, buf, &len);
    const int per_frame = c.rate >= 32000 ? 1152 : 576;
    std::vector<std::vector<int16_t>> chan;
    for (int ch = 0; ch < c.channels; ch++) chan.push_back(synth(c.kind, c.rate, per_frame * c.frames, ch));
    std::vector<uint8_t> stream;
    std::vector<int16_t> pcm(2 * 1152);
    for (int f = 0; f < c.frames; f++) {
        for (int ch = 0; ch < c.channels; ch++)
            std::copy(chan[ch].begin() + f * per_frame, chan[ch].begin() + (f + 1) * per_frame,
                      pcm.begin() + 1152 * ch);
        len = 0;
        EXPECT_EQ(MP3_ENC_EncoderProcess(pcm.data(), (int16_t)per_frame, ctx), 0);
        stream.insert(stream.end(), buf, buf + len);
    }
    len = 0;
    MP3_ENC_ExitEncoder(ctx);
    stream.insert(stream.end(), buf, buf + len);
    MP3_ENC_MemoryFree(&ctx);
    return stream;
}

// clang-format off
const Case kCases[] = {
    {"music_44k_stereo_128k_cbr", 44100, 128000, 2, 1, 0, 16000, Kind::Music,   60, 0xf49414ccf20d7d7bull},
    {"speech_22k_mono_vbr",       22050,  48000, 1, 0, 1,  8000, Kind::Speech,  60, 0x4d2b1a4e30045e57ull},
    {"music_8k_stereo_16k",        8000,  16000, 2, 1, 0,  4000, Kind::Music,   40, 0xf02b26798d5da427ull},
    {"attacks_48k_stereo_160k",   48000, 160000, 2, 1, 0, 20000, Kind::Attacks, 50, 0xea030474bd9fc502ull},
    {"speech_32k_stereo_lr_vbr",  32000,  96000, 2, 0, 1, 12000, Kind::Speech,  40, 0x95d9abd03868156bull},
};
// clang-format on

TEST(Golden, EncodedBytesMatchStoredHashes) {
    const bool print = std::getenv("MP3_GOLDEN_PRINT") != nullptr;
    for (const Case &c : kCases) {
        std::vector<uint8_t> s = encode(c);
        uint64_t h = fnv1a64(s);
        if (print) std::printf("    %s: 0x%016llxull (%zu bytes)\n", c.name, (unsigned long long)h, s.size());
        // The stream must be sound, or the hash would pin a broken output.
        mp3test::Decoded d = mp3test::decode(s);
        EXPECT_TRUE(d.ok()) << c.name << ": " << d.report();
        EXPECT_EQ(h, c.hash) << c.name << ": encoded bytes changed (MP3_GOLDEN_PRINT=1 prints the new hashes)";
    }
}

// The attack case exists to pin the short-block path: make sure it takes it.
TEST(Golden, AttackCaseUsesShortBlocks) {
    std::vector<uint8_t> s = encode(kCases[3]);
    mp3test::StreamWalk w = mp3test::walk_stream(s);
    ASSERT_TRUE(w.ok()) << w.report();
    int shorts = 0, longs = 0;
    for (const auto &side : w.side)
        for (int gr = 0; gr < side.granules; gr++)
            for (int ch = 0; ch < 2; ch++) (side.gr[gr][ch].block_type == 2 ? shorts : longs)++;
    EXPECT_GT(shorts, 10);
    EXPECT_GT(longs, 10);
}

// Every configuration class: each rate, mono and stereo, fixed and variable
// rate, on two signals; in profile 0 (the names without a prefix) with VBR by
// mean rate, in profile 1 ("p1_") by mean rate ("abr") and at the quality
// levels 0, 4 and 9 ("q0" ...). The hashes live in golden_classes.txt; they
// are only rewritten when MP3_GOLDEN_REGEN=1 is set, never by an ordinary run.
const int32_t kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// A mean rate every MPEG version offers: 32 kbit/s per channel for MPEG-1,
// 24 for MPEG-2, 16 for MPEG-2.5.
int32_t class_bit_rate(int32_t rate, int channels) {
    const int32_t per_channel = rate >= 32000 ? 64000 : rate >= 16000 ? 32000 : 16000;
    return per_channel * channels;
}

// Profile 1's rate modes: vbr flag, quality level (-1: none) and name.
struct RateMode {
    uint16_t vbr;
    int quality;
    const char *name;
};
const RateMode kProfile0Modes[] = {{0, -1, "cbr"}, {1, -1, "vbr"}};
const RateMode kProfile1Modes[] = {{0, -1, "cbr"}, {1, -1, "abr"}, {1, 0, "q0"}, {1, 4, "q4"}, {1, 9, "q9"}};

std::vector<Case> class_cases() {
    std::vector<Case> v;
    static std::vector<std::string> names;  // keeps the name strings alive
    names.clear();
    for (int profile = 0; profile <= 1; profile++)
        for (int32_t rate : kRates)
            for (uint16_t ch = 1; ch <= 2; ch++) {
                const RateMode *modes = profile ? kProfile1Modes : kProfile0Modes;
                const size_t n_modes = profile ? std::size(kProfile1Modes) : std::size(kProfile0Modes);
                for (size_t m = 0; m < n_modes; m++)
                    for (Kind k : {Kind::Music, Kind::Attacks}) {
                        char b[64];
                        std::snprintf(b, sizeof b, "%s%s_%d_%s_%s", profile ? "p1_" : "",
                                      k == Kind::Music ? "music" : "attacks", rate, ch == 2 ? "stereo" : "mono",
                                      modes[m].name);
                        names.push_back(b);
                        // Bandwidth at 3/8 of the rate: below the Nyquist limit, so the
                        // low-pass path is coded too.
                        v.push_back({nullptr, rate, class_bit_rate(rate, ch), ch, (uint16_t)(ch == 2), modes[m].vbr,
                                     rate * 3 / 8, k, rate >= 32000 ? 12 : 20, 0, profile, modes[m].quality});
                    }
            }
    for (size_t i = 0; i < v.size(); i++) v[i].name = names[i].c_str();
    return v;
}

const char *classes_file() { return MP3_SOURCE_DIR "/tests/api/golden_classes.txt"; }

using Hashes = std::vector<std::pair<std::string, uint64_t>>;

Hashes read_class_hashes() {
    Hashes m;
    std::ifstream in(classes_file());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string name, hex;
        if (ls >> name >> hex) m.emplace_back(name, std::stoull(hex, nullptr, 16));
    }
    return m;
}

// Compares a test's hashes with the stored ones; with MP3_GOLDEN_REGEN=1 it
// writes them into the file instead, in place of the same names (new names
// at the end), keeping the other tests' lines.
void check_hashes(const Hashes &got) {
    Hashes stored = read_class_hashes();
    if (std::getenv("MP3_GOLDEN_REGEN") == nullptr) {
        const std::map<std::string, uint64_t> m(stored.begin(), stored.end());
        for (const auto &[name, h] : got) {
            auto it = m.find(name);
            ASSERT_NE(it, m.end()) << name << " has no stored hash (MP3_GOLDEN_REGEN=1 writes them)";
            EXPECT_EQ(h, it->second) << name << ": encoded bytes changed";
        }
        return;
    }
    for (const auto &g : got) {
        auto it = std::find_if(stored.begin(), stored.end(), [&](const auto &e) { return e.first == g.first; });
        if (it == stored.end())
            stored.push_back(g);
        else
            it->second = g.second;
    }
    std::ofstream f(classes_file());
    f << "# name fnv1a64 of the encoded bytes; rewritten by MP3_GOLDEN_REGEN=1 test_api "
         "--gtest_filter=Golden.*\n";
    for (const auto &[name, h] : stored) {
        char line[96];
        std::snprintf(line, sizeof line, "%s %016llx\n", name.c_str(), (unsigned long long)h);
        f << line;
    }
    ASSERT_TRUE(f.good()) << "could not write " << classes_file();
}

// The encoder's delay in samples per channel, decoder included.
int decode_delay(int32_t rate) { return rate >= 32000 ? 481 : 576 + 481; }

// SNR and level in dB of one decoded channel against the input, aligned by
// the delay, skipping the first `skip` samples while the encoder starts up.
struct Fidelity {
    double snr = 0, level = 0;
};
Fidelity channel_fidelity(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int lag, int skip) {
    double sig = 0, err = 0, dec = 0;
    for (size_t i = skip; i < in.size() && i + lag < out.size(); i++) {
        const double d = (double)in[i] - out[i + lag];
        sig += (double)in[i] * in[i];
        dec += (double)out[i + lag] * out[i + lag];
        err += d * d;
    }
    return {err == 0 ? 200 : 10 * std::log10(sig / err), dec == 0 ? -200 : 10 * std::log10(dec / sig)};
}

// The chord keeps more than 10 dB at these rates (12.0 dB the least seen),
// more than 20 dB at quality level 0 (26.4 seen) and more than 6 dB at level
// 9, the most noise allowed (8.0 seen); the noise bursts, coded to the
// masking threshold, more than 2.5 dB (3.0 seen). A silent decode scores
// 0 dB; a sample of lag on the bursts scores below 0. The level window
// catches a half-level decode (-6 dB), which the noise floor alone would not;
// coding to the threshold drops some of the bursts' energy (-2.1 dB the most
// seen).
void expect_fidelity(const char *name, Kind kind, int quality, const std::vector<int16_t> &in,
                     const std::vector<int16_t> &out, int lag, int skip, int ch) {
    const double floor = kind != Kind::Music ? 2.5 : quality == 0 ? 20.0 : quality == 9 ? 6.0 : 10.0;
    const Fidelity f = channel_fidelity(in, out, lag, skip);
    if (std::getenv("MP3_GOLDEN_PRINT")) std::printf("    %s ch%d snr %.1f level %.1f\n", name, ch, f.snr, f.level);
    EXPECT_GE(f.snr, floor) << name << " channel " << ch;
    EXPECT_GT(f.level, -3.5) << name << " channel " << ch << ": decoded level too low";
    EXPECT_LT(f.level, 2.0) << name << " channel " << ch << ": decoded level too high";
}

TEST(Golden, EveryConfigurationClassMatchesItsHashAndDecodes) {
    Hashes got;
    for (const Case &c : class_cases()) {
        const std::vector<uint8_t> s = encode(c);
        got.emplace_back(c.name, fnv1a64(s));
        const mp3test::Decoded d = mp3test::decode(s);
        ASSERT_TRUE(d.ok()) << c.name << ": " << d.report();
        const int per_frame = c.rate >= 32000 ? 1152 : 576;
        for (int ch = 0; ch < c.channels; ch++)
            expect_fidelity(c.name, c.kind, c.quality, synth(c.kind, c.rate, per_frame * c.frames, ch), d.channel(ch),
                            decode_delay(c.rate), 2 * per_frame, ch);
    }
    check_hashes(got);
}

// Complete files from the stream API with its defaults (profile 1), the Info
// or Xing frame written over its placeholder: decoded as a player reads them,
// delay and padding trimmed, they give back exactly as many samples as went
// in, in line with the input from the first sample on.
TEST(Golden, StreamFilesMatchTheirHashesAndDecodeGapless) {
    struct File {
        const char *name;
        int32_t rate, channels, vbr, bit_rate, quality;
    } files[] = {
        {"stream_44100_stereo_cbr", 44100, 2, MP3_STREAM_CBR, 0, 4},
        {"stream_22050_mono_abr", 22050, 1, MP3_STREAM_ABR, 40000, 4},
        {"stream_11025_stereo_q2", 11025, 2, MP3_STREAM_VBR, 0, 2},
    };
    Hashes got;
    for (const File &f : files) {
        mp3_stream_config cfg;
        mp3_stream_config_default(&cfg);
        cfg.sample_rate = f.rate;
        cfg.channels = f.channels;
        cfg.vbr = f.vbr;
        cfg.bit_rate = f.bit_rate;
        cfg.quality = f.quality;
        // 1.6 s, not a whole number of frames, fed in uneven pieces.
        const size_t n = (size_t)f.rate * 8 / 5 + 77;
        std::vector<std::vector<int16_t>> chan;
        std::vector<int16_t> pcm(n * f.channels);
        for (int ch = 0; ch < f.channels; ch++) {
            chan.push_back(synth(Kind::Music, f.rate, (int)n, ch));
            for (size_t i = 0; i < n; i++) pcm[i * f.channels + ch] = chan[ch][i];
        }
        mp3_stream *st = nullptr;
        ASSERT_EQ(mp3_stream_open(&st, &cfg), MP3_STREAM_OK) << f.name;
        std::vector<uint8_t> file(MP3_STREAM_INFO_FRAME_MAX), out(mp3_stream_max_output(st, 1000));
        size_t info = 0, w = 0;
        ASSERT_EQ(mp3_stream_info_frame(st, file.data(), file.size(), &info), MP3_STREAM_OK);
        file.resize(info);
        for (size_t at = 0, piece = 1; at < n; at += piece, piece = piece * 7 % 1000 + 1) {
            piece = std::min(piece, n - at);
            ASSERT_EQ(mp3_stream_encode(st, pcm.data() + at * f.channels, piece, out.data(), out.size(), &w),
                      MP3_STREAM_OK);
            file.insert(file.end(), out.begin(), out.begin() + w);
        }
        ASSERT_EQ(mp3_stream_finish(st, out.data(), out.size(), &w), MP3_STREAM_OK);
        file.insert(file.end(), out.begin(), out.begin() + w);
        ASSERT_EQ(mp3_stream_info_frame(st, file.data(), info, &w), MP3_STREAM_OK);
        mp3_stream_close(st);
        got.emplace_back(f.name, fnv1a64(file));
        const mp3test::Decoded d = mp3test::decode_gapless(file);
        ASSERT_TRUE(d.ok()) << f.name << ": " << d.report();
        ASSERT_EQ(d.samples_per_channel(), n) << f.name;
        for (int ch = 0; ch < f.channels; ch++)
            expect_fidelity(f.name, Kind::Music, f.quality, chan[ch], d.channel(ch), 0, 0, ch);
    }
    check_hashes(got);
}

}  // namespace
