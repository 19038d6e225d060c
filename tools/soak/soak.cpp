// Long-run driver: encodes hours of generated audio of one configuration
// through the library and checks, frame by frame, what must hold however
// long a stream runs:
//  - every call is accepted, its output fits the buffer and is whole frames
//    of the configured kind;
//  - the frames chain: each frame's main data starts inside the reservoir
//    the earlier frames left, after the previous frame's main data, and ends
//    inside its own frame; the reservoir never exceeds what main_data_begin
//    can address (511 bytes MPEG-1, 255 MPEG-2/2.5), in the stream and in
//    the encoder's own count;
//  - a fixed rate keeps its bitrate index and its frame length (the header's
//    length, and over the whole run the nominal byte rate within one byte);
//  - a variable rate meets its mean within the tolerance over the whole run;
//  - the process's resident memory does not grow (sampled as it runs);
//  - every so often a stretch of the stream decodes with libmpg123 without
//    a message.
// Nothing is read from disk; the audio is synthesised from a seed.
//
//   mp3_soak --rate HZ --channels 1|2 --bitrate BPS [--vbr] [--seconds S]
//            [--seed N] [--tolerance PCT] [--decode-every FRAMES] [--kind K]
// (--kind 0..8: only tones, chords, sweep, noise, speech, clicks, silence,
// loud, quiet; for finding which material a fault follows.)
// Prints one summary line; exit status 0 when every check held.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/context.h"
#include "mp3_enc.h"
#include "support/decoder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kKbpsV1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr int kKbpsV2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    double uniform() { return next() / 2147483648.0; }                  // [0, 1)
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int pick(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    double gauss() {
        double a = uniform() + 1e-12, b = uniform();
        return std::sqrt(-2 * std::log(a)) * std::cos(2 * kPi * b);
    }
};

// Sine by table, phase in [0, 1).
struct SineTable {
    std::vector<float> t;
    SineTable() : t(4097) {
        for (int i = 0; i <= 4096; ++i) t[i] = static_cast<float>(std::sin(2 * kPi * i / 4096));
    }
    float operator()(double ph) const {
        double x = (ph - std::floor(ph)) * 4096;
        int i = static_cast<int>(x);
        float f = static_cast<float>(x - i);
        return t[i] + f * (t[i + 1] - t[i]);
    }
};
const SineTable sine;

// Varied audio in segments of 1 to 20 seconds: each segment has a kind,
// its parameters and a stereo relation, all drawn from the seed.
class Generator {
public:
    // only_kind >= 0: every segment of that kind.
    Generator(int rate, int channels, uint64_t seed, int only_kind = -1)
        : rate_(rate), channels_(channels), rng_{seed}, only_kind_(only_kind) {
        start();
    }

    // n samples per channel into ch[c][0..n).
    void fill(float *ch0, float *ch1, int n) {
        for (int i = 0; i < n; ++i) {
            if (left_ == 0) start();
            --left_;
            ++pos_;
            float a = mono_sample(0), b;
            switch (stereo_) {
                case 0: b = mono_sample(1); break;  // independent
                case 1: b = a; break;                // identical
                case 2: b = -a; break;               // anti-phase
                case 3: b = a * pan_; a *= 1 - pan_; break;
                default: b = 0; break;               // one channel silent
            }
            ch0[i] = a;
            if (channels_ == 2) ch1[i] = b;
        }
    }
    int kind_count(int k) const { return counts_[k]; }
    static constexpr int kKinds = 9;
    static const char *kind_name(int k) {
        static const char *const n[kKinds] = {"tones", "chords", "sweep", "noise", "speech",
                                              "clicks", "silence", "loud", "quiet"};
        return n[k];
    }

private:
    void start() {
        kind_ = rng_.pick(kKinds);
        if (only_kind_ >= 0) kind_ = only_kind_ % kKinds;
        counts_[kind_]++;
        left_ = static_cast<int64_t>(rng_.range(1, 20) * rate_);
        pos_ = 0;
        stereo_ = rng_.pick(5);
        pan_ = static_cast<float>(rng_.range(0.1, 0.9));
        gain_ = rng_.range(0.05, 0.9);
        for (int c = 0; c < 2; ++c) {
            for (int k = 0; k < 8; ++k) {
                freq_[c][k] = std::exp(rng_.range(std::log(40.0), std::log(rate_ * 0.45)));
                amp_[c][k] = rng_.range(0.1, 1.0) / (k + 1);
                ph_[c][k] = rng_.uniform();
            }
            lp_[c] = 0;
            lp2_[c] = 0;
            noise_color_[c] = rng_.range(0.0, 0.98);
        }
        partials_ = 1 + rng_.pick(8);
        note_len_ = static_cast<int64_t>(rng_.range(0.1, 1.0) * rate_);
        click_every_ = static_cast<int64_t>(rng_.range(0.02, 0.5) * rate_);
        sweep_rate_ = rng_.range(0.05, 2.0);
    }

    float mono_sample(int c) {
        const double t = static_cast<double>(pos_) / rate_;
        double v = 0;
        switch (kind_) {
            case 0:  // steady partials with vibrato
                for (int k = 0; k < partials_; ++k) {
                    ph_[c][k] += freq_[c][k] * (1 + 0.003 * sine(t * 5.5)) / rate_;
                    ph_[c][k] -= std::floor(ph_[c][k]);
                    v += amp_[c][k] * sine(ph_[c][k]);
                }
                v *= gain_ / 1.5;
                break;
            case 1: {  // notes of a chord with decaying envelopes, four harmonics each
                const int64_t note = pos_ / note_len_;
                const double env = std::exp(-4.0 * static_cast<double>(pos_ % note_len_) / note_len_);
                for (int k = 0; k < 2; ++k) {
                    const double f = 110.0 * std::pow(2.0, ((note * 5 + k * 4 + c * 7) % 36) / 12.0);
                    for (int h = 0; h < 4; ++h) {
                        double &ph = ph_[c][4 * k + h];
                        ph += f * (h + 1) / rate_;
                        ph -= std::floor(ph);
                        v += sine(ph) * env / ((h + 1) * (h + 1));
                    }
                }
                v = v * gain_ * 0.4 + 0.01 * rng_.gauss();
                break;
            }
            case 2: {  // logarithmic sweep back and forth over the band
                const double x = 0.5 - 0.5 * std::cos(2 * kPi * t * sweep_rate_ / 10);
                const double f = 30.0 * std::pow(rate_ * 0.48 / 30.0, x);
                ph_[c][0] += f / rate_;
                v = gain_ * sine(ph_[c][0]);
                break;
            }
            case 3: {  // coloured noise
                lp_[c] = noise_color_[c] * lp_[c] + (1 - noise_color_[c]) * rng_.gauss();
                v = gain_ * 0.5 * lp_[c] / std::sqrt((1 - noise_color_[c]) / (1 + noise_color_[c]) + 1e-9);
                break;
            }
            case 4: {  // pitched pulses through a moving resonance, in syllables
                const double pitch = 90 + 60 * c + 20 * sine(t * 0.7);
                ph_[c][0] += pitch / rate_;
                const double pulse = (ph_[c][0] - std::floor(ph_[c][0])) < 0.05 ? 1.0 : 0.0;
                const double fr = 500 + 1500 * (0.5 + 0.5 * sine(t * 2.3));
                const double r = 0.97, w = 2 * kPi * fr / rate_;
                const double y = pulse + 2 * r * std::cos(w) * lp_[c] - r * r * lp2_[c];
                lp2_[c] = lp_[c];
                lp_[c] = y;
                const double syl = std::max(0.0, static_cast<double>(sine(t * 3.0)));
                v = gain_ * 0.05 * y * syl + 0.002 * rng_.gauss();
                break;
            }
            case 5: {  // clicks and bursts over a quiet tone
                ph_[c][0] += freq_[c][0] / rate_;
                v = 0.05 * sine(ph_[c][0]);
                const int64_t since = pos_ % click_every_;
                if (since < 64) v += (since == 0 ? 0.95 : 0.6 * rng_.gauss() * std::exp(-since / 12.0));
                break;
            }
            case 6:  // digital silence
                v = 0;
                break;
            case 7: {  // full-scale material: clipped square or clipped noise
                ph_[c][0] += freq_[c][0] / rate_;
                v = (partials_ & 1) ? (sine(ph_[c][0]) >= 0 ? 1.0 : -1.0) : 3 * rng_.gauss();
                break;
            }
            default:  // near silence: a bit or two of noise
                v = (rng_.pick(3) - 1) / 32768.0;
                break;
        }
        return static_cast<float>(v);
    }

    int rate_, channels_;
    Rng rng_;
    int only_kind_ = -1;
    int kind_ = 0, stereo_ = 0, partials_ = 1;
    int64_t left_ = 0, pos_ = 0, note_len_ = 1, click_every_ = 1;
    float pan_ = 0.5f;
    double gain_ = 0.5, sweep_rate_ = 1;
    double freq_[2][8], amp_[2][8], ph_[2][8], lp_[2], lp2_[2], noise_color_[2];
    int counts_[kKinds] = {};
};

int16_t to_pcm(float x) {
    long v = std::lround(static_cast<double>(x) * 32767.0);
    return static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
}

// Resident memory that is not file-backed: the heap, stacks and anonymous
// mappings. (Code pages of the libraries count as resident once first run,
// which is a step whenever a new path runs, not growth.)
long rss_kib() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long size = 0, resident = 0, shared = 0;
    if (std::fscanf(f, "%ld %ld %ld", &size, &resident, &shared) != 3) resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : (resident - shared) * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Args {
    int rate = 44100, channels = 2, bit_rate = 128000;
    bool vbr = false;
    double seconds = 7200;
    uint64_t seed = 1;
    double tolerance = 5.0;  // percent, mean rate of a variable stream
    int64_t decode_every = -1;  // frames between decoded stretches; 0 never, -1 twenty per run
    int kind = -1;              // one kind of signal only (diagnosis), -1 all
};

bool parse(int argc, char **argv, Args *a) {
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        auto val = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mp3_soak: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (k == "--rate") a->rate = std::atoi(val("--rate"));
        else if (k == "--channels") a->channels = std::atoi(val("--channels"));
        else if (k == "--bitrate") a->bit_rate = std::atoi(val("--bitrate"));
        else if (k == "--vbr") a->vbr = true;
        else if (k == "--seconds") a->seconds = std::atof(val("--seconds"));
        else if (k == "--seed") a->seed = std::strtoull(val("--seed"), nullptr, 10);
        else if (k == "--tolerance") a->tolerance = std::atof(val("--tolerance"));
        else if (k == "--kind") a->kind = std::atoi(val("--kind"));
        else if (k == "--decode-every") a->decode_every = std::atoll(val("--decode-every"));
        else return false;
    }
    return true;
}

struct Checker {
    int version = 1, rate = 0, channels = 0, fixed_index = 0, ceiling = 511;
    // Main-data space: bytes of all frames after header and side information.
    int64_t space_end = 0;   // end of the space of the frames so far
    int64_t data_end = 0;    // end of the last frame's main data
    int64_t frames = 0, bytes = 0, bad = 0;
    int max_reservoir = 0;
    int64_t first_frame_bytes = -1;
    std::string first_error;

    void error(const std::string &e) {
        if (bad++ == 0) first_error = "frame " + std::to_string(frames) + ": " + e;
    }

    void frame(const uint8_t *p, size_t avail, size_t *used) {
        mp3test::FrameHeader h;
        if (!mp3test::parse_header(p, avail, &h)) {
            error("no valid header");
            *used = avail;
            return;
        }
        if (h.layer != 3 || h.version != version || h.sample_rate != rate || (h.mode == 3) != (channels == 1))
            error("header of another stream kind");
        if (fixed_index && h.bitrate_index != fixed_index) error("fixed-rate frame changed its bitrate index");
        if (fixed_index && first_frame_bytes >= 0 && h.frame_bytes != first_frame_bytes)
            error("fixed-rate frame changed its length");
        if (first_frame_bytes < 0) first_frame_bytes = h.frame_bytes;
        if (static_cast<size_t>(h.frame_bytes) > avail) {
            error("frame longer than the delivery");
            *used = avail;
            return;
        }
        mp3test::SideInfo si;
        if (!mp3test::parse_side_info(p, h, &si)) {
            error("side information does not parse");
        } else {
            const int64_t own = h.frame_bytes - 4 - si.side_bytes;
            const int64_t begin = space_end - si.main_data_begin;
            const int64_t end = begin + (si.main_data_bits + 7) / 8;
            if (si.main_data_begin > ceiling) error("main_data_begin beyond the ceiling");
            if (begin < data_end) error("main data overlaps the previous frame's");
            if (end > space_end + own) error("main data runs past its frame");
            data_end = std::max(data_end, end);
            space_end += own;
            max_reservoir = std::max(max_reservoir, si.main_data_begin);
        }
        ++frames;
        bytes += h.frame_bytes;
        *used = static_cast<size_t>(h.frame_bytes);
    }

    void delivery(const uint8_t *p, uint32_t len) {
        size_t at = 0;
        while (at < len) {
            size_t used = 0;
            frame(p + at, len - at, &used);
            at += used;
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    Args a;
    if (!parse(argc, argv, &a)) {
        std::fprintf(stderr,
                     "usage: mp3_soak --rate HZ --channels 1|2 --bitrate BPS [--vbr] [--seconds S] [--seed N] "
                     "[--tolerance PCT]\n");
        return 2;
    }
    const bool v1 = a.rate >= 32000;
    const int spf = v1 ? 1152 : 576;
    const int64_t total_frames = static_cast<int64_t>(a.seconds * a.rate / spf) + 1;

    mp3_enc_context *ctx = nullptr;
    if (MP3_ENC_MemoryAlloc(&ctx) != 0) return 1;
    mp3_enc_config cfg{a.rate, a.bit_rate, static_cast<uint16_t>(a.channels), 1, static_cast<uint16_t>(a.vbr),
                       a.rate / 2};
    if (MP3_ENC_Init(&cfg, ctx) != 0) {
        std::fprintf(stderr, "mp3_soak: configuration refused\n");
        return 1;
    }
    std::vector<uint8_t> out(MP3_ENC_OUT_BUF_BYTES);
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, out.data(), &len);

    Checker chk;
    chk.version = v1 ? 1 : a.rate >= 16000 ? 2 : 25;
    chk.rate = a.rate;
    chk.channels = a.channels;
    chk.ceiling = v1 ? 511 : 255;
    if (!a.vbr) {
        const int *t = v1 ? kKbpsV1 : kKbpsV2;
        chk.fixed_index = 14;
        for (int i = 1; i <= 14; ++i)
            if (a.bit_rate <= t[i] * 1000) {
                chk.fixed_index = i;
                break;
            }
    }

    Generator gen(a.rate, a.channels, a.seed, a.kind);
    std::vector<float> ch0(spf), ch1(spf);
    std::vector<int16_t> pcm(2304, 0);
    long rss_base = -1, rss_max = 0, rss_max_after_base = 0;
    const bool verbose = std::getenv("SOAK_VERBOSE") != nullptr;
    const int64_t rss_every = std::max<int64_t>(1, total_frames / 200);
    int max_reservoir_ctx = 0;
    uint32_t worst_repeats = 0;
    // A stretch of the stream kept for decoding now and then.
    std::vector<uint8_t> stretch;
    const int64_t decode_every = a.decode_every < 0   ? std::max<int64_t>(64, total_frames / 20)
                                 : a.decode_every == 0 ? total_frames + 100
                                                       : std::max<int64_t>(41, a.decode_every);
    int decode_errors = 0, decode_checks = 0;
    std::string decode_report;
    const auto t0 = std::chrono::steady_clock::now();

    for (int64_t f = 0; f < total_frames; ++f) {
        gen.fill(ch0.data(), ch1.data(), spf);
        for (int i = 0; i < spf; ++i) {
            pcm[i] = to_pcm(ch0[i]);
            if (a.channels == 2) pcm[1152 + i] = to_pcm(ch1[i]);
        }
        len = 0;
        const uint32_t rep0 = ctx->work.quant_frame_repeats;
        if (MP3_ENC_EncoderProcess(pcm.data(), static_cast<int16_t>(spf), ctx) != 0) chk.error("call refused");
        worst_repeats = std::max(worst_repeats, ctx->work.quant_frame_repeats - rep0);
        if (len > MP3_ENC_OUT_BUF_BYTES) {
            chk.error("out_len beyond the buffer");
            len = 0;
        }
        chk.delivery(out.data(), len);
        if (ctx->fs.reservoir_bits < 0 || ctx->fs.reservoir_bits > chk.ceiling * 8)
            chk.error("encoder's reservoir count beyond the ceiling");
        max_reservoir_ctx = std::max(max_reservoir_ctx, static_cast<int>(ctx->fs.reservoir_bits));

        // Now and then the last 40 frames are decoded on their own. Their
        // first frames may reach back into the reservoir of frames not in
        // the stretch, which libmpg123 reports; the rest must decode quietly.
        const int64_t phase = f % decode_every;
        if (phase >= decode_every - 40) stretch.insert(stretch.end(), out.begin(), out.begin() + len);
        if (phase == decode_every - 1 && !stretch.empty()) {
            const mp3test::Decoded d = mp3test::decode(stretch);
            ++decode_checks;
            for (const std::string &e : d.errors) {
                int n = -1;
                if (std::sscanf(e.c_str(), "frame %d:", &n) == 1 && n < 8) continue;
                if (decode_errors++ == 0) decode_report = e;
            }
            stretch.clear();
        }

        if (f % rss_every == 0) {
            const long r = rss_kib();
            // The baseline a quarter into the run, once everything has been
            // touched, the decoder included: libmpg123 and the C library
            // settle their own allocations over the first few stretches. A
            // leak shows as growth over the remaining three quarters.
            if (f >= total_frames / 4 && (decode_checks >= 3 || a.decode_every == 0) && rss_base < 0) rss_base = r;
            if (verbose && r != rss_max) {
                const struct mallinfo2 mi = mallinfo2();
                std::fprintf(stderr, "frame %lld: RSS %ld KiB, heap %zu KiB in use %zu KiB, mmapped %zu KiB\n",
                             static_cast<long long>(f), r, mi.arena / 1024, mi.uordblks / 1024, mi.hblkhd / 1024);
            }
            rss_max = std::max(rss_max, r);
            if (rss_base >= 0) rss_max_after_base = std::max(rss_max_after_base, r);
        }
    }
    MP3_ENC_ExitEncoder(ctx);
    if (len > MP3_ENC_OUT_BUF_BYTES) chk.error("out_len beyond the buffer at the end");
    else chk.delivery(out.data(), len);
    MP3_ENC_MemoryFree(&ctx);
    const long rss_end = rss_kib();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // Rates over the frames delivered (one fewer than the calls).
    const double audio_s = static_cast<double>(chk.frames) * spf / a.rate;
    const double kbps = chk.bytes * 8.0 / audio_s / 1000.0;
    bool ok = chk.bad == 0 && decode_errors == 0;
    std::string verdict;
    double dev = 0;
    if (a.vbr) {
        dev = 100.0 * (kbps * 1000.0 - a.bit_rate) / a.bit_rate;
        if (std::fabs(dev) > a.tolerance) {
            ok = false;
            verdict += " mean rate off by more than the tolerance;";
        }
    } else {
        // A fixed rate: every frame has the length of the first (checked
        // per frame), so the mean is the nominal rate but for the padding
        // the index always or never takes.
        const int *t = v1 ? kKbpsV1 : kKbpsV2;
        dev = 100.0 * (kbps - t[chk.fixed_index]) / t[chk.fixed_index];
    }
    // Allow a few pages of slack for the C library's own buffers (the
    // decoding of stretches allocates and frees).
    const long growth = rss_base < 0 ? 0 : std::max(rss_end, rss_max_after_base) - rss_base;
    if (rss_base < 0 || growth > 256) {
        ok = false;
        verdict += " resident memory grew;";
    }
    if (chk.bad) verdict += " " + std::to_string(chk.bad) + " frame faults, first: " + chk.first_error + ";";
    if (decode_errors) verdict += " decode: " + decode_report + ";";

    std::printf("%s %5d Hz %s %s %3d kbit/s: %.0f s audio, %lld frames in %.0f s (%.0fx), mean %.2f kbit/s "
                "(%+.2f%%), main_data_begin max %d B, reservoir max %d bits, worst frame repeats %u, "
                "%d stretches decoded, anonymous RSS %ld -> %ld KiB (max %ld): %s%s\n",
                ok ? "PASS" : "FAIL", a.rate, a.channels == 1 ? "mono  " : "stereo", a.vbr ? "VBR" : "CBR",
                a.bit_rate / 1000, audio_s, static_cast<long long>(chk.frames), secs, audio_s / secs, kbps, dev,
                chk.max_reservoir, max_reservoir_ctx, worst_repeats, decode_checks, rss_base, rss_end, rss_max,
                ok ? "ok" : "FAILED:", verdict.c_str());
    return ok ? 0 : 1;
}
