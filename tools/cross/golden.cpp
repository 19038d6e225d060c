// Cross check driver: encodes the golden configuration classes (profile 0
// and 1), the fixed golden cases and a stream-API run, and prints one line
// "name fnv1a64" per stream. tools/cross/run.sh compares a target's lines
// with the host's, and the host's profile-0 classes with
// tests/api/golden_classes.txt. Builds for Linux and for a bare-metal board
// (MP3_BARE_METAL: output through semihosting, no heap: every buffer is
// static).
#include <stdint.h>
#include <string.h>

#include "golden_signal.h"
#include "mp3_enc.h"
#include "mp3_stream.h"

void out_text(const char *s);  // one line of output (board or host)
void mark_stack();             // the board notes where the library's frames start

namespace {

using golden::Kind;
using golden::Synth;

struct Hash {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(const uint8_t *b, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) h = (h ^ b[i]) * 0x100000001b3ull;
    }
};

void print_hash(const char *name, const Hash &h, int32_t bytes) {
    char line[96];
    size_t n = strlen(name);
    memcpy(line, name, n);
    line[n++] = ' ';
    for (int k = 15; k >= 0; k--) line[n++] = "0123456789abcdef"[(h.h >> (4 * k)) & 15];
    line[n++] = ' ';
    char digits[12];
    int d = 0;
    do digits[d++] = (char)('0' + bytes % 10), bytes /= 10;
    while (bytes > 0);
    while (d > 0) line[n++] = digits[--d];
    line[n] = 0;
    out_text(line);
}

struct Case {
    const char *name;
    int32_t rate, bit_rate;
    uint16_t channels, ms, vbr;
    int32_t bandwidth;
    Kind kind;
    int frames;
};

int16_t pcm[2 * 1152];
uint8_t out_buf[MP3_ENC_OUT_BUF_BYTES];

// Encodes through the frame API; returns false when a call fails.
bool encode(const Case &c, int profile, Hash *h, int32_t *bytes) {
    mark_stack();
    mp3_enc_context *ctx = nullptr;
    if (MP3_ENC_MemoryAlloc(&ctx) != 0) return false;
    mp3_enc_config cfg{c.rate, c.bit_rate, c.channels, c.ms, c.vbr, c.bandwidth};
    bool ok = MP3_ENC_Init(&cfg, ctx) == 0 && MP3_ENC_SetProfile(ctx, profile) == 0;
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, out_buf, &len);
    const int per_frame = c.rate >= 32000 ? 1152 : 576;
    Synth s0(c.kind, c.rate, 0), s1(c.kind, c.rate, 1);
    *bytes = 0;
    for (int f = 0; ok && f < c.frames; f++) {
        for (int i = 0; i < per_frame; i++) pcm[i] = s0.next();
        if (c.channels == 2)
            for (int i = 0; i < per_frame; i++) pcm[1152 + i] = s1.next();
        len = 0;
        ok = MP3_ENC_EncoderProcess(pcm, (int16_t)per_frame, ctx) == 0;
        h->add(out_buf, len);
        *bytes += (int32_t)len;
    }
    len = 0;
    MP3_ENC_ExitEncoder(ctx);
    h->add(out_buf, len);
    *bytes += (int32_t)len;
    MP3_ENC_MemoryFree(&ctx);
    return ok;
}

const Kind kKinds[2] = {Kind::Music, Kind::Attacks};
const int32_t kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// The classes of test_golden.cpp, in its order and with its names.
int run_classes(int profile) {
    int failed = 0;
    for (int32_t rate : kRates)
        for (uint16_t ch = 1; ch <= 2; ch++)
            for (uint16_t vbr = 0; vbr <= 1; vbr++)
                for (Kind k : kKinds) {
                    const int32_t per_channel = rate >= 32000 ? 64000 : rate >= 16000 ? 32000 : 16000;
                    char name[64] = "";
                    strcat(name, k == Kind::Music ? "music_" : "attacks_");
                    char r[8];
                    int n = 0;
                    for (int32_t v = rate; v > 0; v /= 10) r[n++] = (char)('0' + v % 10);
                    size_t at = strlen(name);
                    while (n > 0) name[at++] = r[--n];
                    name[at] = 0;
                    strcat(name, ch == 2 ? "_stereo" : "_mono");
                    strcat(name, vbr ? "_vbr" : "_cbr");
                    if (profile) strcat(name, "_p1");
                    const Case c{name, rate, per_channel * ch, ch, (uint16_t)(ch == 2), vbr, rate * 3 / 8, k,
                                 rate >= 32000 ? 12 : 20};
                    Hash h;
                    int32_t bytes = 0;
                    if (!encode(c, profile, &h, &bytes)) failed++;
                    print_hash(name, h, bytes);
                }
    return failed;
}

// The fixed cases of test_golden.cpp (their hashes sit in that test).
int run_cases() {
    static const Case cases[] = {
        {"music_44k_stereo_128k_cbr", 44100, 128000, 2, 1, 0, 16000, Kind::Music, 60},
        {"speech_22k_mono_vbr", 22050, 48000, 1, 0, 1, 8000, Kind::Speech, 60},
        {"music_8k_stereo_16k", 8000, 16000, 2, 1, 0, 4000, Kind::Music, 40},
        {"attacks_48k_stereo_160k", 48000, 160000, 2, 1, 0, 20000, Kind::Attacks, 50},
        {"speech_32k_stereo_lr_vbr", 32000, 96000, 2, 0, 1, 12000, Kind::Speech, 40},
    };
    int failed = 0;
    for (const Case &c : cases) {
        Hash h;
        int32_t bytes = 0;
        if (!encode(c, 0, &h, &bytes)) failed++;
        print_hash(c.name, h, bytes);
    }
    return failed;
}

// The stream API with its defaults (profile 1, joint stereo) on interleaved
// input in uneven chunks, CBR and VBR.
int run_stream(int32_t vbr, const char *name) {
    static int16_t inter[2 * 1000];
    static uint8_t out[16384];
    mp3_stream_config cfg;
    mp3_stream_config_default(&cfg);
    cfg.sample_rate = 44100;
    cfg.channels = 2;
    cfg.vbr = vbr;
    mark_stack();
    mp3_stream *s = nullptr;
    if (mp3_stream_open(&s, &cfg) != 0) return 1;
    Synth s0(Kind::Music, 44100, 0), s1(Kind::Music, 44100, 1);
    Hash h;
    int32_t bytes = 0;
    int failed = 0;
    const size_t chunks[4] = {1000, 1, 577, 333};
    for (int i = 0; i < 60; i++) {
        const size_t n = chunks[i % 4];
        for (size_t k = 0; k < n; k++) {
            inter[2 * k] = s0.next();
            inter[2 * k + 1] = s1.next();
        }
        size_t written = 0;
        if (mp3_stream_encode(s, inter, n, out, sizeof out, &written) != 0) failed = 1;
        h.add(out, (uint32_t)written);
        bytes += (int32_t)written;
    }
    size_t written = 0;
    if (mp3_stream_finish(s, out, sizeof out, &written) != 0) failed = 1;
    h.add(out, (uint32_t)written);
    bytes += (int32_t)written;
    mp3_stream_close(s);
    print_hash(name, h, bytes);
    return failed;
}

}  // namespace

// Number of failed calls (0 when every stream was produced).
int golden_main() {
    int failed = run_classes(0) + run_classes(1) + run_cases();
    failed += run_stream(MP3_STREAM_CBR, "stream_44100_stereo_cbr");
    failed += run_stream(MP3_STREAM_VBR, "stream_44100_stereo_vbr");
    out_text(failed ? "FAILED" : "done");
    return failed;
}

#if !defined(MP3_BARE_METAL)
#include <stdio.h>

void out_text(const char *s) { puts(s); }

void mark_stack() {}

int main() { return golden_main() ? 1 : 0; }
#endif
