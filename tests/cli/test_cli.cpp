// mp3enc end to end: generated inputs in several containers and sample
// formats, read back by ffprobe, ffmpeg, mpg123 and libmpg123; the bad-input
// table; pipes; parallel jobs.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/decoder.h"

namespace {

using namespace cli;

constexpr double kPi = 3.14159265358979323846;

// The test signal, a function of time so that it can be sampled at any rate:
// two tones per channel, a slow sweep and smooth clicks (band-limited well
// below 8 kHz, so that resampled and original agree).
double signal_at(double t, int ch) {
    double f1 = ch ? 440.0 : 330.0, f2 = ch ? 1250.0 : 990.0;
    double v = 0.25 * std::sin(2 * kPi * f1 * t) + 0.12 * std::sin(2 * kPi * f2 * t + 0.3);
    v += 0.08 * std::sin(2 * kPi * (200 * t + 400 * t * t));  // 200 Hz rising 800 Hz/s
    double c = std::fmod(t, 0.37) - 0.1;
    v += 0.3 * std::exp(-c * c / (2 * 0.0004 * 0.0004)) * std::cos(2 * kPi * 3000 * c);
    return v;
}

enum class Fmt { U8, S16, S24, S32, F32, S16Ext };

struct Audio {
    int rate = 44100, channels = 2;
    std::vector<double> x;  // interleaved, full scale 1.0, as stored (quantized)
    size_t frames() const { return x.size() / static_cast<size_t>(channels); }
};

Audio make_audio(int rate, int channels, double seconds, Fmt fmt) {
    Audio a;
    a.rate = rate;
    a.channels = channels;
    size_t n = static_cast<size_t>(seconds * rate);
    a.x.resize(n * static_cast<size_t>(channels));
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            double v = signal_at(static_cast<double>(i) / rate, c);
            // What the file holds after quantization to its sample format.
            switch (fmt) {
                case Fmt::U8: v = std::lround(v * 128) / 128.0; break;
                case Fmt::S16: case Fmt::S16Ext: v = std::lround(v * 32768) / 32768.0; break;
                case Fmt::S24: v = std::lround(v * 8388608) / 8388608.0; break;
                case Fmt::S32: v = std::lround(v * 2147483648.0) / 2147483648.0; break;
                case Fmt::F32: v = static_cast<float>(v); break;
            }
            a.x[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
        }
    return a;
}

void put16(std::vector<uint8_t> *b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t> *b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void chunk(std::vector<uint8_t> *b, const char *id, const std::vector<uint8_t> &body) {
    b->insert(b->end(), id, id + 4);
    put32(b, static_cast<uint32_t>(body.size()));
    b->insert(b->end(), body.begin(), body.end());
    if (body.size() & 1) b->push_back(0);
}

enum class Order { Canonical, ListFirst, DataFirst };

std::vector<uint8_t> wav_bytes(const Audio &a, Fmt fmt, Order order = Order::Canonical) {
    int bits = fmt == Fmt::U8 ? 8 : fmt == Fmt::S24 ? 24 : (fmt == Fmt::S32 || fmt == Fmt::F32) ? 32 : 16;
    int bps = bits / 8;
    std::vector<uint8_t> data;
    for (double v : a.x) {
        if (fmt == Fmt::U8) {
            data.push_back(static_cast<uint8_t>(std::max(0L, std::min(255L, std::lround(v * 128) + 128))));
        } else if (fmt == Fmt::F32) {
            float f = static_cast<float>(v);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            put32(&data, u);
        } else {
            double scale = std::ldexp(1.0, bits - 1);
            int64_t s = std::max<int64_t>(-static_cast<int64_t>(scale), std::min<int64_t>(static_cast<int64_t>(scale) - 1, std::llround(v * scale)));
            for (int k = 0; k < bps; ++k) data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(s) >> (8 * k)));
        }
    }
    std::vector<uint8_t> fmtc;
    bool ext = fmt == Fmt::S16Ext;
    put16(&fmtc, ext ? 0xFFFE : fmt == Fmt::F32 ? 3 : 1);
    put16(&fmtc, static_cast<uint32_t>(a.channels));
    put32(&fmtc, static_cast<uint32_t>(a.rate));
    put32(&fmtc, static_cast<uint32_t>(a.rate * a.channels * bps));
    put16(&fmtc, static_cast<uint32_t>(a.channels * bps));
    put16(&fmtc, static_cast<uint32_t>(bits));
    if (ext) {
        put16(&fmtc, 22);
        put16(&fmtc, static_cast<uint32_t>(bits));
        put32(&fmtc, a.channels == 1 ? 0x4 : 0x3);
        // KSDATAFORMAT_SUBTYPE_PCM
        const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        fmtc.insert(fmtc.end(), guid, guid + 16);
    }
    std::vector<uint8_t> list = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 5, 0, 0, 0, 't', 'e', 's', 't', 0, 0};
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    if (order == Order::ListFirst) chunk(&body, "LIST", list);
    if (order == Order::DataFirst) {
        chunk(&body, "data", data);
        chunk(&body, "LIST", list);
        chunk(&body, "fmt ", fmtc);
    } else {
        chunk(&body, "fmt ", fmtc);
        chunk(&body, "data", data);
    }
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    put32(&file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Decoded audio, as libmpg123 gives it.

// Signal-to-noise ratio in dB of decoded[first + k] against ref[k], k in
// [from, to) frames of ref, all channels; ref at full scale 1.0.
double snr_db(const Pcm &d, size_t first, const std::vector<double> &ref, int channels, size_t from, size_t to) {
    double sig = 0, err = 0;
    for (size_t k = from; k < to; ++k)
        for (int c = 0; c < channels; ++c) {
            double r = ref[k * static_cast<size_t>(channels) + static_cast<size_t>(c)] * 32768.0;
            size_t j = (first + k) * static_cast<size_t>(channels) + static_cast<size_t>(c);
            double v = j < d.s.size() ? d.s[j] : 0.0;
            sig += r * r;
            err += (v - r) * (v - r);
        }
    return 10 * std::log10(sig / std::max(err, 1e-9));
}

std::string probe(const std::string &file, const std::string &entries) {
    return sh("ffprobe -v error -show_entries " + entries + " -of default=nw=1 " + q(file)).out;
}
double probe_number(const std::string &file, const std::string &entry, const std::string &key) {
    std::string s = probe(file, entry);
    size_t at = s.find(key + "=");
    return at == std::string::npos ? -1 : std::atof(s.c_str() + at + key.size() + 1);
}

// The MPEG frames of a file: after the ID3v2 tag.
std::vector<uint8_t> mpeg_part(const std::vector<uint8_t> &f) {
    if (f.size() >= 10 && std::memcmp(f.data(), "ID3", 3) == 0) {
        size_t n = (f[6] & 127u) << 21 | (f[7] & 127u) << 14 | (f[8] & 127u) << 7 | (f[9] & 127u);
        return std::vector<uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(10 + n), f.end());
    }
    return f;
}

int spf_of(int rate) { return rate >= 32000 ? 1152 : 576; }

// Everything a listener or a player relies on, for one encoded file whose
// input (after resampling, if any) is ref.
void check_stream(const std::string &mp3, const Audio &ref, bool vbr, double min_snr) {
    SCOPED_TRACE(mp3);
    const int spf = spf_of(ref.rate);
    const double seconds = static_cast<double>(ref.frames()) / ref.rate;
    // ffprobe: rate, channels, and the stream's duration from the Info
    // frame's count: the input plus the decoded delay and the padding of the
    // last frame (ffmpeg does not trim them: it reads them only from tags
    // that carry certain other encoders' names).
    EXPECT_EQ(probe_number(mp3, "stream=sample_rate", "sample_rate"), ref.rate);
    EXPECT_EQ(probe_number(mp3, "stream=channels", "channels"), ref.channels);
    const double delay = 529 + 1152;
    double dur = probe_number(mp3, "format=duration", "duration");
    EXPECT_GE(dur, seconds + (delay - 1) / ref.rate);
    EXPECT_LT(dur, seconds + (delay + spf) / ref.rate);
    // ffmpeg and mpg123 decode without a word.
    Result ff = sh("ffmpeg -nostdin -v error -i " + q(mp3) + " -f null -");
    EXPECT_EQ(ff.code, 0);
    EXPECT_EQ(ff.err, "");
    Result mp = sh("mpg123 -q -t " + q(mp3));
    EXPECT_EQ(mp.code, 0);
    EXPECT_EQ(mp.err, "");
    // The frames chain and their main data stays inside the reservoir.
    std::vector<uint8_t> frames = mpeg_part(slurp(mp3));
    mp3test::StreamWalk w = mp3test::walk_stream(frames);
    EXPECT_TRUE(w.ok()) << w.report();
    // CBR: every audio frame (after the Info frame) at the one index.
    if (!vbr) {
        for (size_t i = 2; i < w.frames.size(); ++i) ASSERT_EQ(w.frames[i].bitrate_index, w.frames[1].bitrate_index);
    }
    // Every frame, the Info frame included, carries the same constant header
    // fields; checkers take a frame that differs for junk.
    ASSERT_GE(w.frames.size(), 2u);
    for (size_t i = 0; i < w.frames.size(); ++i) {
        const mp3test::FrameHeader &a = w.frames[i], &b = w.frames[1];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.version_id, b.version_id);
        EXPECT_EQ(a.sampling_frequency, b.sampling_frequency);
        EXPECT_EQ(a.protection, b.protection);
        EXPECT_EQ(a.private_bit, b.private_bit);
        EXPECT_EQ(a.mode, b.mode);
        EXPECT_EQ(a.copyright, b.copyright);
        EXPECT_EQ(a.original, b.original);
        EXPECT_EQ(a.emphasis, b.emphasis);
    }
    // Gapless decoding gives back exactly the input samples, aligned, the
    // last second included.
    Pcm g = decode_file(mp3, true);
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_EQ(g.rate, ref.rate);
    ASSERT_EQ(g.channels, ref.channels);
    EXPECT_EQ(g.frames(), ref.frames());
    const size_t n = ref.frames(), sec = static_cast<size_t>(ref.rate);
    double all = snr_db(g, 0, ref.x, ref.channels, 0, n);
    double last = snr_db(g, 0, ref.x, ref.channels, n > sec ? n - sec : 0, n);
    double shifted = snr_db(g, 1, ref.x, ref.channels, 0, n - 1);
    EXPECT_GT(all, min_snr);
    EXPECT_GT(last, min_snr);
    std::printf("[ snr      ] %s: %.1f dB, last second %.1f dB, one sample off %.1f dB\n",
                mp3.substr(mp3.rfind('/') + 1).c_str(), all, last, shifted);
    EXPECT_GT(all, shifted + 3) << "decoded audio is not aligned with the input";
    // Without trimming (what ffmpeg decodes), the stream still holds every
    // input sample: the frames cover the delay plus the input.
    Pcm raw = decode_file(mp3, false);
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_GE(raw.frames(), n + 529);
    EXPECT_LT(raw.frames(), n + 529 + 1152 + static_cast<size_t>(spf));
}

struct Case {
    const char *name;
    const char *container;  // wav, aiff, flac
    Fmt fmt;
    Order order;
    int rate, channels;
    const char *options;
    int enc_rate;           // rate of the stream
    bool vbr;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, DecodersReadBackTheInput) {
    const Case &c = GetParam();
    const double seconds = 3.3;
    Audio src = make_audio(c.rate, c.channels, seconds, c.fmt);
    std::string base = path(std::string("e2e_") + c.name);
    std::string wav = base + ".wav", in = base + "." + c.container, mp3 = base + ".mp3";
    spit(wav, wav_bytes(src, c.fmt, c.order));
    if (std::string(c.container) == "aiff") {
        ASSERT_EQ(sh("ffmpeg -nostdin -v error -y -i " + q(wav) + " -c:a pcm_s16be " + q(in)).code, 0);
    }
    if (std::string(c.container) == "flac") {
        ASSERT_EQ(sh("ffmpeg -nostdin -v error -y -i " + q(wav) + (c.fmt == Fmt::S24 ? " -sample_fmt s32" : "") +
                     " -c:a flac " + q(in)).code, 0);
    }
    Result r = sh(kMp3enc + " " + c.options + " --title 'Tést title' --artist Someone --year 2024 --track 2/7 " + q(in) +
               " " + q(mp3));
    ASSERT_EQ(r.code, 0) << r.err;
    // On a non-terminal standard error: the summary line alone.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(" -> "), std::string::npos) << r.err;
    // The reference: what the encoder should have seen at its own rate.
    Audio ref = c.enc_rate == c.rate ? src : make_audio(c.enc_rate, c.channels, seconds, Fmt::F32);
    if (std::string(c.options).find("-m m") != std::string::npos && c.channels == 2) {
        Audio m;
        m.rate = ref.rate;
        m.channels = 1;
        for (size_t i = 0; i < ref.frames(); ++i) m.x.push_back((ref.x[2 * i] + ref.x[2 * i + 1]) / 2);
        ref = m;
    }
    check_stream(mp3, ref, c.vbr, 10.0);
    std::string tags = probe(mp3, "format_tags");
    EXPECT_NE(tags.find("title=Tést title"), std::string::npos) << tags;
    EXPECT_NE(tags.find("artist=Someone"), std::string::npos) << tags;
    EXPECT_NE(tags.find("date=2024"), std::string::npos) << tags;
    EXPECT_NE(tags.find("track=2/7"), std::string::npos) << tags;
}

const Case kCases[] = {
    {"wav16_44k", "wav", Fmt::S16, Order::Canonical, 44100, 2, "", 44100, false},
    {"wav8_22k_mono", "wav", Fmt::U8, Order::Canonical, 22050, 1, "", 22050, false},
    {"wav24_48k_ext_order", "wav", Fmt::S24, Order::DataFirst, 48000, 2, "-b 192", 48000, false},
    {"wavext16_list_first", "wav", Fmt::S16Ext, Order::ListFirst, 32000, 2, "-m s", 32000, false},
    {"wavfloat_44k_vbr", "wav", Fmt::F32, Order::Canonical, 44100, 2, "--vbr", 44100, true},
    {"wav32_11k_abr", "wav", Fmt::S32, Order::Canonical, 11025, 2, "--abr 40", 11025, true},
    {"wav16_44k_v2", "wav", Fmt::S16, Order::Canonical, 44100, 2, "-V 2", 44100, true},
    {"wav16_22k_mono_v5", "wav", Fmt::S16, Order::Canonical, 22050, 1, "-V5", 22050, true},
    // A mean below the smallest MPEG-1 frame: coded at half the rate.
    {"wav16_44k_mono_abr24", "wav", Fmt::S16, Order::Canonical, 44100, 1, "--abr 24", 22050, true},
    {"aiff16_24k", "aiff", Fmt::S16, Order::Canonical, 24000, 2, "-b 96", 24000, false},
    {"flac24_96k", "flac", Fmt::S24, Order::Canonical, 96000, 2, "", 48000, false},
    {"flac16_8k_mono", "flac", Fmt::S16, Order::Canonical, 8000, 1, "", 8000, false},
    {"wav16_16k_downmix", "wav", Fmt::S16, Order::Canonical, 16000, 2, "-m m", 16000, false},
};

INSTANTIATE_TEST_SUITE_P(Inputs, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// A short pulse at a known position must come back at that position.
std::vector<double> pulses(size_t n, const std::vector<size_t> &at) {
    std::vector<double> x(n, 0.0);
    for (size_t p : at)
        for (int k = -40; k <= 40; ++k) {
            size_t i = p + static_cast<size_t>(k);
            if (i < n) x[i] += 0.6 * std::exp(-k * k / 60.0) * std::cos(0.3 * k);
        }
    return x;
}

size_t peak_index(const Pcm &d, size_t from, size_t to) {
    size_t best = from;
    for (size_t i = from; i < to && i < d.frames(); ++i)
        if (std::abs(d.s[i * static_cast<size_t>(d.channels)]) > std::abs(d.s[best * static_cast<size_t>(d.channels)])) best = i;
    return best;
}

TEST(Mp3enc, PulsesAtBothEndsComeBackInPlace) {
    // At each version: pulses just after the start and just before the end
    // of the input. Gapless decoding puts them at their input positions;
    // untrimmed decoding at the recorded delay plus 529.
    for (int rate : {44100, 22050, 8000}) {
        SCOPED_TRACE(rate);
        const size_t n = static_cast<size_t>(rate) * 2 + 77;
        Audio a;
        a.rate = rate;
        a.channels = 1;
        a.x = pulses(n, {60, n / 2, n - 60});
        std::string wav = path("pulse" + std::to_string(rate) + ".wav"), mp3 = path("pulse" + std::to_string(rate) + ".mp3");
        spit(wav, wav_bytes(a, Fmt::S16));
        ASSERT_EQ(sh(kMp3enc + " -b 64 --lowpass 0 " + wav + " " + mp3).code, 0);
        Pcm g = decode_file(mp3, true);
        ASSERT_EQ(g.frames(), n);
        EXPECT_EQ(peak_index(g, 0, 200), 60u);
        EXPECT_EQ(peak_index(g, n / 2 - 100, n / 2 + 100), n / 2);
        EXPECT_EQ(peak_index(g, n - 200, n), n - 60);
        Pcm raw = decode_file(mp3, false);
        size_t d = peak_index(raw, 0, 3000) - 60;
        EXPECT_EQ(peak_index(raw, d + n - 200, d + n), d + n - 60);
        EXPECT_EQ(d, 529u + 1152u);  // two granules after the decoder delay
        // Exactly as many frames as it takes to cover the input: one fewer
        // would cut the last samples.
        const size_t spf = static_cast<size_t>(spf_of(rate));
        EXPECT_GE(raw.frames(), d + n);
        EXPECT_LT(raw.frames(), d + n + spf);
        std::printf("[ delay    ] %d Hz: first input sample decoded at %zu (recorded encoder delay %zu)\n", rate, d,
                    d - 529);
    }
}

// 16-bit files are read as integers, not through the float path: both must
// give the same stream.
TEST(Mp3enc, SixteenBitAndFloatInputsGiveTheSameBytes) {
    for (int channels = 1; channels <= 2; ++channels) {
        Audio a = make_audio(channels == 2 ? 44100 : 22050, channels, 1.5, Fmt::S16);
        std::string w16 = path("same16.wav"), wf = path("samef.wav"), m16 = path("same16.mp3"), mf = path("samef.mp3");
        spit(w16, wav_bytes(a, Fmt::S16));
        spit(wf, wav_bytes(a, Fmt::F32));
        ASSERT_EQ(sh(kMp3enc + " -q " + w16 + " " + m16).code, 0);
        ASSERT_EQ(sh(kMp3enc + " -q " + wf + " " + mf).code, 0);
        EXPECT_TRUE(slurp(m16) == slurp(mf)) << channels << " channels";
    }
}

TEST(Mp3enc, EmptyAndOneSampleInputs) {
    // Valid streams that decode to exactly nothing or one sample, and that
    // ffmpeg still recognises.
    for (int rate : {44100, 22050, 8000})
        for (size_t n : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(n) + " samples");
            Audio a;
            a.rate = rate;
            a.x.assign(2 * n, 0.25);
            std::string wav = path("tiny.wav"), mp3 = path("tiny.mp3");
            spit(wav, wav_bytes(a, Fmt::S16));
            ASSERT_EQ(sh(kMp3enc + " " + wav + " " + mp3).code, 0);
            Pcm g = decode_file(mp3, true);
            EXPECT_TRUE(g.ok) << g.error;
            EXPECT_EQ(g.frames(), n);
            Result ff = sh("ffmpeg -nostdin -v error -i " + mp3 + " -f null -");
            EXPECT_EQ(ff.code, 0);
            EXPECT_EQ(ff.err, "");
        }
}

TEST(Mp3enc, BadInputTable) {
    // One line naming the file, the exit code of an input error, nothing left.
    auto wav = [](int channels, int bits, int64_t claimed, size_t keep, bool pcm = true) {
        Audio a = make_audio(44100, channels > 0 && channels < 16 ? channels : 1, 0.1, Fmt::S16);
        std::vector<uint8_t> b = wav_bytes(a, Fmt::S16);
        auto set16 = [&](size_t off, int v) { b[off] = static_cast<uint8_t>(v); b[off + 1] = static_cast<uint8_t>(v >> 8); };
        set16(22, channels);
        set16(34, bits);
        if (!pcm) set16(20, 1);
        if (claimed >= 0)
            for (int k = 0; k < 4; ++k) b[40 + k] = static_cast<uint8_t>(static_cast<uint64_t>(claimed) >> (8 * k));
        if (keep) b.resize(keep);
        return b;
    };
    std::string text = "This is a text file, not audio.\nSecond line.\n";
    struct Bad { const char *name; std::vector<uint8_t> bytes; const char *reason; };
    const std::vector<Bad> cases = {
        {"empty", {}, "empty file"},
        {"text", std::vector<uint8_t>(text.begin(), text.end()), "not a WAV"},
        {"truncated_header", wav(2, 16, -1, 30), "truncated header"},
        {"zero_channels", wav(0, 16, -1, 0), "0 channels"},
        {"zero_bits", wav(2, 0, -1, 0), "0 bits per sample"},
        {"nine_channels", wav(9, 16, -1, 0), "9 channels"},
    };
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.name);
        std::string in = path(std::string("bad_") + b.name + ".wav"), out = path(std::string("bad_") + b.name + ".mp3");
        spit(in, b.bytes);
        Result r = sh(kMp3enc + " " + in + " " + out);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("mp3enc: " + in + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(b.reason), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
    // Nine channels are fine when asked to downmix.
    std::string nine = path("bad_nine_channels.wav"), out = path("nine_mono.mp3");
    Result r = sh(kMp3enc + " --mono " + nine + " " + out);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(probe_number(out, "stream=channels", "channels"), 1);
    // A missing input file, an unwritable output.
    r = sh(kMp3enc + " " + path("no_such.wav") + " " + path("x.mp3"));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
    Audio a = make_audio(44100, 2, 0.5, Fmt::S16);
    std::string good = path("good.wav");
    spit(good, wav_bytes(a, Fmt::S16));
    r = sh(kMp3enc + " " + good + " /nonexistent-dir/out.mp3");
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "mp3enc: /nonexistent-dir/out.mp3: cannot create: No such file or directory\n");
    // A write that fails half-way (a full device) removes what was written.
    if (exists("/dev/full")) {
        r = sh(kMp3enc + " " + good + " - > /dev/full");
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(r.err.find("write failed"), std::string::npos) << r.err;
    }
}

TEST(Mp3enc, InterruptedEncodeLeavesNothing) {
    // Ten minutes, coded at 48 kHz: far more than any build encodes in half a
    // second.
    std::string wav = path("long.wav"), mp3 = path("long.mp3");
    Audio ten = make_audio(8000, 1, 10.0, Fmt::S16), a = ten;
    for (int i = 1; i < 60; ++i) a.x.insert(a.x.end(), ten.x.begin(), ten.x.end());
    spit(wav, wav_bytes(a, Fmt::S16));
    Result r = sh("timeout --preserve-status -s INT 0.5 " + kMp3enc + " --resample 48000 " + wav + " " + mp3);
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_EQ(r.err, "mp3enc: " + wav + ": interrupted\n");
    EXPECT_FALSE(exists(mp3));
}

// The words of the usual VBR ladder choose the same streams as their levels;
// -q N is taken as effort, -q alone still as quiet.
TEST(Mp3enc, QualityOptionsAndTheirSpellings) {
    std::string wav = path("spell.wav");
    spit(wav, wav_bytes(make_audio(44100, 2, 1.0, Fmt::S16), Fmt::S16));
    auto bytes = [&](const std::string &opts) {
        std::string mp3 = path("spell.mp3");
        Result r = sh(kMp3enc + " " + opts + " " + wav + " " + mp3);
        EXPECT_EQ(r.code, 0) << opts << ": " << r.err;
        // The summary line, unless quiet (--quiet, or -q without a digit).
        const bool quiet = opts.find("--quiet") != std::string::npos || opts == "-q -V 2";
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), quiet ? 0 : 1) << opts << ": " << r.err;
        std::vector<uint8_t> b = slurp(mp3);
        std::remove(mp3.c_str());
        return b;
    };
    const std::vector<uint8_t> v2 = bytes("-V 2"), v4 = bytes("-V 4"), v0 = bytes("-V 0");
    EXPECT_NE(v2, v4);
    EXPECT_EQ(bytes("-V2"), v2);
    EXPECT_EQ(bytes("--preset standard"), v2);
    EXPECT_EQ(bytes("--vbr"), v4);
    EXPECT_EQ(bytes("-v"), v4);
    EXPECT_EQ(bytes("--preset medium"), v4);
    EXPECT_EQ(bytes("--preset extreme"), v0);
    EXPECT_EQ(bytes("--preset insane"), bytes("-b 320"));
    EXPECT_EQ(bytes("-q 2 -V 2"), v2);
    EXPECT_EQ(bytes("-q2 --quiet -V 2"), v2);
    EXPECT_EQ(bytes("-q -V 2"), v2);
}

// The Xing frame of a VBR stream: frame and byte counts of what follows it,
// and a seek table whose entry i is the position of the frame at i % of the
// frames, in 1/256 of the byte count. Worked out here from the frames the
// stream walk finds. Loud and silent halves make the frame sizes differ.
TEST(Mp3enc, VbrInfoFrameCountsAndSeekTable) {
    Audio a = make_audio(44100, 2, 6.0, Fmt::S16);
    for (size_t i = 0; i < a.frames(); ++i)
        if (static_cast<int>(static_cast<double>(i) / a.rate) % 2 == 1) a.x[2 * i] = a.x[2 * i + 1] = 0;
    std::string wav = path("xing.wav");
    spit(wav, wav_bytes(a, Fmt::S16));
    for (const char *opts : {"-V 0", "--abr 96"}) {
        SCOPED_TRACE(opts);
        std::string mp3 = path("xing.mp3");
        ASSERT_EQ(sh(kMp3enc + " " + opts + " " + wav + " " + mp3).code, 0);
        std::vector<uint8_t> m = mpeg_part(slurp(mp3));
        mp3test::StreamWalk w = mp3test::walk_stream(m);
        ASSERT_TRUE(w.ok()) << w.report();
        ASSERT_GT(w.frames.size(), 100u);
        int smallest = 15, largest = 0;
        for (size_t i = 1; i < w.frames.size(); ++i) {
            smallest = std::min(smallest, w.frames[i].bitrate_index);
            largest = std::max(largest, w.frames[i].bitrate_index);
        }
        EXPECT_LT(smallest, largest) << "the frames do not vary";
        // MPEG-1 stereo: the tag follows 4 header and 32 side-information bytes.
        const uint8_t *t = m.data() + 36;
        ASSERT_EQ(std::memcmp(t, "Xing", 4), 0);
        auto be32 = [](const uint8_t *p) {
            return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
        };
        ASSERT_EQ(be32(t + 4) & 7u, 7u) << "frames, bytes and seek table present";
        EXPECT_EQ(be32(t + 8), w.frames.size() - 1);
        const uint32_t total = be32(t + 12);
        EXPECT_EQ(total, w.total_bytes);
        const size_t n = w.frames.size() - 1;
        for (int i = 0; i < 100; ++i) {
            const size_t k = n * static_cast<size_t>(i) / 100;
            const uint64_t at = w.frames[1 + k].offset;
            EXPECT_EQ(t[16 + i], static_cast<uint8_t>(std::min<uint64_t>(255, at * 256 / total))) << "entry " << i;
        }
        // The method nibble of the extension: 3 quality VBR, 2 mean-rate VBR.
        const uint8_t *ext = t + 16 + 100 + 4;
        EXPECT_EQ(ext[9] & 15, std::string(opts) == "-V 0" ? 3 : 2);
        std::remove(mp3.c_str());
    }
}

TEST(Mp3enc, UsageErrors) {
    std::string good = path("usage.wav");
    spit(good, wav_bytes(make_audio(22050, 1, 0.2, Fmt::S16), Fmt::S16));
    const char *bad[] = {"", "--no-such-option x.wav", "-b 100 " /* not a rate */,
                         "-m x ", "--abr 200 " /* above the MPEG-2 range */, "--year 24 ", "--year 2024-13-45 ",
                         "--year 2023-02-29 " /* not a leap year */, "--track x ", "--resample 96000 ", "--profile 2 ",
                         "--title \"$(printf '\\377')\" " /* not UTF-8 */,
                         "--artist \"$(printf 'a\\303')\" " /* a sequence cut short */,
                         "-V 10 ", "-V -1 ", "-V x ", "-V ", "--preset fast ", "-q 10 ", "--profile 0 -V 2 ",
                         "-V 2 -b 192 -B 128 ", "--vbr --abr 128 ", "--vbr -V 2 ", "-B 128 ", "--threads 0 "};
    for (const char *args : bad) {
        SCOPED_TRACE(args);
        std::string cmd = kMp3enc + " " + args;
        if (std::string(args).find(".wav") == std::string::npos && args[0]) cmd += good + " " + path("usage.mp3");
        Result r = sh(cmd);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists(path("usage.mp3")));
    }
    // A quality level outside the scale says which levels there are.
    Result v10 = sh(kMp3enc + " -V 10 " + good + " " + path("usage.mp3"));
    EXPECT_NE(v10.err.find("0 (best) to 9"), std::string::npos) << v10.err;
    Result h = sh(kMp3enc + " --help");
    EXPECT_EQ(h.code, 0);
    EXPECT_NE(h.out.find("--demo"), std::string::npos);
    Result v = sh(kMp3enc + " --version");
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out.rfind("mp3enc ", 0), 0u);
}

TEST(Mp3enc, StandardInputAndOutput) {
    Audio a = make_audio(44100, 2, 2.5, Fmt::S16);
    std::string wav = path("pipe.wav");
    spit(wav, wav_bytes(a, Fmt::S16));
    // Pipe in, pipe out: the Info frame is written up front from the input
    // length, so players still see the duration and gapless decoding works.
    std::string piped = path("pipe_out.mp3");
    Result r = sh("cat " + wav + " | " + kMp3enc + " - - | cat > " + piped);
    ASSERT_EQ(r.code, 0) << r.err;
    check_stream(piped, a, false, 10.0);
    // Output redirected to a file is rewritten in place at the end, and
    // equals the file written by name.
    std::string redirected = path("pipe_redirect.mp3"), named = path("pipe_named.mp3");
    ASSERT_EQ(sh(kMp3enc + " - - < " + wav + " > " + redirected).code, 0);
    ASSERT_EQ(sh(kMp3enc + " " + wav + " " + named).code, 0);
    EXPECT_EQ(slurp(redirected), slurp(named));
    // A WAV stream of unknown length, as ffmpeg writes it to a pipe.
    std::string streamed = path("pipe_ffmpeg.mp3");
    r = sh("ffmpeg -nostdin -v error -i " + wav + " -f wav - | " + kMp3enc + " - " + streamed);
    ASSERT_EQ(r.code, 0) << r.err;
    check_stream(streamed, a, false, 10.0);
}

TEST(Mp3enc, ParallelJobsMatchOneAtATime) {
    std::vector<std::string> inputs;
    const int rates[] = {44100, 22050, 48000, 11025, 32000, 16000};
    for (int i = 0; i < 6; ++i) {
        std::string in = path("par" + std::to_string(i) + ".wav");
        spit(in, wav_bytes(make_audio(rates[i], 1 + i % 2, 1.5 + 0.1 * i, Fmt::S16), Fmt::S16));
        inputs.push_back(in);
    }
    std::string list;
    for (const std::string &s : inputs) list += " " + s;
    ASSERT_EQ(sh(kMp3enc + " --vbr -j 6 -o " + path("par_many") + list).code, 0);
    ASSERT_EQ(sh(kMp3enc + " --vbr -j 1 -o " + path("par_one") + list).code, 0);
    for (int i = 0; i < 6; ++i) {
        std::string name = "/par" + std::to_string(i) + ".mp3";
        std::vector<uint8_t> a = slurp(path("par_many") + name), b = slurp(path("par_one") + name);
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b) << name;
    }
    // One bad input among good ones: the others are still encoded, the exit
    // code reports the failure.
    std::string bad = path("par_bad.wav");
    spit(bad, {'R', 'I', 'F', 'F'});
    Result r = sh(kMp3enc + " -o " + path("par_mixed") + " " + inputs[0] + " " + bad);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(exists(path("par_mixed/par0.mp3")));
    EXPECT_FALSE(exists(path("par_mixed/par_bad.mp3")));
}

// One input: the analysis thread (on by default) and the lanes of the
// loudness and the decoded peak leave the bytes, tag included, alone; also
// on a pipe, where both are measured in a first pass.
TEST(Mp3enc, ThreadsGiveTheBytesOfOne) {
    std::string in = path("thr.wav");
    spit(in, wav_bytes(make_audio(44100, 2, 3.0, Fmt::S16), Fmt::S16));
    struct Case {
        const char *threads, *rest;
    };
    for (const Case c : {Case{"", ""}, Case{"--threads 4 ", ""}, Case{"--threads 3 ", ""},
                         Case{"--threads 2 ", "-V 2 "}, Case{"--threads 4 ", "-m m "}}) {
        SCOPED_TRACE(std::string(c.threads) + c.rest);
        for (const bool pipe : {false, true}) {
            const std::string to = pipe ? " - > " : " ";
            const std::string args = std::string(" --quiet ") + c.rest;
            ASSERT_EQ(sh(kMp3enc + args + "--threads 1 " + in + to + path("thr_ref.mp3")).code, 0);
            ASSERT_EQ(sh(kMp3enc + args + c.threads + in + to + path("thrn.mp3")).code, 0);
            EXPECT_EQ(slurp(path("thrn.mp3")), slurp(path("thr_ref.mp3"))) << (pipe ? "pipe" : "file");
        }
    }
    // Chained tracks: each track's gain and peak are read at its end.
    std::string in2 = path("thr2.wav");
    spit(in2, wav_bytes(make_audio(44100, 2, 1.5, Fmt::S16), Fmt::S16));
    for (const char *t : {"1", "4"})
        ASSERT_EQ(sh(kMp3enc + " --quiet --nogap --threads " + t + " -o " + path(std::string("thr_gap") + t) + " " +
                     in + " " + in2).code, 0);
    for (const char *f : {"/thr.mp3", "/thr2.mp3"}) {
        ASSERT_FALSE(slurp(path("thr_gap1") + f).empty()) << f;
        EXPECT_EQ(slurp(path("thr_gap4") + f), slurp(path("thr_gap1") + f)) << f;
    }
}

TEST(Mp3enc, TerminalGetsProgressAndSummary) {
    if (sh("command -v script").code != 0) GTEST_SKIP() << "no script(1) for a terminal";
    std::string wav = path("tty.wav"), mp3 = path("tty.mp3");
    spit(wav, wav_bytes(make_audio(96000, 2, 1.0, Fmt::S16), Fmt::S16));
    Result r = sh("script -qec " + q(kMp3enc + " " + wav + " " + mp3) + " /dev/null");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("resampling 96000 Hz to 48000 Hz"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" frames, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("real time"), std::string::npos) << r.out;
    Result quiet = sh("script -qec " + q(kMp3enc + " -q " + wav + " " + mp3) + " /dev/null");
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "");
}

TEST(Mp3enc, DemoPiece) {
    std::string mp3 = path("demo.mp3"), wav = path("demo.wav");
    Result r = sh(kMp3enc + " --demo " + mp3);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("demo -> " + mp3), std::string::npos) << r.err;
    ASSERT_EQ(sh(kMp3enc + " --write-demo " + wav).code, 0);
    std::vector<uint8_t> w = slurp(wav);
    ASSERT_GT(w.size(), 44u);
    Audio a;
    a.rate = 44100;
    a.channels = 2;
    for (size_t i = 44; i + 1 < w.size(); i += 2)
        a.x.push_back(static_cast<int16_t>(w[i] | w[i + 1] << 8) / 32768.0);
    check_stream(mp3, a, false, 8.0);  // drums and clicks code worse than tones
}

}  // namespace

namespace {

// The option spellings of a list of entries: every word that starts with a
// dash in each entry's first column.
std::set<std::string> spellings(const std::vector<std::string> &entries) {
    std::set<std::string> names;
    for (const std::string &e : entries) {
        std::istringstream words(e);
        std::string w;
        while (words >> w)
            if (w.size() > 1 && w[0] == '-') names.insert(w.back() == ',' ? w.substr(0, w.size() - 1) : w);
    }
    return names;
}

}  // namespace

TEST(Mp3enc, ManualPageListsTheOptionsOfHelp) {
    // --help: the lines that start with "  -", up to two spaces.
    Result h = sh(kMp3enc + " --help");
    ASSERT_EQ(h.code, 0);
    std::vector<std::string> help, man;
    std::istringstream hl(h.out);
    for (std::string line; std::getline(hl, line);)
        if (line.rfind("  -", 0) == 0) help.push_back(line.substr(2, line.find("  ", 2) - 2));
    // The page: the line after each .TP, without font changes and escapes.
    std::ifstream page(std::string(MP3_SOURCE_DIR) + "/tools/mp3enc/mp3enc.1");
    ASSERT_TRUE(page.good());
    bool after_tp = false;
    for (std::string line; std::getline(page, line);) {
        if (after_tp) {
            std::string plain;
            for (size_t i = 0; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'f') {
                    i += 2;  // \fB, \fI, \fR
                } else if (line[i] == '\\') {
                    continue;  // \- is a dash
                } else {
                    plain += line[i];
                }
            }
            man.push_back(plain);
        }
        after_tp = line == ".TP";
    }
    EXPECT_GT(help.size(), 30u);
    EXPECT_EQ(spellings(help), spellings(man));
}
