// mp3enc under the option spellings of other MP3 encoders, each stream
// walked frame by frame (bit-rate indexes, modes, CRC words, sample rate),
// its ID3v2 tag read back by a parser of this file and by ffprobe, and its
// level read back through libmpg123; an album of FLAC files with their
// Vorbis comments and picture against libebur128.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "support/decoder.h"

namespace {

using namespace cli;
constexpr double kPi = 3.14159265358979323846;

void put_le(std::vector<uint8_t> *b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// 16-bit WAV of interleaved samples in [-1, 1].
std::string write_wav(const std::string &name, const std::vector<double> &x, int channels, int rate) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    put_le(&b, static_cast<uint32_t>(36 + 2 * x.size()), 4);
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
    put_le(&b, 16, 4);
    put_le(&b, 1, 2);
    put_le(&b, static_cast<uint32_t>(channels), 2);
    put_le(&b, static_cast<uint32_t>(rate), 4);
    put_le(&b, static_cast<uint32_t>(rate * channels * 2), 4);
    put_le(&b, static_cast<uint32_t>(channels * 2), 2);
    put_le(&b, 16, 2);
    for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
    put_le(&b, static_cast<uint32_t>(2 * x.size()), 4);
    for (double v : x) put_le(&b, static_cast<uint32_t>(static_cast<int16_t>(std::lround(v * 32767))), 2);
    std::string p = path(name);
    spit(p, b);
    return p;
}

// Two tones and a little noise, left and right apart (right silent when
// asked), seconds long at 44.1 kHz.
std::vector<double> stereo_signal(double seconds, double level, bool right_silent, unsigned seed = 1,
                                  double noise_level = 0.02) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-noise_level, noise_level);
    const size_t n = static_cast<size_t>(seconds * 44100);
    std::vector<double> x(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 44100;
        x[2 * i] = level * (0.6 * std::sin(2 * kPi * 440 * t) + noise(rng));
        x[2 * i + 1] = right_silent ? 0 : level * (0.5 * std::sin(2 * kPi * 660 * t + 1) + noise(rng));
    }
    return x;
}

double rms(const std::vector<int16_t> &s) {
    double e = 0;
    for (int16_t v : s) e += static_cast<double>(v) * v;
    return s.empty() ? 0 : std::sqrt(e / static_cast<double>(s.size())) / 32768;
}

// --- An ID3v2.3/2.4 reader of its own -------------------------------------

std::string utf8_of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 63));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 63));
        s += static_cast<char>(0x80 | (cp & 63));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 63));
        s += static_cast<char>(0x80 | (cp >> 6 & 63));
        s += static_cast<char>(0x80 | (cp & 63));
    }
    return s;
}

// The strings of a text field in encoding enc, split at the terminators.
std::vector<std::string> strings_of(int enc, const uint8_t *p, size_t n) {
    std::vector<std::string> out(1);
    if (enc == 0 || enc == 3) {
        for (size_t i = 0; i < n; ++i) {
            if (p[i] == 0) {
                out.emplace_back();
            } else if (enc == 0) {
                out.back() += utf8_of(p[i]);
            } else {
                out.back() += static_cast<char>(p[i]);
            }
        }
        return out;
    }
    // UTF-16 with a byte-order mark at the start of every string.
    bool le = true, at_start = true;
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t u = le ? p[i] | p[i + 1] << 8 : p[i] << 8 | p[i + 1];
        if (at_start && (u == 0xFEFF || u == 0xFFFE)) {
            le = (p[i] == 0xFF);
            at_start = false;
            continue;
        }
        at_start = false;
        if (u == 0) {
            out.emplace_back();
            at_start = true;
            continue;
        }
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            const uint32_t lo = le ? p[i + 2] | p[i + 3] << 8 : p[i + 2] << 8 | p[i + 3];
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        }
        out.back() += utf8_of(u);
    }
    return out;
}

struct Id3 {
    int version = 0;          // 3 or 4; 0 when there is no tag
    size_t size = 0;          // whole tag, header included
    size_t padding = 0;       // zero bytes after the last frame
    std::map<std::string, std::string> text;  // "TIT2", "TXXX:MOOD", "COMM"
    std::map<std::string, int> encoding;      // the encoding byte of each
    std::vector<uint8_t> picture;             // APIC data
    std::string picture_mime;
    int picture_type = -1;
    bool ok = true;
};

uint32_t syncsafe(const uint8_t *p) { return (p[0] & 127u) << 21 | (p[1] & 127u) << 14 | (p[2] & 127u) << 7 | (p[3] & 127u); }

Id3 read_id3(const std::vector<uint8_t> &f) {
    Id3 t;
    if (f.size() < 10 || std::memcmp(f.data(), "ID3", 3) != 0) return t;
    t.version = f[3];
    t.size = 10 + syncsafe(&f[6]);
    size_t at = 10;
    while (at + 10 <= t.size && f[at] != 0) {
        const std::string id(reinterpret_cast<const char *>(&f[at]), 4);
        const size_t n = t.version == 4 ? syncsafe(&f[at + 4])
                                        : static_cast<size_t>(f[at + 4]) << 24 | f[at + 5] << 16 | f[at + 6] << 8 |
                                              f[at + 7];
        const uint8_t *b = &f[at + 10];
        if (at + 10 + n > t.size || n == 0) {
            t.ok = false;
            return t;
        }
        const int enc = b[0];
        if (id == "APIC") {
            const uint8_t *m = b + 1;
            t.picture_mime = reinterpret_cast<const char *>(m);
            const uint8_t *q = m + t.picture_mime.size() + 1;
            t.picture_type = *q++;
            std::vector<std::string> d = strings_of(enc, q, n - static_cast<size_t>(q - b));
            size_t desc = enc == 1 || enc == 2 ? 2 * 1 + 2 : 1;  // BOM and terminator of an empty description
            if (enc == 0 || enc == 3) desc = d[0].size() + 1;
            t.picture.assign(q + desc, b + n);
        } else if (id == "TXXX") {
            std::vector<std::string> s = strings_of(enc, b + 1, n - 1);
            t.text["TXXX:" + s[0]] = s.size() > 1 ? s[1] : "";
            t.encoding["TXXX:" + s[0]] = enc;
        } else if (id == "COMM") {
            std::vector<std::string> s = strings_of(enc, b + 4, n - 4);
            t.text["COMM"] = s.size() > 1 ? s[1] : "";
        } else if (id[0] == 'T') {
            t.text[id] = strings_of(enc, b + 1, n - 1)[0];
            t.encoding[id] = enc;
        }
        at += 10 + n;
    }
    t.padding = t.size - at;
    for (size_t i = at; i < t.size; ++i) t.ok = t.ok && f[i] == 0;
    return t;
}

std::vector<uint8_t> mpeg_part(const std::vector<uint8_t> &f) {
    const size_t start = read_id3(f).size;
    size_t end = f.size();
    if (end >= start + 128 && std::memcmp(&f[end - 128], "TAG", 3) == 0) end -= 128;
    return std::vector<uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(start),
                                f.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string ffprobe_tag(const std::string &mp3, const std::string &key) {
    Result r = sh("ffprobe -v error -show_entries format_tags=" + key + " -of default=nw=1:nk=1 " + q(mp3));
    std::string v = r.out;
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

// CRC-16 of a protected frame (polynomial 0x8005 from 0xFFFF, most
// significant bit first) over the header's last two bytes and the side
// information, a bit at a time.
uint16_t frame_crc(const uint8_t *f, int side_bytes) {
    uint32_t crc = 0xFFFF;
    auto feed = [&](uint8_t byte) {
        for (int b = 7; b >= 0; --b) {
            const bool top = ((crc >> 15) & 1) != ((byte >> b) & 1);
            crc = (crc << 1) & 0xFFFF;
            if (top) crc ^= 0x8005;
        }
    };
    feed(f[2]);
    feed(f[3]);
    for (int i = 0; i < side_bytes; ++i) feed(f[6 + i]);
    return static_cast<uint16_t>(crc);
}

struct Encoded {
    Result run;
    std::vector<uint8_t> file;
    Id3 id3;
    std::vector<uint8_t> mpeg;
    mp3test::StreamWalk walk;
    std::string mp3;
};

Encoded encode(const std::string &args, const std::string &in, const std::string &name) {
    Encoded e;
    e.mp3 = path(name);
    e.run = sh(kMp3enc + " " + args + " " + in + " " + e.mp3);
    e.file = slurp(e.mp3);
    e.id3 = read_id3(e.file);
    e.mpeg = mpeg_part(e.file);
    e.walk = mp3test::walk_stream(e.mpeg);
    return e;
}

bool has_info_frame(const Encoded &e) {
    if (e.walk.frames.empty()) return false;
    const auto n = static_cast<size_t>(e.walk.frames[0].frame_bytes);
    const auto first = e.mpeg.begin() + static_cast<std::ptrdiff_t>(std::min(n, e.mpeg.size()));
    const char *names[] = {"Info", "Xing"};
    for (const char *s : names)
        if (std::search(e.mpeg.begin(), first, s, s + 4) != first) return true;
    return false;
}

// The audio frames' bit-rate indexes, the Info frame left out.
std::vector<int> audio_indexes(const Encoded &e) {
    std::vector<int> v;
    for (size_t i = has_info_frame(e) ? 1 : 0; i < e.walk.frames.size(); ++i) v.push_back(e.walk.frames[i].bitrate_index);
    return v;
}

bool all_equal(const std::vector<int> &v, int x) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [x](int i) { return i == x; });
}

}  // namespace

// Each spelling a user of other encoders types, the stream it gives.
TEST(Mp3encLame, SpellingsAndTheStreamsTheyGive) {
    const std::string st = write_wav("lame_st.wav", stereo_signal(2.0, 0.8, false), 2, 44100);
    const std::string left = write_wav("lame_left.wav", stereo_signal(2.0, 0.8, true), 2, 44100);
    const Encoded plain = encode("", st, "lame_plain.mp3");
    ASSERT_EQ(plain.run.code, 0) << plain.run.err;
    const double plain_rms = rms(decode_file(plain.mp3, true).s);
    ASSERT_GT(plain_rms, 0.2);

    using Check = std::function<void(const Encoded &)>;
    const struct Row {
        const char *args;
        bool left_input;
        Check check;
    } rows[] = {
        // -h is high quality, not the help: the 192 kbit/s stream is written.
        {"-h -b 192", false, [](const Encoded &e) { EXPECT_TRUE(all_equal(audio_indexes(e), 11)); }},
        {"--preset cbr 192", false, [](const Encoded &e) { EXPECT_TRUE(all_equal(audio_indexes(e), 11)); }},
        {"-b 320 -q 0", false, [](const Encoded &e) { EXPECT_TRUE(all_equal(audio_indexes(e), 14)); }},
        // -v is VBR (-V 4): a Xing frame, the rates following the content.
        {"-v", false,
         [](const Encoded &e) {
             std::vector<int> v = audio_indexes(e);
             EXPECT_LT(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
             EXPECT_NE(std::search(e.mpeg.begin(), e.mpeg.begin() + 64, "Xing", "Xing" + 4), e.mpeg.begin() + 64);
             // The one summary line: size and the rates the frames took.
             EXPECT_NE(e.run.err.find(" KiB, "), std::string::npos) << e.run.err;
             EXPECT_NE(e.run.err.find("(VBR "), std::string::npos) << e.run.err;
         }},
        {"-S --nohist --disptime 2 --clipdetect", false,
         [](const Encoded &e) { EXPECT_NE(e.run.err.find("no clipping: the decoded peak is"), std::string::npos); }},
        // -b and -B with -V: the frames' least and greatest rate.
        {"-V 0 -B 128", false,
         [](const Encoded &e) {
             std::vector<int> v = audio_indexes(e);
             EXPECT_LE(*std::max_element(v.begin(), v.end()), 9);
         }},
        {"-V 9 -b 160", false,
         [](const Encoded &e) {
             std::vector<int> v = audio_indexes(e);
             EXPECT_GE(*std::min_element(v.begin(), v.end()), 10);
         }},
        {"--preset 128", false,
         [](const Encoded &e) {
             EXPECT_NE(std::search(e.mpeg.begin(), e.mpeg.begin() + 64, "Xing", "Xing" + 4), e.mpeg.begin() + 64);
         }},
        // -p: every audio frame protected (the Info frame, which decoders
        // skip, is not), its CRC word that of its header and side
        // information.
        {"-p", false,
         [](const Encoded &e) {
             ASSERT_EQ(e.walk.side.size(), e.walk.frames.size());
             ASSERT_TRUE(has_info_frame(e));
             for (size_t i = 1; i < e.walk.frames.size(); ++i) {
                 const auto &h = e.walk.frames[i];
                 ASSERT_EQ(h.protection, 0) << "frame " << i;
                 const uint8_t *f = e.mpeg.data() + h.offset;
                 ASSERT_EQ(frame_crc(f, e.walk.side[i].side_bytes), f[4] << 8 | f[5]) << "frame " << i;
             }
         }},
        // -t: no Info frame; the first frame is audio.
        {"-t", false, [](const Encoded &e) { EXPECT_FALSE(has_info_frame(e)); }},
        // kHz values; a bit rate the input's rate has not.
        {"--resample 22.05", false,
         [](const Encoded &e) {
             for (const auto &h : e.walk.frames) ASSERT_EQ(h.sample_rate, 22050);
         }},
        {"-b 8", false,
         [](const Encoded &e) {
             for (const auto &h : e.walk.frames) ASSERT_EQ(h.sample_rate, 24000);
             EXPECT_TRUE(all_equal(audio_indexes(e), 1));
         }},
        // The default by the rate per channel (64 kbit/s: 17 kHz, as --help
        // lists), read back from the Info frame.
        {"--verbose", false,
         [](const Encoded &e) { EXPECT_NE(e.run.err.find("low-pass 17000 Hz"), std::string::npos) << e.run.err; }},
        {"--verbose --lowpass 16", false,
         [](const Encoded &e) { EXPECT_NE(e.run.err.find("low-pass 16000 Hz"), std::string::npos) << e.run.err; }},
        // Modes.
        {"-a", false, [](const Encoded &e) { EXPECT_EQ(e.walk.frames.back().mode, 3); }},
        {"-m f", false, [](const Encoded &e) { EXPECT_EQ(e.walk.frames.back().mode, 1); }},
        {"-m d", false, [](const Encoded &e) { EXPECT_EQ(e.walk.frames.back().mode, 0); }},
        {"-m l", true,
         [](const Encoded &e) {
             EXPECT_EQ(e.walk.frames.back().mode, 3);
             EXPECT_GT(rms(decode_file(e.mp3, true).s), 0.2);
         }},
        {"-m r", true, [](const Encoded &e) { EXPECT_LT(rms(decode_file(e.mp3, true).s), 0.002); }},
        // Levels: --scale 0.5 and --gain -6.02 halve it; --highpass 2 (kHz)
        // takes the 440 and 660 Hz tones away.
        {"--scale 0.5", false,
         [plain_rms](const Encoded &e) { EXPECT_NEAR(rms(decode_file(e.mp3, true).s) / plain_rms, 0.5, 0.01); }},
        {"--gain -6.0206", false,
         [plain_rms](const Encoded &e) { EXPECT_NEAR(rms(decode_file(e.mp3, true).s) / plain_rms, 0.5, 0.01); }},
        {"--scale-l 0.5 --scale-r 0", false,
         [](const Encoded &e) {
             Pcm d = decode_file(e.mp3, true);
             double r = 0;
             for (size_t i = 1; i < d.s.size(); i += 2) r = std::max(r, std::abs(d.s[i]) / 32768.0);
             EXPECT_LT(r, 0.01);
         }},
        {"--highpass 2", false,
         [plain_rms](const Encoded &e) { EXPECT_LT(rms(decode_file(e.mp3, true).s), 0.1 * plain_rms); }},
        {"--scale 4", false,
         [](const Encoded &e) { EXPECT_NE(e.run.err.find("samples clipped by --scale"), std::string::npos); }},
        // Tags: any text frame through --tv, ID3v2.3 by default.
        {"--tv TPE2=Band --tv TPOS=2/3 --tv TCOM=Writer --tv TXXX=MOOD=calm --tt 'T\xc3\xa9st' --ty 2024-05-06",
         false,
         [](const Encoded &e) {
             const Id3 &t = e.id3;
             EXPECT_EQ(t.version, 3);
             EXPECT_TRUE(t.ok);
             const std::map<std::string, std::string> want = {{"TPE2", "Band"},         {"TPOS", "2/3"},
                                                              {"TCOM", "Writer"},       {"TXXX:MOOD", "calm"},
                                                              {"TIT2", "T\xc3\xa9st"}, {"TYER", "2024"},
                                                              {"TDAT", "0605"}};
             for (const auto &w : want) {
                 ASSERT_TRUE(t.text.count(w.first)) << w.first;
                 EXPECT_EQ(t.text.at(w.first), w.second) << w.first;
             }
             EXPECT_EQ(t.encoding.at("TIT2"), 0) << "Latin-1 holds it";
             const std::map<std::string, std::string> ff = {{"album_artist", "Band"}, {"disc", "2/3"},
                                                            {"composer", "Writer"},   {"MOOD", "calm"},
                                                            {"title", "T\xc3\xa9st"}, {"date", "2024-05-06"}};
             for (const auto &w : ff) EXPECT_EQ(ffprobe_tag(e.mp3, w.first), w.second) << w.first;
         }},
        {"--tt '\xe2\x82\xacuro \xf0\x9f\x8e\xb5'", false,
         [](const Encoded &e) {
             EXPECT_EQ(e.id3.encoding.at("TIT2"), 1) << "UTF-16 where Latin-1 cannot";
             EXPECT_EQ(e.id3.text.at("TIT2"), "\xe2\x82\xacuro \xf0\x9f\x8e\xb5");
             EXPECT_EQ(ffprobe_tag(e.mp3, "title"), "\xe2\x82\xacuro \xf0\x9f\x8e\xb5");
         }},
        {"--id3v2.4 --tt '\xe2\x82\xacuro' --ty 2024-05-06", false,
         [](const Encoded &e) {
             EXPECT_EQ(e.id3.version, 4);
             EXPECT_EQ(e.id3.encoding.at("TIT2"), 3);
             EXPECT_EQ(e.id3.text.at("TDRC"), "2024-05-06");
             EXPECT_EQ(ffprobe_tag(e.mp3, "title"), "\xe2\x82\xacuro");
         }},
        // The room held for the ReplayGain values' longest forms comes on top.
        {"--pad-id3v2", false,
         [](const Encoded &e) {
             EXPECT_GE(e.id3.padding, 128u);
             EXPECT_LE(e.id3.padding, 140u);
         }},
        {"--pad-id3v2-size 1000 --noreplaygain", false, [](const Encoded &e) { EXPECT_EQ(e.id3.padding, 1000u); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        Encoded e = encode(row.args, row.left_input ? left : st, "lame_row.mp3");
        ASSERT_EQ(e.run.code, 0) << e.run.err;
        ASSERT_TRUE(e.walk.ok()) << e.walk.report();
        ASSERT_GT(e.walk.frames.size(), 10u);
        row.check(e);
    }
    // -? and --help print the help and write nothing.
    for (const char *h : {"'-?'", "--help"}) {
        Result r = sh(kMp3enc + " " + h);
        EXPECT_EQ(r.code, 0);
        EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    }
}

// The peers read the streams of -p, -t and ID3v2.3 tags without a complaint.
TEST(Mp3encLame, PeersAcceptCrcInfoLessAndId3v23Streams) {
    const std::string st = write_wav("peer_st.wav", stereo_signal(2.0, 0.8, false), 2, 44100);
    std::string png = path("peer_cover.png");
    ASSERT_EQ(sh("ffmpeg -nostdin -v error -y -f lavfi -i color=blue:s=16x16 -frames:v 1 " + png).code, 0);
    for (const char *args : {"-p", "-p -V 2", "-t", "-t -p -b 96", "--tt 'T\xc3\xa9st \xe2\x82\xac' --ti " /* + png */}) {
        SCOPED_TRACE(args);
        std::string a = args;
        if (a.find("--ti") != std::string::npos) a += png;
        Encoded e = encode(a, st, "peer.mp3");
        ASSERT_EQ(e.run.code, 0) << e.run.err;
        const bool vbr = a.find("-V") != std::string::npos || a.find("--abr") != std::string::npos;
        Result mc = sh("mp3check -e -S " + std::string(vbr ? "-B " : "") + q(e.mp3));
        EXPECT_EQ(mc.code, 0) << mc.out << mc.err;
        EXPECT_EQ(mc.out.find("error"), std::string::npos) << mc.out;
        Result mv = sh("mp3val " + q(e.mp3));
        EXPECT_EQ(mv.out.find("WARNING"), std::string::npos) << mv.out;
        EXPECT_EQ(mv.out.find("ERROR"), std::string::npos) << mv.out;
        Result ff = sh("ffmpeg -nostdin -v error -i " + q(e.mp3) + " -f null -");
        EXPECT_EQ(ff.code, 0);
        EXPECT_EQ(ff.err, "");
    }
}

namespace {

// libebur128 over the interleaved stereo signals of an album.
double album_gain_of(const std::vector<std::vector<double>> &tracks) {
    std::vector<ebur128_state *> sts;
    for (const auto &x : tracks) {
        ebur128_state *s = ebur128_init(2, 44100, EBUR128_MODE_I);
        ebur128_add_frames_double(s, x.data(), x.size() / 2);
        sts.push_back(s);
    }
    double lufs = 0;
    ebur128_loudness_global_multiple(sts.data(), sts.size(), &lufs);
    for (ebur128_state *s : sts) ebur128_destroy(&s);
    return -18 - lufs;
}

double decoded_peak(const std::string &mp3) {
    Pcm d = decode_file(mp3, false);
    int m = 0;
    for (int16_t v : d.s) m = std::max(m, std::abs(static_cast<int>(v)));
    return m / 32768.0;
}

double db(double ratio) { return 20 * std::log10(ratio); }

}  // namespace

// Three FLAC files with Vorbis comments and a picture, one run: every tag
// arrives in its MP3, the album gain is libebur128's over the three, the
// peaks are the decoded streams'.
TEST(Mp3encLame, AlbumOfFlacFilesKeepsItsTagsAndGain) {
    if (sh("command -v flac").code != 0) GTEST_SKIP() << "no flac to make the album";
    std::string png = path("album_cover.png");
    ASSERT_EQ(sh("ffmpeg -nostdin -v error -y -f lavfi -i color=green:s=24x24 -frames:v 1 " + png).code, 0);
    const std::vector<uint8_t> cover = slurp(png);
    std::vector<std::vector<double>> signals;
    std::vector<std::string> flacs;
    const double levels[] = {0.9, 0.3, 0.6};
    for (int k = 0; k < 3; ++k) {
        signals.push_back(stereo_signal(1.5 + k * 0.5, levels[k], false, 10 + k));
        const std::string n = std::to_string(k + 1);
        const std::string wav = write_wav("album" + n + ".wav", signals.back(), 2, 44100);
        flacs.push_back(path("album" + n + ".flac"));
        ASSERT_EQ(sh("flac -s -f --picture=" + png + " -T TITLE='Song " + n + "' -T ARTIST='Art\xc3\xaest' -T ALBUM=Record"
                     " -T ALBUMARTIST=Band -T DATE=2021-03-04 -T TRACKNUMBER=" + n + " -T TRACKTOTAL=3"
                     " -T DISCNUMBER=1 -T DISCTOTAL=2 -T GENRE=Jazz -T COMMENT='note " + n + "' -T COMPOSER=Writer"
                     " -o " + flacs.back() + " " + wav).code, 0);
    }
    const std::string dir = path("album_out");
    Result r = sh(kMp3enc + " --album-gain -o " + dir + " " + flacs[0] + " " + flacs[1] + " " + flacs[2]);
    ASSERT_EQ(r.code, 0) << r.err;
    const double album = album_gain_of(signals);
    double album_peak = 0;
    for (int k = 0; k < 3; ++k) {
        const std::string n = std::to_string(k + 1), mp3 = dir + "/album" + n + ".mp3";
        SCOPED_TRACE(mp3);
        const Id3 t = read_id3(slurp(mp3));
        ASSERT_TRUE(t.ok);
        const std::map<std::string, std::string> want = {
            {"TIT2", "Song " + n}, {"TPE1", "Art\xc3\xaest"}, {"TALB", "Record"}, {"TPE2", "Band"},
            {"TYER", "2021"},      {"TDAT", "0403"},          {"TRCK", n + "/3"}, {"TPOS", "1/2"},
            {"TCON", "Jazz"},      {"COMM", "note " + n},     {"TCOM", "Writer"}};
        for (const auto &w : want) {
            ASSERT_TRUE(t.text.count(w.first)) << w.first;
            EXPECT_EQ(t.text.at(w.first), w.second) << w.first;
        }
        EXPECT_EQ(t.picture_mime, "image/png");
        EXPECT_EQ(t.picture_type, 3);
        EXPECT_EQ(t.picture, cover);
        EXPECT_EQ(ffprobe_tag(mp3, "album_artist"), "Band");
        const double gain = std::atof(t.text.at("TXXX:REPLAYGAIN_ALBUM_GAIN").c_str());
        const double peak = std::atof(t.text.at("TXXX:REPLAYGAIN_TRACK_PEAK").c_str());
        const double decoded = decoded_peak(mp3);
        album_peak = std::max(album_peak, decoded);
        std::printf("[ album    ] track %s: album gain %+.2f dB (libebur128 %+.3f), peak %.6f (decoded %.6f)\n",
                    n.c_str(), gain, album, peak, decoded);
        EXPECT_NEAR(gain, album, 0.1);
        EXPECT_NEAR(db(peak / decoded), 0, 0.1);
    }
    for (int k = 0; k < 3; ++k) {
        const Id3 t = read_id3(slurp(dir + "/album" + std::to_string(k + 1) + ".mp3"));
        EXPECT_NEAR(db(std::atof(t.text.at("TXXX:REPLAYGAIN_ALBUM_PEAK").c_str()) / album_peak), 0, 0.1);
    }
    // One input: the album is that track.
    const std::string one = path("album_one.mp3");
    ASSERT_EQ(sh(kMp3enc + " -q --album-gain " + flacs[1] + " " + one).code, 0);
    const Id3 t = read_id3(slurp(one));
    EXPECT_EQ(t.text.at("TXXX:REPLAYGAIN_ALBUM_GAIN"), t.text.at("TXXX:REPLAYGAIN_TRACK_GAIN"));
    EXPECT_EQ(t.text.at("TXXX:REPLAYGAIN_ALBUM_PEAK"), t.text.at("TXXX:REPLAYGAIN_TRACK_PEAK"));
    // The options override the source's tags; --no-source-tags drops them.
    ASSERT_EQ(sh(kMp3enc + " -q --tt Other --tv TPE2=Else " + flacs[0] + " " + one).code, 0);
    const Id3 o = read_id3(slurp(one));
    EXPECT_EQ(o.text.at("TIT2"), "Other");
    EXPECT_EQ(o.text.at("TPE2"), "Else");
    EXPECT_EQ(o.text.at("TALB"), "Record");
    ASSERT_EQ(sh(kMp3enc + " -q --no-source-tags " + flacs[0] + " " + one).code, 0);
    EXPECT_EQ(read_id3(slurp(one)).text.count("TALB"), 0u);
}

// An output that cannot seek gets the same ReplayGain as a file, measured in
// a first pass over the input file.
TEST(Mp3encLame, ReplayGainOnAPipeFromAFirstPass) {
    const std::string wav = write_wav("rgpipe.wav", stereo_signal(2.0, 0.7, false), 2, 44100);
    const std::string file = path("rgpipe_file.mp3"), piped = path("rgpipe_pipe.mp3");
    ASSERT_EQ(sh(kMp3enc + " -q " + wav + " " + file).code, 0);
    Result r = sh(kMp3enc + " -q " + wav + " - | cat > " + piped);
    ASSERT_EQ(r.code, 0) << r.err;
    const Id3 a = read_id3(slurp(file)), b = read_id3(slurp(piped));
    ASSERT_TRUE(b.text.count("TXXX:REPLAYGAIN_TRACK_GAIN"));
    EXPECT_EQ(a.text.at("TXXX:REPLAYGAIN_TRACK_GAIN"), b.text.at("TXXX:REPLAYGAIN_TRACK_GAIN"));
    EXPECT_EQ(a.text.at("TXXX:REPLAYGAIN_TRACK_PEAK"), b.text.at("TXXX:REPLAYGAIN_TRACK_PEAK"));
    EXPECT_NEAR(db(std::atof(b.text.at("TXXX:REPLAYGAIN_TRACK_PEAK").c_str()) / decoded_peak(piped)), 0, 0.01);
    // The audio frames are the same: the second pass codes what the first measured.
    const std::vector<uint8_t> fa = mpeg_part(slurp(file)), fb = mpeg_part(slurp(piped));
    const mp3test::StreamWalk wa = mp3test::walk_stream(fa);
    ASSERT_FALSE(wa.frames.empty());
    const auto skip = static_cast<std::ptrdiff_t>(wa.frames[0].frame_bytes);
    ASSERT_EQ(fa.size(), fb.size());
    EXPECT_TRUE(std::equal(fa.begin() + skip, fa.end(), fb.begin() + skip));
}

// --decode: the MP3 back to WAV, gapless, as libmpg123 reads it.
TEST(Mp3encLame, DecodeWritesTheGaplessSamples) {
    const std::string wav = write_wav("dec_in.wav", stereo_signal(1.0, 0.7, false), 2, 44100);
    const std::string mp3 = path("dec.mp3"), out = path("dec_out.wav"), raw = path("dec_out.raw");
    ASSERT_EQ(sh(kMp3enc + " -q " + wav + " " + mp3).code, 0);
    ASSERT_EQ(sh(kMp3enc + " -q --decode " + mp3 + " " + out).code, 0);
    ASSERT_EQ(sh(kMp3enc + " -q --decode -t " + mp3 + " " + raw).code, 0);
    Pcm d = decode_file(mp3, true);
    ASSERT_TRUE(d.ok);
    std::vector<uint8_t> w = slurp(out), pcm(reinterpret_cast<const uint8_t *>(d.s.data()),
                                             reinterpret_cast<const uint8_t *>(d.s.data() + d.s.size()));
    ASSERT_EQ(w.size(), 44 + pcm.size());
    EXPECT_EQ(std::memcmp(w.data(), "RIFF", 4), 0);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), w.begin() + 44));
    EXPECT_EQ(slurp(raw), pcm);
    EXPECT_EQ(d.frames(), 44100u);
}

namespace {

// The RMS error of the joined decodes against the signal over the 600
// samples around the split, and the largest over the other 600-sample
// windows (aligned on the split) 3000 samples or more from both ends,
// where a stream starts and stops.
struct SplitError {
    double at_split = 0, elsewhere = 0;
};

SplitError split_error(const std::vector<double> &x, size_t split, const std::string &a, const std::string &b) {
    Pcm da = decode_file(a, true), db = decode_file(b, true);
    EXPECT_TRUE(da.ok && db.ok);
    EXPECT_EQ(da.frames(), split);
    EXPECT_EQ(da.frames() + db.frames(), x.size() / 2);
    std::vector<int16_t> joined = da.s;
    joined.insert(joined.end(), db.s.begin(), db.s.end());
    const auto n = static_cast<long>(std::min(joined.size(), x.size()) / 2);
    auto window = [&](long from) {
        double e = 0;
        for (long i = from; i < from + 600; ++i)
            for (int c = 0; c < 2; ++c) {
                const double d = joined[2 * i + c] / 32768.0 - x[2 * i + c];
                e += d * d;
            }
        return std::sqrt(e / 1200);
    };
    SplitError r;
    const long s = static_cast<long>(split);
    r.at_split = window(s - 300);
    for (long from = s - 300 - 600 * ((s - 3300) / 600); from + 600 + 3000 <= n; from += 600)
        if (from != s - 300) r.elsewhere = std::max(r.elsewhere, window(from));
    return r;
}

}  // namespace

// --nogap over a signal cut in two at an odd sample: the two files decoded
// gaplessly and joined are the signal, sample for sample in length, with no
// more than twice the error at the cut than anywhere else.
TEST(Mp3encLame, NogapJoinsAtAnOddSample) {
    std::vector<double> x = stereo_signal(3.0, 0.8, false, 7, 0.0);
    const size_t split = 66151;
    std::vector<double> first(x.begin(), x.begin() + 2 * split), second(x.begin() + 2 * split, x.end());
    const std::string a = write_wav("gap_a.wav", first, 2, 44100), b = write_wav("gap_b.wav", second, 2, 44100);
    // Quantized as the WAV holds it, the reference.
    for (double &v : x) v = std::lround(v * 32767) / 32768.0;
    for (const char *args : {"", "-V 2"}) {
        SCOPED_TRACE(args);
        const std::string dir = path(std::string("gap") + (args[0] ? "_vbr" : "_cbr"));
        Result r = sh(kMp3enc + " -q --nogap " + args + " -o " + dir + " " + a + " " + b);
        ASSERT_EQ(r.code, 0) << r.err;
        const SplitError g = split_error(x, split, dir + "/gap_a.mp3", dir + "/gap_b.mp3");
        ASSERT_EQ(sh(kMp3enc + " -q " + args + " -o " + dir + "/apart " + a + " " + b).code, 0);
        const SplitError s = split_error(x, split, dir + "/apart/gap_a.mp3", dir + "/apart/gap_b.mp3");
        std::printf("[ nogap    ] %s: RMS error at the split %.4f, elsewhere at most %.4f; encoded apart %.4f\n",
                    args[0] ? args : "CBR", g.at_split, g.elsewhere, s.at_split);
        EXPECT_LE(g.at_split, 2 * g.elsewhere);
        // Each file is a whole stream the peers accept.
        for (const std::string &f : {dir + "/gap_a.mp3", dir + "/gap_b.mp3"}) {
            Result ff = sh("ffmpeg -nostdin -v error -i " + q(f) + " -f null -");
            EXPECT_EQ(ff.err, "") << f;
        }
    }
}
