// Cross check driver: encodes every stream of the golden test (the
// configuration classes in both profiles, the stream-API files, the fixed
// cases) and prints one line "name fnv1a64 bytes" per stream.
// tools/cross/run.sh compares a target's lines with the host's, and the
// host's with tests/api/golden_classes.txt and the hashes in
// tests/api/test_golden.cpp. Builds for Linux and for a bare-metal board
// (MP3_BARE_METAL: output through semihosting); every context and buffer
// is static, so no heap is used.
#include <stdint.h>
#include <string.h>

#include "golden_signal.h"
#include "mp3_enc.h"
#include "mp3_stream.h"

void out_text(const char *s);  // one line of output (board or host)
void mark_stack();             // the board notes where the library's frames start
void checkpoint(const char *label);  // the board reports the stack used since the last one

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
bool encode(const Case &c, int profile, int quality, Hash *h, int32_t *bytes) {
    mark_stack();
    alignas(MP3_ENC_MEMORY_ALIGN) static uint8_t block[80 * 1024];
    mp3_enc_context *ctx = nullptr;
    if (MP3_ENC_MemoryInit(block, sizeof block, &ctx) != 0) return false;
    mp3_enc_config cfg{c.rate, c.bit_rate, c.channels, c.ms, c.vbr, c.bandwidth};
    bool ok = MP3_ENC_Init(&cfg, ctx) == 0 && MP3_ENC_SetProfile(ctx, profile) == 0;
    if (ok && quality >= 0) ok = MP3_ENC_SetVbrQuality(ctx, quality) == 0;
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

struct RateMode {
    uint16_t vbr;
    int quality;
    const char *name;
};
const RateMode kModes0[2] = {{0, -1, "cbr"}, {1, -1, "vbr"}};
const RateMode kModes1[5] = {{0, -1, "cbr"}, {1, -1, "abr"}, {1, 0, "q0"}, {1, 4, "q4"}, {1, 9, "q9"}};

void append_number(char *s, int32_t v) {
    char r[12];
    int n = 0;
    do r[n++] = (char)('0' + v % 10), v /= 10;
    while (v > 0);
    size_t at = strlen(s);
    while (n > 0) s[at++] = r[--n];
    s[at] = 0;
}

// The configuration classes of test_golden.cpp, in its order and with its
// names.
int run_classes() {
    int failed = 0;
    for (int profile = 0; profile <= 1; profile++)
        for (int32_t rate : kRates)
            for (uint16_t ch = 1; ch <= 2; ch++) {
                const RateMode *modes = profile ? kModes1 : kModes0;
                const int n_modes = profile ? 5 : 2;
                for (int m = 0; m < n_modes; m++)
                    for (Kind k : kKinds) {
                        char name[64] = "";
                        strcat(name, profile ? "p1_" : "");
                        strcat(name, k == Kind::Music ? "music_" : "attacks_");
                        append_number(name, rate);
                        strcat(name, ch == 2 ? "_stereo_" : "_mono_");
                        strcat(name, modes[m].name);
                        const int32_t per_channel = rate >= 32000 ? 64000 : rate >= 16000 ? 32000 : 16000;
                        const Case c{name, rate, per_channel * ch, ch, (uint16_t)(ch == 2), modes[m].vbr,
                                     rate * 3 / 8, k, rate >= 32000 ? 12 : 20};
                        Hash h;
                        int32_t bytes = 0;
                        if (!encode(c, profile, modes[m].quality, &h, &bytes)) failed++;
                        print_hash(name, h, bytes);
                    }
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
        if (!encode(c, 0, -1, &h, &bytes)) failed++;
        print_hash(c.name, h, bytes);
    }
    return failed;
}

// The stream-API files of test_golden.cpp: 1.6 s (and 77 samples) fed in
// uneven pieces, the Info frame written over its placeholder at the end, so
// the whole file is kept to be hashed.
struct StreamFile {
    const char *name;
    int32_t rate, channels, vbr, bit_rate, quality;
};

uint8_t file_buf[96 * 1024];

int run_stream(const StreamFile &f) {
    static int16_t inter[2 * 1000];
    mp3_stream_config cfg;
    mp3_stream_config_default(&cfg);
    cfg.sample_rate = f.rate;
    cfg.channels = f.channels;
    cfg.vbr = f.vbr;
    cfg.bit_rate = f.bit_rate;
    cfg.quality = f.quality;
    mark_stack();
    // The stream in a static block, as a board without a heap keeps it.
    alignas(64) static uint8_t block[160 * 1024];
    mp3_stream *s = nullptr;
    if (mp3_stream_memory_size(&cfg) > sizeof block || mp3_stream_open_in(&s, block, sizeof block, &cfg) != 0) return 1;
    Synth s0(Kind::Music, f.rate, 0), s1(Kind::Music, f.rate, 1);
    const size_t n = (size_t)f.rate * 8 / 5 + 77, cap = sizeof file_buf;
    size_t info = 0, used = 0, w = 0;
    int failed = mp3_stream_info_frame(s, file_buf, cap, &info) != 0;
    used = info;
    for (size_t at = 0, piece = 1; !failed && at < n; at += piece, piece = piece * 7 % 1000 + 1) {
        if (piece > n - at) piece = n - at;
        for (size_t k = 0; k < piece; k++) {
            inter[f.channels * k] = s0.next();
            if (f.channels == 2) inter[2 * k + 1] = s1.next();
        }
        failed = mp3_stream_encode(s, inter, piece, file_buf + used, cap - used, &w) != 0;
        used += w;
    }
    if (!failed) failed = mp3_stream_finish(s, file_buf + used, cap - used, &w) != 0;
    used += w;
    if (!failed) failed = mp3_stream_info_frame(s, file_buf, info, &w) != 0;
    mp3_stream_close(s);
    Hash h;
    h.add(file_buf, (uint32_t)used);
    print_hash(f.name, h, (int32_t)used);
    return failed;
}

int run_streams() {
    static const StreamFile files[] = {
        {"stream_44100_stereo_cbr", 44100, 2, MP3_STREAM_CBR, 0, 4},
        {"stream_22050_mono_abr", 22050, 1, MP3_STREAM_ABR, 40000, 4},
        {"stream_11025_stereo_q2", 11025, 2, MP3_STREAM_VBR, 0, 2},
    };
    int failed = 0;
    for (const StreamFile &f : files) failed += run_stream(f);
    return failed;
}

}  // namespace

// Number of failed calls (0 when every stream was produced).
int golden_main() {
    int failed = run_classes() + run_cases();
    checkpoint("frame_api");
    failed += run_streams();
    checkpoint("stream_api");
    out_text(failed ? "FAILED" : "done");
    return failed;
}

#if !defined(MP3_BARE_METAL)
#include <stdio.h>

void out_text(const char *s) { puts(s); }

void mark_stack() {}

void checkpoint(const char *) {}

int main() { return golden_main() ? 1 : 0; }
#endif
