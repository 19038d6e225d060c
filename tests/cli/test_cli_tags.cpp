// mp3enc's tags (read back by ffprobe and by the ID3v1 layout), ReplayGain
// (against libebur128 on the input and on the decoded stream), raw PCM
// input, and the faults of these options.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cli/cli_support.h"

namespace {

using namespace cli;
constexpr double kPi = 3.14159265358979323846;

// Appends the low bytes of v, least significant first, which is the order RIFF fields use. The
// callers pass 2 or 4; more than 4 would shift a 32-bit value by its full width or beyond, which
// C++ leaves undefined.
void put_le(std::vector<uint8_t> *b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Interleaved samples as integers of the given width, stored as WAV stores
// them (8-bit unsigned, wider signed little-endian) or in a raw layout.
struct Samples {
    // The width must be a whole number of bytes from 8 to 32, because raw_bytes divides it by 8
    // and each sample has to fit an int32_t.
    int rate = 44100, channels = 2, bits = 16;
    std::vector<int32_t> v;  // full scale +-2^(bits-1)
};

// Serializes the samples in their stored order, so channel interleaving carries over unchanged.
// Both the WAV writer and the raw input test go through here, which is what makes their files hold
// the same samples.
std::vector<uint8_t> raw_bytes(const Samples &s, bool is_signed, bool big_endian) {
    std::vector<uint8_t> b;
    const int nb = s.bits / 8;
    for (int32_t x : s.v) {
        uint32_t u = static_cast<uint32_t>(x);
        // Flipping the top bit turns two's complement into offset binary. At 8 bits, -128 becomes
        // 0x00, 0 becomes 0x80 and 127 becomes 0xFF. Sign-extension bits above the width do no
        // harm, as only the low nb bytes are written.
        if (!is_signed) u ^= 1u << (s.bits - 1);
        // For 24 bits, the big-endian shifts are 16, 8, 0 and the little-endian ones 0, 8, 16.
        for (int i = 0; i < nb; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * (big_endian ? nb - 1 - i : i))));
    }
    return b;
}

// Builds a plain 44-byte header followed by the data. The sizes come from the serialized bytes, so
// they agree with what follows.
std::vector<uint8_t> wav_file(const Samples &s) {
    // WAV keeps 8-bit samples unsigned and wider ones signed, hence the comparison in place of a
    // fixed flag.
    std::vector<uint8_t> data = raw_bytes(s, s.bits > 8, false);
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8 bytes of name and size: 44 header bytes less 8 gives the
    // 36.
    put_le(&b, static_cast<uint32_t>(36 + data.size()), 4);
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
    put_le(&b, 16, 4);
    put_le(&b, 1, 2);
    put_le(&b, static_cast<uint32_t>(s.channels), 2);
    put_le(&b, static_cast<uint32_t>(s.rate), 4);
    // Bytes per second, for example 44100 * 2 * 16 / 8 = 176400.
    put_le(&b, static_cast<uint32_t>(s.rate * s.channels * s.bits / 8), 4);
    put_le(&b, static_cast<uint32_t>(s.channels * s.bits / 8), 2);
    put_le(&b, static_cast<uint32_t>(s.bits), 2);
    for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
    put_le(&b, static_cast<uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// x(t) for each channel, full scale 1.0, quantized to bits.
Samples sampled(int rate, int channels, int bits, double seconds, double (*x)(double t, int ch, size_t i)) {
    Samples s;
    s.rate = rate;
    s.channels = channels;
    s.bits = bits;
    // A fractional frame is dropped. A test that checks an exact length has to repeat this same
    // truncating product.
    const auto n = static_cast<size_t>(seconds * rate);
    const double full = std::ldexp(1.0, bits - 1);
    // The order of calls matters: frames ascend from 0 and each frame visits its channels in turn.
    // pink keeps state between calls and relies on it.
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            double v = std::lround(x(static_cast<double>(i) / rate, c, i) * full);
            // The positive side is one step shorter than the negative. At 16 bits, an input of 1.0
            // scales to 32768 and is held at 32767, while -1.0 stays at -32768.
            s.v.push_back(static_cast<int32_t>(std::clamp(v, -full, full - 1)));
        }
    return s;
}

// The two channels get different pitches, so a stereo file does not carry the same signal twice.
double tone(double t, int ch, size_t) { return 0.3 * std::sin(2 * kPi * (ch ? 660 : 440) * t); }
// -20 dBFS RMS: a sine of peak 0.1 * sqrt(2).
double sine_minus20(double t, int, size_t) { return 0.1 * std::sqrt(2.0) * std::sin(2 * kPi * 1000 * t); }
// Pink noise (Voss-McCartney, 16 rows), about -20 dBFS RMS.
double pink(double, int ch, size_t i) {
    // The generators and rows outlive the call. Fixed seeds make the noise repeatable for a given
    // standard library, and a separate generator for each channel keeps the two sides independent.
    // A second signal drawn in the same process would continue the sequence, not restart it.
    static std::mt19937 rng[2] = {std::mt19937(1), std::mt19937(2)};
    static double rows[2][16] = {};
    // Row r gets a new value every 2^r samples, so low rows supply the fast changes and high rows
    // the slow ones. At i = 12, rows 0, 1 and 2 are redrawn; at i = 0 all 16 are, so no row starts
    // out at its initial zero.
    for (int r = 0; r < 16; ++r)
        if (i % (size_t{1} << r) == 0) rows[ch][r] = std::uniform_real_distribution<double>(-1, 1)(rng[ch]);
    double sum = 0;
    for (double v : rows[ch]) sum += v;
    // Each uniform row has variance 1/3, so the sum of 16 has an RMS of about 2.31, and 0.04
    // brings that to 0.092. The largest possible sum, 16, gives 0.64, so this signal cannot clip.
    return 0.04 * sum;
}

// libebur128's ReplayGain 2.0 gain (to -18 LUFS) of interleaved samples.
double reference_gain(const std::vector<double> &x, int channels, int rate) {
    ebur128_state *st = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), EBUR128_MODE_I);
    ebur128_add_frames_double(st, x.data(), x.size() / static_cast<size_t>(channels));
    double lufs = 0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    // A loudness of -20 LUFS gives a gain of +2 dB; anything louder than -18 gives a negative one.
    return -18.0 - lufs;
}

// Undoes the scaling of sampled, dividing by 2^(bits-1): at 16 bits, -32768 becomes -1.0. The
// result keeps the quantization, so measurements on it see what the encoder was given.
std::vector<double> as_double(const Samples &s) {
    std::vector<double> x;
    for (int32_t v : s.v) x.push_back(std::ldexp(static_cast<double>(v), 1 - s.bits));
    return x;
}

// The ffprobe options drop the section wrapper and the key, leaving the bare value. A tag that is
// not in the file prints nothing and comes back as an empty string.
std::string tag_value(const std::string &mp3, const std::string &key) {
    Result r = sh("ffprobe -v error -show_entries format_tags=" + key + " -of default=nw=1:nk=1 " + q(mp3));
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

std::string write_wav(const std::string &name, const Samples &s) {
    std::string p = path(name);
    spit(p, wav_file(s));
    return p;
}

}  // namespace

TEST(Mp3encTags, EachTagOptionReadBackByFfprobe) {
    std::string wav = write_wav("tags.wav", sampled(44100, 2, 16, 0.5, tone)), mp3 = path("tags.mp3");
    std::string png = path("cover.png");
    // ffmpeg draws one red 16x16 frame, so the cover is a real PNG and no image has to be kept
    // with the tests.
    ASSERT_EQ(sh("ffmpeg -nostdin -v error -y -f lavfi -i color=red:s=16x16 -frames:v 1 " + png).code, 0);
    Result r = sh(kMp3enc + " --tt 'Tïtle' --ta Artist --tl Album --ty 2024-05-01 --tn 3/12 --tg 17"
                            " --tc 'A comment' --ti " + png + " " + wav + " " + mp3);
    ASSERT_EQ(r.code, 0) << r.err;
    // The genre was given as number 17 and is expected back as its name.
    const struct {
        const char *key, *want;
    } want[] = {{"title", "Tïtle"},    {"artist", "Artist"}, {"album", "Album"},         {"date", "2024-05-01"},
                {"track", "3/12"},     {"genre", "Rock"},    {"comment", "A comment"}};
    for (const auto &w : want) EXPECT_EQ(tag_value(mp3, w.key), w.want) << w.key;
    // ffprobe presents an embedded cover as a video stream, so the picture is checked through its
    // codec and its attached_pic flag.
    Result pic = sh("ffprobe -v error -select_streams v -show_entries stream=codec_name:stream_disposition="
                    "attached_pic -of default=nw=1 " + mp3);
    EXPECT_NE(pic.out.find("codec_name=png"), std::string::npos) << pic.out;
    EXPECT_NE(pic.out.find("attached_pic=1"), std::string::npos) << pic.out;
    // Genre by name, any case; a name outside the list is kept as text.
    ASSERT_EQ(sh(kMp3enc + " -q --genre 'jazz+funk' " + wav + " " + mp3).code, 0);
    // The expected value has the list's capitals, not those typed on the command line.
    EXPECT_EQ(tag_value(mp3, "genre"), "Jazz+Funk");
    ASSERT_EQ(sh(kMp3enc + " -q --tg 'Math Rock' " + wav + " " + mp3).code, 0);
    EXPECT_EQ(tag_value(mp3, "genre"), "Math Rock");
}

TEST(Mp3encTags, Id3v1FixedLayout) {
    std::string wav = write_wav("v1.wav", sampled(44100, 2, 16, 0.3, tone)), mp3 = path("v1.mp3");
    const std::string long_title = "A title of more than thirty bytes, cut";  // 38
    Result r = sh(kMp3enc + " --verbose --add-id3v1 --tt " + q(long_title) + " --ta 'Caf\xc3\xa9 \xe2\x82\xac' --tl Album"
                  " --ty 1999-12-31 --tn 7/9 --tg Rock --tc Comment " + wav + " " + mp3);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("ID3v1 title: cut to 30 bytes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ID3v1 artist: characters outside Latin-1"), std::string::npos) << r.err;
    std::vector<uint8_t> f = slurp(mp3);
    ASSERT_GT(f.size(), 128u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 3), "ID3");  // the ID3v2 tag stays
    std::string t(f.end() - 128, f.end());
    EXPECT_EQ(t.substr(0, 3), "TAG");
    EXPECT_EQ(t.substr(3, 30), long_title.substr(0, 30));
    EXPECT_EQ(t.substr(33, 30), std::string("Caf\xe9 ?") + std::string(24, '\0'));  // Latin-1
    EXPECT_EQ(t.substr(63, 30), "Album" + std::string(25, '\0'));
    EXPECT_EQ(t.substr(93, 4), "1999");
    EXPECT_EQ(t.substr(97, 29), "Comment" + std::string(22, '\0'));  // 28 bytes and the v1.1 zero
    EXPECT_EQ(static_cast<uint8_t>(t[126]), 7);
    EXPECT_EQ(static_cast<uint8_t>(t[127]), 17);
    // Only ID3v1: the stream starts with a frame.
    ASSERT_EQ(sh(kMp3enc + " -q --id3v1-only --tt X " + wav + " " + mp3).code, 0);
    f = slurp(mp3);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(std::string(f.end() - 128, f.end() - 124), "TAGX");
    Pcm d = decode_file(mp3, true);
    EXPECT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.frames(), static_cast<size_t>(0.3 * 44100));
}

TEST(Mp3encTags, ReplayGainMatchesLibebur128) {
    struct Case {
        const char *name;
        double (*x)(double, int, size_t);
    };
    std::vector<std::string> inputs;
    std::vector<std::vector<double>> signals;
    for (const Case &c : {Case{"sine_m20", sine_minus20}, Case{"pink", pink}}) {
        SCOPED_TRACE(c.name);
        Samples s = sampled(44100, 2, 16, 6.0, c.x);
        std::string wav = write_wav(std::string("rg_") + c.name + ".wav", s), mp3 = path("rg.mp3");
        inputs.push_back(wav);
        signals.push_back(as_double(s));
        ASSERT_EQ(sh(kMp3enc + " -q " + wav + " " + mp3).code, 0);
        const double on_input = reference_gain(signals.back(), 2, 44100);
        const double written = std::atof(tag_value(mp3, "REPLAYGAIN_TRACK_GAIN").c_str());
        Pcm d = decode_file(mp3, true);
        ASSERT_TRUE(d.ok) << d.error;
        std::vector<double> decoded;
        for (int16_t v : d.s) decoded.push_back(v / 32768.0);
        const double on_decoded = reference_gain(decoded, 2, 44100);
        std::printf("[ gain     ] %s: written %+.2f dB, libebur128 on the input %+.3f, on the decoded %+.3f\n",
                    c.name, written, on_input, on_decoded);
        EXPECT_NEAR(written, on_input, 0.1);
        EXPECT_NEAR(written, on_decoded, 0.5);
        // The peak is the decoded stream's, every frame of it (what a player
        // that applies the gain plays), not the input's.
        Pcm all = decode_file(mp3, false);
        ASSERT_TRUE(all.ok) << all.error;
        double peak = 0, input_peak = 0;
        for (int16_t v : all.s) peak = std::max(peak, std::abs(v) / 32768.0);
        for (double v : signals.back()) input_peak = std::max(input_peak, std::fabs(v));
        std::printf("[ peak     ] %s: written %s, decoded %.6f, input %.6f\n", c.name,
                    tag_value(mp3, "REPLAYGAIN_TRACK_PEAK").c_str(), peak, input_peak);
        EXPECT_NEAR(std::atof(tag_value(mp3, "REPLAYGAIN_TRACK_PEAK").c_str()), peak, 1e-5);
        // The Info frame's copy: peak in 1/2^23, gain in 0.1 dB with a sign
        // bit, after the fields the flags announce and the extension's name,
        // revision and lowpass.
        std::vector<uint8_t> f = slurp(mp3);
        auto info = std::search(f.begin(), f.end(), std::begin("Info"), std::end("Info") - 1);
        ASSERT_NE(info, f.end());
        const uint8_t flags = info[7];
        const size_t ext = 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
        const uint8_t *g = &*info + ext + 11;
        const uint32_t info_peak = static_cast<uint32_t>(g[0]) << 24 | g[1] << 16 | g[2] << 8 | g[3];
        const int radio = g[4] << 8 | g[5];
        EXPECT_EQ(radio >> 13, 1);  // the track gain
        const double info_gain = ((radio & 0x200) ? -1 : 1) * (radio & 0x1FF) / 10.0;
        EXPECT_NEAR(info_gain, written, 0.051);
        EXPECT_NEAR(info_peak / 8388608.0, peak, 1e-5);
    }
    // The album gain: one loudness over both inputs.
    std::string dir = path("rg_album");
    ASSERT_EQ(sh(kMp3enc + " -q --album-gain -o " + dir + " " + inputs[0] + " " + inputs[1]).code, 0);
    std::vector<double> both = signals[0];
    both.insert(both.end(), signals[1].begin(), signals[1].end());
    const double album = reference_gain(both, 2, 44100);
    for (const char *name : {"/rg_sine_m20.mp3", "/rg_pink.mp3"})
        EXPECT_NEAR(std::atof(tag_value(dir + name, "REPLAYGAIN_ALBUM_GAIN").c_str()), album, 0.1) << name;
    // --noreplaygain writes none.
    std::string none = path("rg_none.mp3");
    ASSERT_EQ(sh(kMp3enc + " -q --noreplaygain " + inputs[0] + " " + none).code, 0);
    EXPECT_EQ(tag_value(none, "REPLAYGAIN_TRACK_GAIN"), "");
}

TEST(Mp3encTags, RawInputEqualsTheWavPath) {
    // Every width, byte order and signedness: the same MP3 as the WAV of the
    // same samples; mono by -m m; standard input too.
    for (int bits : {8, 16, 24, 32})
        for (int channels : {2, 1}) {
            Samples s = sampled(22050, channels, bits, 0.4, tone);
            // Raw data has no header to state its channel count. The WAV run gets the same option,
            // so that both encodes use the same mode.
            std::string mono = channels == 1 ? " -m m" : "";
            std::string wav = write_wav("raw_ref.wav", s), ref = path("raw_ref.mp3");
            ASSERT_EQ(sh(kMp3enc + " -q" + mono + " " + wav + " " + ref).code, 0);
            for (bool is_signed : {true, false})
                for (bool big : {false, true}) {
                    SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels" +
                                 (is_signed ? ", signed" : ", unsigned") + (big ? ", big-endian" : ""));
                    std::string raw = path("raw.pcm"), mp3 = path("raw.mp3");
                    spit(raw, raw_bytes(s, is_signed, big));
                    // The rate option takes kHz, so 22.05 matches the 22050 Hz of the samples.
                    std::string layout = " -s 22.05 --bitwidth " + std::to_string(bits) +
                                         (is_signed ? " --signed" : " --unsigned") +
                                         (big ? " --big-endian" : " --little-endian");
                    Result r = sh(kMp3enc + " -q -r" + mono + layout + " " + raw + " " + mp3);
                    ASSERT_EQ(r.code, 0) << r.err;
                    // The comparison is of whole files, byte for byte. Wrapping it in EXPECT_TRUE
                    // keeps a failure from printing both vectors.
                    EXPECT_TRUE(slurp(mp3) == slurp(ref));
                    // The layout still says little-endian while the file is rewritten big-endian,
                    // so the result can only match if -x reverses the stated order.
                    if (bits == 16 && !big) {
                        // -x swaps to the other byte order; stdin is read the same.
                        spit(raw, raw_bytes(s, is_signed, true));
                        ASSERT_EQ(sh("cat " + raw + " | " + kMp3enc + " -q -r -x" + mono + layout + " - " + mp3).code,
                                  0);
                        EXPECT_TRUE(slurp(mp3) == slurp(ref)) << "-x from stdin";
                    }
                }
        }
}

TEST(Mp3encTags, BadTagAndRawInputs) {
    // One line, exit 1 (usage) or 2 (input), no output left.
    std::string wav = write_wav("bad_tag.wav", sampled(44100, 2, 16, 0.2, tone)), out = path("bad_tag.mp3");
    std::string text = path("not_art.png"), odd = path("odd.pcm");
    // The name ends in .png but the bytes do not form one, so refusal has to come from the
    // content.
    spit(text, {'h', 'e', 'l', 'l', 'o'});
    spit(odd, std::vector<uint8_t>(4001, 0));  // 16-bit stereo frames are 4 bytes
    std::string huge = path("huge.jpg");
    spit(huge, {0xFF, 0xD8, 0xFF});
    // Extends the file to 16777217 bytes, one more than 16 MiB. The JPEG start bytes written
    // before it let the file pass for a JPEG, leaving its size as the reason for refusal.
    ASSERT_EQ(truncate(huge.c_str(), (16 << 20) + 1), 0);
    // The codes separate a bad command line (1) from a file that cannot be used (2). In the UTF-8
    // case, printf produces the single byte 0xE9, which is incomplete as UTF-8.
    const struct {
        std::string args;
        int code;
        const char *reason;
    } cases[] = {
        {"--ti " + path("no_such.jpg") + " " + wav, 2, "No such file"},
        {"--ti " + text + " " + wav, 2, "neither a JPEG nor a PNG"},
        {"--ti " + huge + " " + wav, 2, "at most 16 MiB"},
        {"--tg 200 " + wav, 1, "unknown genre number"},
        {"--tt \"$(printf 'caf\\351')\" " + wav, 1, "not valid UTF-8"},
        {"-r " + odd, 2, "not a whole number of 4-byte sample frames"},
        {"--bitwidth 12 -r " + odd, 1, "8, 16, 24 or 32"},
        {"--bitwidth 16 " + wav, 1, "describe raw input"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = sh(kMp3enc + " " + c.args + " " + out);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
    }
    // Odd byte counts through a pipe show at the end, still leaving nothing.
    Result r = sh("cat " + odd + " | " + kMp3enc + " -r - " + out);
    // 4001 bytes are 1000 whole frames and one byte over. A pipe does not tell its length in
    // advance, so the message differs from the one for the named file. The status is that of
    // mp3enc, the last command of the pipeline.
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("within a sample frame"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
}

// The Info frame's two CRC-16 fields against a bit-by-bit CRC (polynomial
// 0x8005, reflected): the tag CRC over the frame's first 190 bytes, the
// music CRC over the audio frames after it (ID3v2 before, no ID3v1 after).
TEST(Mp3encTags, InfoFrameCrcsMatchABitwiseCrc) {
    // 0xA001 is 0x8005 with its bits reversed, which suits shifting right and feeding each byte in
    // at the low end. From a start of 0, the single byte 0x01 gives 0xC0C1.
    auto crc = [](const uint8_t *p, size_t n) {
        uint16_t c = 0;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
        }
        return c;
    };
    std::string wav = write_wav("crc.wav", sampled(44100, 2, 16, 1.3, tone)), mp3 = path("crc.mp3");
    // With no ID3v1 tag at the end, the audio runs to the last byte of the file, which the music
    // CRC check depends on.
    ASSERT_EQ(sh(kMp3enc + " -q --id3v2-only " + wav + " " + mp3).code, 0);
    std::vector<uint8_t> f = slurp(mp3);
    auto info = std::search(f.begin(), f.end(), std::begin("Info"), std::end("Info") - 1);
    ASSERT_NE(info, f.end());
    // The frame starts at the last sync word before its side information.
    size_t start = static_cast<size_t>(info - f.begin());
    while (start > 0 && !(f[start] == 0xFF && (f[start + 1] & 0xE0) == 0xE0)) --start;
    // In this stereo stream, 4 header bytes and 32 of side information put the name at 36. With
    // all optional fields present the extension starts 120 bytes later, and its tag CRC another 34
    // on: 36 + 120 + 34 = 190.
    const size_t tag = start + 190;
    ASSERT_LT(tag + 2, f.size());
    EXPECT_EQ(f[tag] << 8 | f[tag + 1], crc(&f[start], 190));
    // The Info frame's length from its header: 128 kbit/s at 44.1 kHz.
    const size_t audio = start + 417 + ((f[start + 2] >> 1) & 1);
    // The music CRC sits in the two bytes before the tag CRC, high byte first, and so is itself
    // covered by it. Audio starts after the Info frame: 144 * 128000 / 44100 is 417.96, so a frame
    // has 417 bytes, or 418 when its padding bit is set.
    EXPECT_EQ(f[tag - 2] << 8 | f[tag - 1], crc(&f[audio], f.size() - audio));
}
