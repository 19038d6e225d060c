// Encoded bytes of a few fixed inputs against stored hashes. Speed work on the
// kernels must leave the output byte-identical; when a change is meant to
// alter the output, run with MP3_GOLDEN_PRINT=1 to get the new hashes and
// update them together with the change that explains them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mp3_enc.h"
#include "support/decoder.h"

namespace {

uint64_t fnv1a64(const std::vector<uint8_t> &b) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t v : b) h = (h ^ v) * 0x100000001b3ull;
    return h;
}

// Integer-only signal synthesis, so that the inputs are the same on every
// compiler and libm.

// Parabolic sine of a 32-bit phase, amplitude 32768.
int32_t psin(uint32_t phase) {
    int32_t p = (int32_t)(phase >> 16);
    int32_t half = p & 0x7FFF;
    int32_t v = (int32_t)(((int64_t)half * (32768 - half)) >> 13);
    return (p & 0x8000) ? -v : v;
}

struct Lcg {
    uint32_t s;
    int32_t next() {  // uniform in [-32768, 32767]
        s = s * 1664525u + 1013904223u;
        return (int32_t)(s >> 16) - 32768;
    }
};

enum class Kind { Music, Speech, Attacks };

// One channel of `kind`, `n` samples at `rate`. Music: a chord changing every
// half second, four partials per note with a decaying envelope, a little
// noise. Speech: a pitched buzz under a slowly moving formant-like gain, in
// syllables with pauses. Attacks: sparse clicks and noise bursts with sharp
// onsets over a quiet tone, so that short blocks are chosen.
std::vector<int16_t> synth(Kind kind, int32_t rate, int n, int ch) {
    static const uint32_t notes[8] = {220, 262, 330, 392, 440, 523, 659, 784};  // Hz
    std::vector<int16_t> out(n);
    Lcg rng{0x1234u + 977u * (uint32_t)ch};
    uint32_t ph[4][4] = {};
    uint32_t vib = 0;
    const uint32_t half_sec = (uint32_t)rate / 2;
    for (int i = 0; i < n; i++) {
        int64_t v = 0;
        uint32_t seg = (uint32_t)i / half_sec, pos = (uint32_t)i % half_sec;
        if (kind == Kind::Music) {
            // Envelope: fast attack, linear decay over the segment (Q15).
            int64_t env = pos < 256 ? pos * 128 : 32768 - (int64_t)pos * 24576 / half_sec;
            for (int k = 0; k < 3; k++) {
                uint32_t f = notes[(seg * 3 + k * (2 + ch)) % 8];
                for (int h = 0; h < 4; h++) {
                    ph[k][h] += (uint32_t)(((uint64_t)f * (h + 1) << 32) / (uint32_t)rate);
                    v += (int64_t)psin(ph[k][h]) * 2600 / ((h + 1) * (h + 1)) >> 15;
                }
            }
            v = v * env >> 15;
            v += rng.next() / 96;
        } else if (kind == Kind::Speech) {
            uint32_t pitch = 110 + 20 * ch + (psin(vib) >> 11);  // 94..146 Hz
            vib += (uint32_t)((3ull << 32) / (uint32_t)rate);
            ph[0][0] += (uint32_t)(((uint64_t)pitch << 32) / (uint32_t)rate);
            // Buzz: a sawtooth from the phase, shaped by a moving "formant" gain.
            int64_t saw = (int32_t)(ph[0][0] >> 17) - 16384;
            ph[1][0] += (uint32_t)(((uint64_t)(700 + (seg % 3) * 400) << 32) / (uint32_t)rate);
            int64_t formant = psin(ph[1][0]);
            int64_t syl = (pos < half_sec * 3 / 4) ? psin((uint32_t)((uint64_t)pos * (0x80000000ull / (half_sec * 3 / 4)))) : 0;
            v = ((saw * 3 + (saw * formant >> 15)) * syl >> 16) / 2;
            v += rng.next() / 256;
        } else {
            ph[0][0] += (uint32_t)(((uint64_t)300 << 32) / (uint32_t)rate);
            v = psin(ph[0][0]) / 40;
            uint32_t period = (uint32_t)rate / 5;  // five events a second
            uint32_t t = ((uint32_t)i + (uint32_t)ch * 37) % period;
            if (t < (uint32_t)rate / 100) {  // a 10 ms burst decaying from full level
                int64_t env = 32768 - (int64_t)t * 32768 / ((uint32_t)rate / 100);
                v += (int64_t)rng.next() * env >> 15;
            } else {
                v += rng.next() / 512;
            }
        }
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        out[i] = (int16_t)v;
    }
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
};

std::vector<uint8_t> encode(const Case &c) {
    mp3_enc_context *ctx = nullptr;
    EXPECT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config cfg{c.rate, c.bit_rate, c.channels, c.ms, c.vbr, c.bandwidth};
    EXPECT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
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

}  // namespace
