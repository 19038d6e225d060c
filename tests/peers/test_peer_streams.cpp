// Streams made through the C API and through mp3enc at every sample rate, at
// a low, middle and high bit rate, stereo, joint stereo and mono, CBR and
// VBR, read by the checkers and decoders of other projects:
//  - mp3check -e -s (-B for VBR, whose rate switches by design) reports
//    nothing but the ID3v2 tag counted as junk (MPEG-1 and MPEG-2: it
//    refuses MPEG-2.5);
//  - mp3val reports no warning or error (bare API streams: but for having
//    no tags and no VBR header);
//  - ffmpeg -v info skips no junk, prints no decoder message and decodes
//    every audio frame's samples;
//  - libmpg123 with gapless trimming gives back exactly the input's samples,
//    aligned (mp3enc streams, which carry delay and padding).
// One test entry per sample rate and path, so they run in parallel.
// FirstSamples: a tone from the first input sample decodes like one later.
// TwoDecoders: ffmpeg and libmpg123 decode the same samples at 24 kHz, where
// some ffmpeg builds misplace a band edge, as at the other rates.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "mp3_enc.h"
#include "support/decoder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Shell {
    int code = -1;
    std::string out;  // standard output and error together
};

Shell sh(const std::string &cmd, std::vector<uint8_t> *stdout_bytes = nullptr, const std::string &err_file = "") {
    Shell r;
    std::string full = cmd + (err_file.empty() ? " 2>&1" : " 2>" + err_file);
    FILE *p = popen(full.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        if (stdout_bytes) stdout_bytes->insert(stdout_bytes->end(), buf, buf + n);
        else r.out.append(buf, n);
    }
    int st = pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (!err_file.empty()) {
        std::ifstream f(err_file);
        r.out.assign(std::istreambuf_iterator<char>(f), {});
    }
    return r;
}

using cli::slurp;
using cli::spit;

// About a second of music-like input that starts with an attack: a chord
// with vibrato, bass, noise hits and a click; the right channel shares most
// of the left, so joint stereo switches between mid/side and left/right.
std::vector<int16_t> music(int rate, int channels) {
    const size_t n = static_cast<size_t>(rate) * 6 / 5;
    std::vector<int16_t> x(n * static_cast<size_t>(channels));
    std::mt19937 rng(static_cast<unsigned>(rate));
    std::uniform_real_distribution<double> u(-1, 1);
    const double f[4] = {196, 247, 294, 392};
    for (size_t i = 0; i < n; i++) {
        const double t = static_cast<double>(i) / rate;
        double chord = 0;
        for (int k = 0; k < 4; k++) chord += std::sin(2 * kPi * f[k] * t * (1 + 0.004 * std::sin(2 * kPi * 5 * t))) / (k + 2);
        const double hit = std::exp(-std::fmod(t, 0.3) * 60) * u(rng);
        const double bass = 0.3 * std::sin(2 * kPi * 55 * t);
        const double click = i % static_cast<size_t>(rate / 2) < 2 ? 0.8 : 0.0;
        const double l = 0.5 * chord + 0.3 * hit + bass + click;
        const double r = t < 0.6 ? 0.45 * chord + 0.3 * hit + bass : 0.5 * chord - 0.4 * hit + 0.1 * u(rng);
        const double v[2] = {channels == 1 ? 0.5 * (l + r) : l, r};
        for (int c = 0; c < channels; c++)
            x[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(std::lround(std::max(-1.0, std::min(1.0, 0.7 * v[c])) * 32767));
    }
    return x;
}

std::vector<uint8_t> wav_bytes(const std::vector<int16_t> &pcm, int rate, int channels) {
    std::vector<uint8_t> b;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put(36 + data, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(static_cast<uint32_t>(channels), 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate * channels * 2), 4);
    put(static_cast<uint32_t>(channels * 2), 2);
    put(16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    for (int16_t s : pcm) put(static_cast<uint16_t>(s), 2);
    return b;
}

int samples_per_frame(int rate) { return rate >= 32000 ? 1152 : 576; }

std::vector<uint8_t> encode_api(const std::vector<int16_t> &pcm, int rate, int channels, int kbps, bool joint,
                                bool vbr) {
    mp3_enc_context *ctx = nullptr;
    EXPECT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
    mp3_enc_config cfg{rate, kbps * 1000, static_cast<uint16_t>(channels), static_cast<uint16_t>(joint ? 1 : 0),
                       static_cast<uint16_t>(vbr ? 1 : 0), rate / 2};
    EXPECT_EQ(MP3_ENC_Init(&cfg, ctx), 0);
    std::vector<uint8_t> buf(MP3_ENC_OUT_BUF_BYTES), out;
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, buf.data(), &len);
    const size_t spf = static_cast<size_t>(samples_per_frame(rate)), ch = static_cast<size_t>(channels);
    std::vector<int16_t> block(2304);  // channel-planar: channel c from sample 1152 c
    for (size_t at = 0; at < pcm.size(); at += spf * ch) {
        for (size_t c = 0; c < ch; c++)
            for (size_t i = 0; i < spf; i++) {
                const size_t j = at + i * ch + c;
                block[1152 * c + i] = j < pcm.size() ? pcm[j] : 0;
            }
        len = 0;
        EXPECT_EQ(MP3_ENC_EncoderProcess(block.data(), static_cast<int16_t>(spf), ctx), 0);
        out.insert(out.end(), buf.begin(), buf.begin() + len);
    }
    len = 0;
    MP3_ENC_ExitEncoder(ctx);
    out.insert(out.end(), buf.begin(), buf.begin() + len);
    MP3_ENC_MemoryFree(&ctx);
    return out;
}

size_t id3_size(const std::vector<uint8_t> &f) {
    if (f.size() < 10 || std::memcmp(f.data(), "ID3", 3) != 0) return 0;
    return 10 + ((f[6] & 127u) << 21 | (f[7] & 127u) << 14 | (f[8] & 127u) << 7 | (f[9] & 127u));
}

// libmpg123 with gapless trimming: the samples a player gives.
std::vector<int16_t> decode_gapless(const std::string &file, int *channels) {
    static bool init = (mpg123_init(), true);
    (void)init;
    std::vector<int16_t> pcm;
    mpg123_handle *h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    if (mpg123_open(h, file.c_str()) != MPG123_OK) {
        mpg123_delete(h);
        return pcm;
    }
    long rate = 0;
    int enc = 0;
    unsigned char buf[16384];
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(h, buf, sizeof buf, &done);
        const int16_t *s = reinterpret_cast<const int16_t *>(buf);
        pcm.insert(pcm.end(), s, s + done / 2);
        if (r == MPG123_NEW_FORMAT) {
            mpg123_getformat(h, &rate, channels, &enc);
            continue;
        }
        if (r != MPG123_OK) break;
    }
    mpg123_close(h);
    mpg123_delete(h);
    return pcm;
}

double error_energy(const std::vector<int16_t> &a, const std::vector<int16_t> &b, size_t shift, int channels) {
    double e = 0;
    const size_t ch = static_cast<size_t>(channels);
    for (size_t i = 0; i + shift * ch < a.size() && i < b.size(); i++) {
        double d = static_cast<double>(a[i + shift * ch]) - b[i];
        e += d * d;
    }
    return e;
}

// Every check on one stream file; id3: the size of its ID3v2 tag.
void check_file(const std::string &file, int rate, int channels, bool vbr, size_t audio_frames, size_t id3) {
    SCOPED_TRACE(file);
    const std::string q = "'" + file + "'";
    // mp3check knows MPEG-1 and MPEG-2 only.
    if (rate >= 16000) {
        Shell mc = sh("mp3check -e -s " + std::string(vbr ? "-B " : "") + q);
        const std::string tag_line = file + ": " + std::to_string(id3) + " bytes of junk before first frame header\n";
        EXPECT_EQ(mc.out, id3 ? tag_line : std::string()) << "mp3check";
    }
    // A bare frame stream from the C API has no tags and no VBR header:
    // those two notes concern the container the tool writes, not the frames.
    Shell mv = sh("mp3val " + q + (id3 ? "" : " | grep -v -e 'No supported tags' -e 'no VBR header is present'"));
    EXPECT_EQ(mv.out.find("WARNING"), std::string::npos) << mv.out;
    EXPECT_EQ(mv.out.find("ERROR"), std::string::npos) << mv.out;
    std::vector<uint8_t> raw;
    Shell ff = sh("ffmpeg -nostdin -hide_banner -v info -i " + q + " -f s16le -", &raw, file + ".ffmpeg.txt");
    EXPECT_EQ(ff.code, 0);
    EXPECT_EQ(ff.out.find("junk"), std::string::npos) << ff.out;
    EXPECT_EQ(ff.out.find("Skipping"), std::string::npos) << ff.out;
    EXPECT_EQ(ff.out.find("[mp3float"), std::string::npos) << ff.out;  // decoder messages
    EXPECT_EQ(ff.out.find("rror"), std::string::npos) << ff.out;
    EXPECT_EQ(raw.size(), audio_frames * static_cast<size_t>(samples_per_frame(rate) * channels) * 2) << "ffmpeg samples";
}

struct Class {
    int rate;
    bool cli;
};

class PeerStreams : public ::testing::TestWithParam<Class> {};

TEST_P(PeerStreams, CheckersAndDecodersAcceptThem) {
    const Class c = GetParam();
    const int v = c.rate >= 32000 ? 1 : c.rate >= 16000 ? 2 : 3;
    const int kbps[3][3] = {{32, 128, 320}, {32, 96, 160}, {16, 48, 160}};
    const struct {
        const char *name;
        int channels;
        bool joint;
    } modes[] = {{"stereo", 2, false}, {"joint", 2, true}, {"mono", 1, false}};
    for (const auto &m : modes) {
        const std::vector<int16_t> pcm = music(c.rate, m.channels);
        const std::string wav = cli::tmp_root() + "/in_" + std::to_string(c.rate) + "_" + m.name + ".wav";
        if (c.cli) spit(wav, wav_bytes(pcm, c.rate, m.channels));
        for (int k : kbps[v - 1]) {
            for (bool vbr : {false, true}) {
                const std::string name = std::to_string(c.rate) + "_" + m.name + "_" + std::to_string(k) +
                                         (vbr ? "_vbr" : "_cbr") + (c.cli ? "_cli" : "_api");
                SCOPED_TRACE(name);
                const std::string mp3 = cli::tmp_root() + "/" + name + ".mp3";
                if (c.cli) {
                    const std::string opts = std::string(vbr ? "--vbr " : "") + "-b " + std::to_string(k) +
                                             (m.channels == 1 ? "" : m.joint ? " -m j" : " -m s");
                    Shell r = sh(std::string(MP3ENC_PATH) + " -q " + opts + " '" + wav + "' '" + mp3 + "'");
                    ASSERT_EQ(r.code, 0) << r.out;
                } else {
                    spit(mp3, encode_api(pcm, c.rate, m.channels, k, m.joint, vbr));
                }
                std::vector<uint8_t> bytes = slurp(mp3);
                const size_t id3 = id3_size(bytes);
                mp3test::StreamWalk w =
                    mp3test::walk_stream(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(id3), bytes.end()));
                ASSERT_TRUE(w.ok()) << w.report();
                const size_t audio = w.frames.size() - (c.cli ? 1 : 0);  // the Info frame decodes to nothing
                check_file(mp3, c.rate, m.channels, vbr, audio, id3);
                if (c.cli) {
                    int ch = 0;
                    std::vector<int16_t> g = decode_gapless(mp3, &ch);
                    EXPECT_EQ(ch, m.channels);
                    ASSERT_EQ(g.size(), pcm.size()) << "gapless decode is not the input's length";
                    // Aligned: the error is smallest with no shift. At the lowest
                    // rates (a 5.5 kHz low-pass) a shift by one sample changes
                    // the error by well under a percent, so the one-sample
                    // comparison allows 0.1 %. Where it changes by under 1 % on
                    // both sides (16 kbit/s a channel at 44.1 and 48 kHz) the
                    // noise hits' attacks, smeared over a long block, pull the
                    // minimum up to 1.5 samples early (none without the hits),
                    // so there the comparison is made 3 samples out. The delay
                    // accounting is the same at every rate, and the other rates
                    // of the class pin it to the sample.
                    const double at = error_energy(g, pcm, 0, m.channels);
                    const bool flat = error_energy(g, pcm, 1, m.channels) < 1.01 * at &&
                                      error_energy(pcm, g, 1, m.channels) < 1.01 * at;
                    for (size_t d : {1u, 2u, 3u}) {
                        if (flat != (d == 3)) continue;
                        const double slack = d == 1 ? 1.001 : 1.0;
                        EXPECT_LT(at, slack * error_energy(g, pcm, d, m.channels)) << "decoded late by " << d;
                        EXPECT_LT(at, slack * error_energy(pcm, g, d, m.channels)) << "decoded early by " << d;
                    }
                }
            }
        }
    }
}

std::vector<Class> classes() {
    std::vector<Class> v;
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
        for (bool cli : {false, true}) v.push_back({rate, cli});
    return v;
}

INSTANTIATE_TEST_SUITE_P(AllRates, PeerStreams, ::testing::ValuesIn(classes()),
                         [](const ::testing::TestParamInfo<Class> &i) {
                             return std::to_string(i.param.rate) + (i.param.cli ? "_mp3enc" : "_api");
                         });

// A -6 dBFS 1 kHz tone from sample 0, after `silence` zero samples, through
// mp3enc (mono, the version's highest rate, no lowpass) and gapless
// libmpg123: the largest error over the tone's first 200 samples, and the
// 99.9th percentile of the error over its steady middle.
struct ToneError {
    int first200 = 0, steady = 0;
};

ToneError tone_error(int rate, size_t silence) {
    const size_t n = static_cast<size_t>(rate) / 2;
    std::vector<int16_t> pcm(silence + n, 0);
    for (size_t i = 0; i < n; i++)
        pcm[silence + i] = static_cast<int16_t>(std::lround(0.5 * 32767 * std::sin(2 * kPi * 1000.0 * i / rate)));
    const std::string base = cli::tmp_root() + "/tone_" + std::to_string(rate) + "_" + std::to_string(silence);
    spit(base + ".wav", wav_bytes(pcm, rate, 1));
    const std::string kbps = rate >= 32000 ? "320" : "160";
    Shell r = sh(std::string(MP3ENC_PATH) + " -q -b " + kbps + " --lowpass 0 '" + base + ".wav' '" + base + ".mp3'");
    EXPECT_EQ(r.code, 0) << r.out;
    int ch = 0;
    std::vector<int16_t> g = decode_gapless(base + ".mp3", &ch);
    EXPECT_EQ(g.size(), pcm.size());
    ToneError t;
    std::vector<int> mid;
    for (size_t i = 0; i < n && silence + i < g.size(); i++) {
        const int e = std::abs(g[silence + i] - pcm[silence + i]);
        if (i < 200) t.first200 = std::max(t.first200, e);
        if (i >= n / 4 && i < 3 * n / 4) mid.push_back(e);
    }
    std::sort(mid.begin(), mid.end());
    if (!mid.empty()) t.steady = mid[mid.size() * 999 / 1000];
    return t;
}

class FirstSamples : public ::testing::TestWithParam<int> {};

// The stream's first samples are coded like any others: a tone starting at
// the first input sample decodes as well as the same tone starting after
// eight frames of silence, deep inside the stream. Where the version codes
// onsets well (16 kHz and up) both stay within three times the steady-state
// error; at MPEG-2.5 rates the onset itself (with or without the stream
// start) measures 1.3 to 5 times the steady state.
TEST_P(FirstSamples, ToneFromTheFirstSampleDecodesLikeOneLater) {
    const int rate = GetParam();
    const size_t spf = static_cast<size_t>(samples_per_frame(rate));
    const ToneError start = tone_error(rate, 0), later = tone_error(rate, 8 * spf);
    std::printf("[ onset    ] %d Hz: first 200 samples max error %d (after silence %d), steady 99.9%% %d\n", rate,
                start.first200, later.first200, start.steady);
    EXPECT_LE(start.first200, later.first200 + later.first200 / 4 + 4);
    if (rate >= 16000) {
        EXPECT_LE(start.first200, 3 * start.steady);
    }
}

INSTANTIATE_TEST_SUITE_P(AllRates, FirstSamples,
                         ::testing::Values(8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000));

// Music with a bright top: the chord, hits and bass, and a partial sweeping
// 3 to 9 kHz, so that lines near every band edge carry signal.
std::vector<int16_t> bright_music(int rate, int channels) {
    std::vector<int16_t> x = music(rate, channels);
    const size_t n = x.size() / static_cast<size_t>(channels);
    for (size_t i = 0; i < n; i++) {
        const double t = static_cast<double>(i) / rate;
        const double f = 6000 + 3000 * std::sin(2 * kPi * 0.8 * t);
        const double v = 0.08 * std::sin(2 * kPi * f * t) * 32767;
        for (int c = 0; c < channels; c++) {
            int16_t &s = x[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            s = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, s + (c ? -v : v))));
        }
    }
    return x;
}

struct Pair {
    int rate, kbps, channels;
    bool joint, vbr;
};

// ffmpeg's decoder (Debian 12 carries one whose 24 kHz long-block table has
// bands 17 and 18 at 52 and 64 lines) and libmpg123 give the same samples.
class TwoDecoders : public ::testing::TestWithParam<Pair> {};

TEST_P(TwoDecoders, AgreeWithinTwoLsb) {
    const Pair c = GetParam();
    const std::string mp3 = cli::tmp_root() + "/two_" + std::to_string(c.rate) + "_" + std::to_string(c.kbps) + "_" +
                            std::to_string(c.channels) + (c.joint ? "j" : "") + (c.vbr ? "v" : "") + ".mp3";
    const std::vector<uint8_t> stream =
        encode_api(bright_music(c.rate, c.channels), c.rate, c.channels, c.kbps, c.joint, c.vbr);
    spit(mp3, stream);
    mp3test::Decoded ref = mp3test::decode(stream);
    ASSERT_TRUE(ref.ok()) << ref.report();
    std::vector<uint8_t> raw;
    Shell ff = sh("ffmpeg -nostdin -v error -i '" + mp3 + "' -f s16le -", &raw, mp3 + ".ffmpeg.txt");
    ASSERT_EQ(ff.code, 0);
    EXPECT_EQ(ff.out, "");
    ASSERT_EQ(raw.size(), ref.pcm.size() * 2);
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < ref.pcm.size(); i++) {
        const int v = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
        const int d = std::abs(v - ref.pcm[i]);
        if (d > worst) worst = d, at = i;
    }
    EXPECT_LE(worst, 2) << "at sample " << at / static_cast<size_t>(c.channels) << " of frame "
                        << at / static_cast<size_t>(c.channels) / static_cast<size_t>(samples_per_frame(c.rate));
}

const Pair kPairs[] = {
    {24000, 16, 2, false, false}, {24000, 40, 2, true, false}, {24000, 64, 2, false, false},
    {24000, 96, 2, true, false},  {24000, 160, 2, false, false}, {24000, 64, 2, true, true},
    {24000, 24, 1, false, false}, {24000, 40, 1, false, false}, {24000, 64, 1, false, true},
    {22050, 64, 2, true, false},  {16000, 48, 2, false, false}, {44100, 128, 2, true, false},
};

INSTANTIATE_TEST_SUITE_P(Streams, TwoDecoders, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair> &i) {
                             const Pair &p = i.param;
                             return std::to_string(p.rate) + "_" + std::to_string(p.kbps) +
                                    (p.channels == 1 ? "_mono" : p.joint ? "_joint" : "_stereo") +
                                    (p.vbr ? "_vbr" : "_cbr");
                         });

}  // namespace
