// The encoder fed an arbitrary configuration (valid and invalid), profile
// and rate mode (CBR, VBR by mean rate or by quality at any level) and
// arbitrary PCM: raw bytes from the input or signals synthesised from a few
// input bytes (silence, full-scale squares and steps, DC, alternating
// extremes, clipped noise, tones, clicks), with wrong sample counts mixed in.
//
// Every call's output is checked as it is delivered: it fits the buffer
// (which is exactly MP3_ENC_OUT_BUF_BYTES long, so a store beyond it is an
// address-sanitizer report), it is a whole number of valid Layer III frames
// of the configured version, rate and channel mode (and, for a fixed rate,
// bitrate index), and the frames are the ones the stream needs. At the end
// the whole stream must chain and libmpg123 must decode it without any
// error or warning, one full frame of samples per frame.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mp3_enc.h"
#include "support/decoder.h"

namespace {

constexpr int32_t kRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int32_t kKbpsV1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int32_t kKbpsV2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int kMaxFrames = 24;

[[noreturn]] void fail(const char *why) {
    std::fprintf(stderr, "fuzz_encoder: %s\n", why);
    std::abort();
}

bool is_rate(int32_t r) {
    for (int32_t k : kRates)
        if (k == r) return true;
    return false;
}

// Parabolic sine of a 32-bit phase, amplitude 32767.
int32_t psin(uint32_t phase) {
    int32_t p = static_cast<int32_t>(phase >> 16);
    int32_t half = p & 0x7FFF;
    int32_t v = static_cast<int32_t>((static_cast<int64_t>(half) * (32768 - half)) >> 13);
    if (v > 32767) v = 32767;
    return (p & 0x8000) ? -v : v;
}

// One channel's samples of one frame.
void synth(FuzzedDataProvider &in, int16_t *dst, int n, uint32_t *state) {
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    switch (kind % 10) {
        case 0: {  // raw bytes, zero where the input runs out
            std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(2 * static_cast<size_t>(n));
            raw.resize(2 * static_cast<size_t>(n), 0);
            std::memcpy(dst, raw.data(), raw.size());
            break;
        }
        case 1:
            std::memset(dst, 0, sizeof(int16_t) * n);
            break;
        case 2: {  // full-scale square
            const int half = 1 + in.ConsumeIntegral<uint8_t>();
            for (int i = 0; i < n; ++i) dst[i] = ((i / half) & 1) ? -32768 : 32767;
            break;
        }
        case 3: {  // DC
            const int16_t v = in.ConsumeIntegral<int16_t>();
            for (int i = 0; i < n; ++i) dst[i] = v;
            break;
        }
        case 4:  // alternating extremes
            for (int i = 0; i < n; ++i) dst[i] = (i & 1) ? -32768 : 32767;
            break;
        case 5: {  // noise with a gain, clipped
            const int gain = 1 + in.ConsumeIntegral<uint8_t>() % 16;
            for (int i = 0; i < n; ++i) {
                *state = *state * 1664525u + 1013904223u;
                int32_t v = (static_cast<int32_t>(*state >> 16) - 32768) * gain;
                dst[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
            }
            break;
        }
        case 6: {  // tone, amplitude and frequency from the input
            const uint32_t inc = in.ConsumeIntegral<uint32_t>();
            const int shift = in.ConsumeIntegral<uint8_t>() % 16;
            for (int i = 0; i < n; ++i) {
                *state += inc;
                dst[i] = static_cast<int16_t>(psin(*state) >> shift);
            }
            break;
        }
        case 7: {  // a click in silence
            std::memset(dst, 0, sizeof(int16_t) * n);
            dst[in.ConsumeIntegralInRange<int>(0, n - 1)] = in.ConsumeBool() ? 32767 : -32768;
            break;
        }
        case 8: {  // silence, then a full-scale step
            const int at = in.ConsumeIntegralInRange<int>(0, n - 1);
            const int16_t v = in.ConsumeBool() ? 32767 : -32768;
            for (int i = 0; i < n; ++i) dst[i] = i < at ? 0 : v;
            break;
        }
        default: {  // the previous frame's end repeated
            const int16_t v = in.ConsumeIntegral<int16_t>();
            for (int i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(v >> (i % 16));
            break;
        }
    }
}

struct Expect {
    int version;  // 1, 2, 25
    int32_t rate;
    int channels;
    int fixed_index;  // bitrate index of a fixed rate, 0 for a variable one
};

// Checks one call's output: whole valid frames of the stream's kind.
int check_delivery(const uint8_t *buf, uint32_t len, const Expect &e) {
    int frames = 0;
    size_t at = 0;
    while (at < len) {
        mp3test::FrameHeader h;
        if (!mp3test::parse_header(buf + at, len - at, &h)) fail("delivery does not start with a valid header");
        if (h.layer != 3 || h.protection != 1) fail("not Layer III without CRC");
        if (h.version != e.version || h.sample_rate != e.rate) fail("wrong version or rate");
        if ((h.mode == 3) != (e.channels == 1)) fail("wrong channel mode");
        if (e.channels == 2 && h.mode != 0 && h.mode != 1) fail("stereo stream neither stereo nor joint");
        if (e.fixed_index != 0 && h.bitrate_index != e.fixed_index) fail("fixed-rate frame changed its bitrate");
        if (h.frame_bytes <= 0 || at + static_cast<size_t>(h.frame_bytes) > len)
            fail("frame length does not match its header");
        at += h.frame_bytes;
        ++frames;
    }
    return frames;
}

int fixed_index(int32_t bit_rate, int version) {
    const int32_t *t = version == 1 ? kKbpsV1 : kKbpsV2;
    for (int i = 1; i <= 14; ++i)
        if (bit_rate <= t[i] * 1000) return i;
    return 14;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);

    // Configuration: mostly valid values, sometimes anything at all.
    mp3_enc_config cfg;
    std::memset(&cfg, 0, sizeof cfg);
    const uint8_t sel = in.ConsumeIntegral<uint8_t>();
    cfg.sample_rate = (sel & 0xF) < 9 ? kRates[sel & 0xF] : in.ConsumeIntegral<int32_t>();
    const int version = cfg.sample_rate >= 32000 ? 1 : cfg.sample_rate >= 16000 ? 2 : 25;
    const uint8_t rsel = in.ConsumeIntegral<uint8_t>();
    if (rsel < 160) {
        cfg.bit_rate = 1000 * (version == 1 ? kKbpsV1 : kKbpsV2)[1 + rsel % 14];
    } else if (rsel < 224) {
        cfg.bit_rate = in.ConsumeIntegralInRange<int32_t>(1, 400000);
    } else {
        cfg.bit_rate = in.ConsumeIntegral<int32_t>();
    }
    const uint8_t csel = in.ConsumeIntegral<uint8_t>();
    cfg.channels = csel < 250 ? static_cast<uint16_t>(1 + (csel & 1)) : in.ConsumeIntegral<uint16_t>();
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    cfg.ms_enabled = static_cast<uint16_t>((flags & 1) ? (flags >> 4) + 1 : 0);
    cfg.vbr = static_cast<uint16_t>((flags & 2) ? 1 + (flags >> 5) : 0);
    cfg.bandwidth = (flags & 4) ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(0, 24000);
    const int nframes = in.ConsumeIntegralInRange<int>(0, kMaxFrames);

    static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
    if (verbose)
        std::fprintf(stderr, "rate %d bit_rate %d channels %u ms %u vbr %u bandwidth %d frames %d\n",
                     cfg.sample_rate, cfg.bit_rate, cfg.channels, cfg.ms_enabled, cfg.vbr, cfg.bandwidth, nframes);

    mp3_enc_context *ctx = nullptr;
    if (MP3_ENC_MemoryAlloc(&ctx) != 0 || ctx == nullptr) fail("allocation failed");
    const int init = MP3_ENC_Init(&cfg, ctx);
    const bool valid = is_rate(cfg.sample_rate) && (cfg.channels == 1 || cfg.channels == 2) && cfg.bit_rate > 0;
    if (init == 0 && !valid) fail("Init accepted an invalid configuration");
    if (init != 0 && valid && cfg.bit_rate <= 320000) fail("Init refused a valid configuration");

    // The output buffer is exactly as large as the interface asks for.
    auto out = std::make_unique<uint8_t[]>(MP3_ENC_OUT_BUF_BYTES);
    uint32_t out_len = 0xDEADBEEF;
    MP3_ENC_SetOutput(ctx, out.get(), &out_len);
    auto pcm = std::make_unique<int16_t[]>(2304);
    std::memset(pcm.get(), 0, 2304 * sizeof(int16_t));

    if (init != 0) {
        if (MP3_ENC_EncoderProcess(pcm.get(), 1152, ctx) != 2) fail("an unusable context encoded");
        MP3_ENC_ExitEncoder(ctx);
        if (out_len != 0xDEADBEEF) fail("an unusable context delivered");
        MP3_ENC_MemoryFree(&ctx);
        return 0;
    }

    // Profile, and VBR by quality at a level: mostly valid choices, each
    // checked against what the calls promise.
    const uint8_t psel = in.ConsumeIntegral<uint8_t>();
    const int profile = psel < 248 ? (psel & 1) : in.ConsumeIntegral<int8_t>();
    const int set_profile = MP3_ENC_SetProfile(ctx, profile);
    if (set_profile != (profile == 0 || profile == 1 ? 0 : 1)) fail("SetProfile result");
    const bool p1 = set_profile == 0 && profile == 1;
    if (psel & 2) {
        const int level = (psel & 4) ? (psel >> 3) % 10 : in.ConsumeIntegral<int8_t>();
        const int want = level < 0 || level > 9 ? 1 : cfg.vbr == 0 || !p1 ? 3 : 0;
        if (MP3_ENC_SetVbrQuality(ctx, level) != want) fail("SetVbrQuality result");
    }
    if (verbose) std::fprintf(stderr, "profile %d (%d) psel %u\n", profile, set_profile, psel);

    const int spf = version == 1 ? 1152 : 576;
    const Expect e{version, cfg.sample_rate, cfg.channels, cfg.vbr ? 0 : fixed_index(cfg.bit_rate, version)};
    std::vector<uint8_t> stream;
    int accepted = 0, delivered = 0;
    bool first_accepted = false;
    uint32_t state = 0x9E3779B9u;
    static const bool dumping = std::getenv("FUZZ_DUMP") != nullptr;
    std::vector<int16_t> pcm_log;
    for (int f = 0; f < nframes; ++f) {
        for (int c = 0; c < cfg.channels; ++c) synth(in, pcm.get() + 1152 * c, spf, &state);
        int16_t ns = static_cast<int16_t>(spf);
        if (in.ConsumeIntegral<uint8_t>() >= 248) ns = in.ConsumeIntegral<int16_t>();
        out_len = 0xDEADBEEF;
        if (dumping) pcm_log.insert(pcm_log.end(), pcm.get(), pcm.get() + 2304);
        const int r = MP3_ENC_EncoderProcess(pcm.get(), ns, ctx);
        if (f == 0) first_accepted = ns == spf;
        if (ns != spf) {
            if (r != 1) fail("a wrong sample count was not refused");
            continue;
        }
        if (r != 0) fail("a frame was refused");
        ++accepted;
        if (out_len > MP3_ENC_OUT_BUF_BYTES) fail("out_len exceeds the buffer");
        delivered += check_delivery(out.get(), out_len, e);
        stream.insert(stream.end(), out.get(), out.get() + out_len);
    }
    out_len = 0xDEADBEEF;
    MP3_ENC_ExitEncoder(ctx);
    if (out_len > MP3_ENC_OUT_BUF_BYTES) fail("out_len exceeds the buffer at the end");
    delivered += check_delivery(out.get(), out_len, e);
    stream.insert(stream.end(), out.get(), out.get() + out_len);
    MP3_ENC_MemoryFree(&ctx);
    // For triage: FUZZ_DUMP=<prefix> writes <prefix>.mp3 (the stream) and
    // <prefix>.pcm (every call's 2304 input samples, planar, as given).
    if (const char *dump = std::getenv("FUZZ_DUMP")) {
        if (FILE *f = std::fopen((std::string(dump) + ".mp3").c_str(), "wb")) {
            std::fwrite(stream.data(), 1, stream.size(), f);
            std::fclose(f);
        }
        if (FILE *f = std::fopen((std::string(dump) + ".pcm").c_str(), "wb")) {
            std::fwrite(pcm_log.data(), sizeof(int16_t), pcm_log.size(), f);
            std::fclose(f);
        }
    }

    // The very first call (counted even when refused) only fills the
    // history; every later accepted call codes one frame, the last of them
    // delivered by ExitEncoder.
    if (delivered != accepted - (first_accepted ? 1 : 0)) fail("frame count differs from the calls accepted");
    if (stream.empty()) return 0;
    const mp3test::StreamWalk w = mp3test::walk_stream(stream);
    if (!w.ok()) {
        std::fprintf(stderr, "%s\n", w.report().c_str());
        fail("the stream does not chain");
    }
    // libmpg123 accepts a first frame only once it has seen the header of
    // the next one.
    if (delivered < 2) return 0;
    const mp3test::Decoded d = mp3test::decode(stream);
    if (!d.ok()) {
        std::fprintf(stderr, "%s\n", d.report().c_str());
        fail("libmpg123 reports errors");
    }
    if (d.frames.size() != static_cast<size_t>(delivered) ||
        d.samples_per_channel() != static_cast<size_t>(delivered) * spf)
        fail("decoded length differs");
    return 0;
}
