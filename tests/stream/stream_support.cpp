// Shared helpers of the stream tests: signals, whole-file encodes, gapless
// decoding by libmpg123 and the Info frame's fields.
#include "stream/stream_support.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "support/decoder.h"

namespace streamtest {

// Two tones per channel (different pitches) with some noise, interleaved.
std::vector<int16_t> make_pcm(int rate, int channels, size_t frames, uint32_t seed, int noise) {
    std::vector<int16_t> v(frames * static_cast<size_t>(channels));
    uint32_t s = seed;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            s = s * 1664525u + 1013904223u;
            const double t = static_cast<double>(i) / rate;
            const double x = 9000 * std::sin(2 * M_PI * 330.0 * (c + 1) * t) +
                             4000 * std::sin(2 * M_PI * (1500.0 + 200 * c) * t) +
                             noise * static_cast<double>(static_cast<int32_t>(s >> 16) - 32768) / 32768;
            v[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(x);
        }
    return v;
}

mp3_stream_config config(int rate, int channels, int vbr) {
    mp3_stream_config c;
    mp3_stream_config_default(&c);
    c.sample_rate = rate;
    c.channels = channels;
    c.vbr = vbr;
    return c;
}

// The whole file: placeholder Info frame, the input in chunks of the given
// sizes (cycled), finish, then the final Info frame over the placeholder.
Bytes encode(const mp3_stream_config &cfg, const std::vector<int16_t> &pcm, const std::vector<size_t> &chunks) {
    mp3_stream *s = nullptr;
    EXPECT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
    if (s == nullptr) return {};
    Bytes out(MP3_STREAM_INFO_FRAME_MAX);
    size_t n = 0;
    EXPECT_EQ(mp3_stream_info_frame(s, out.data(), out.size(), &n), MP3_STREAM_OK);
    out.resize(n);
    const size_t info = n, total = pcm.size() / static_cast<size_t>(cfg.channels);
    for (size_t at = 0, k = 0; at < total; ++k) {
        const size_t len = std::min(chunks[k % chunks.size()], total - at);
        Bytes buf(mp3_stream_max_output(s, len));
        EXPECT_EQ(
            mp3_stream_encode(s, pcm.data() + at * static_cast<size_t>(cfg.channels), len, buf.data(), buf.size(), &n),
            MP3_STREAM_OK);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(n));
        at += len;
    }
    Bytes buf(mp3_stream_max_output(s, 0));
    EXPECT_EQ(mp3_stream_finish(s, buf.data(), buf.size(), &n), MP3_STREAM_OK);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(n));
    EXPECT_EQ(mp3_stream_info_frame(s, out.data(), info, &n), MP3_STREAM_OK);
    EXPECT_EQ(n, info);
    mp3_stream_close(s);
    return out;
}

// libmpg123 with gapless trimming from the Info frame.
Pcm decode_gapless(const Bytes &mp3) {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    Pcm p;
    mpg123_handle *h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    mpg123_format_none(h);
    for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(h, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(h);
    mpg123_feed(h, mp3.data(), mp3.size());
    unsigned char buf[16384];
    for (;;) {
        size_t done = 0;
        const int r = mpg123_read(h, buf, sizeof buf, &done);
        const int16_t *x = reinterpret_cast<const int16_t *>(buf);
        p.s.insert(p.s.end(), x, x + done / 2);
        if (r == MPG123_NEW_FORMAT) {
            int enc = 0;
            mpg123_getformat(h, &p.rate, &p.channels, &enc);
        } else if (r == MPG123_NEED_MORE || r == MPG123_DONE) {
            break;
        } else if (r != MPG123_OK) {
            p.error = mpg123_strerror(h);
            break;
        }
    }
    mpg123_delete(h);
    return p;
}

// SNR of the decoded samples against the input, the decoded ones `lag`
// samples later (earlier when negative).
double snr_db(const std::vector<int16_t> &ref, const std::vector<int16_t> &dec, int channels, long lag) {
    double sig = 0, err = 0;
    const long n = static_cast<long>(ref.size()) / channels;
    for (long i = std::max(0L, -lag); i < n && i + lag < n; ++i)
        for (int c = 0; c < channels; ++c) {
            const double x = ref[static_cast<size_t>(i * channels + c)];
            const double y = dec[static_cast<size_t>((i + lag) * channels + c)];
            sig += x * x;
            err += (x - y) * (x - y);
        }
    return 10 * std::log10(sig / (err + 1e-9));
}

// CRC-16, polynomial 0x8005 bit-reflected, a bit at a time.
uint16_t crc16_bitwise(const uint8_t *p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

Tag read_tag(const Bytes &mp3) {
    mp3test::FrameHeader h;
    EXPECT_TRUE(mp3test::parse_header(mp3.data(), mp3.size(), &h));
    const uint8_t *p = mp3.data() + 4 + (h.version == 1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17));
    auto be32 = [&] {
        const uint32_t v = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
        p += 4;
        return v;
    };
    Tag t;
    t.id.assign(reinterpret_cast<const char *>(p), 4);
    p += 4;
    t.flags = be32();
    if (t.flags & 1) t.frames = be32();
    if (t.flags & 2) t.bytes = be32();
    if (t.flags & 4) {
        t.toc = p;
        p += 100;
    }
    const uint8_t *ext = p + 4;  // after the quality indicator
    t.peak = static_cast<uint32_t>(ext[11]) << 24 | static_cast<uint32_t>(ext[12]) << 16 | ext[13] << 8 | ext[14];
    t.radio_gain = ext[15] << 8 | ext[16];
    t.lowpass = ext[10] * 100;
    t.delay = ext[21] << 4 | ext[22] >> 4;
    t.padding = (ext[22] & 15) << 8 | ext[23];
    t.stereo = ext[24] >> 2 & 7;
    t.header_mode = h.mode;
    const size_t crc_at = static_cast<size_t>(ext + 34 - mp3.data());
    t.crc_ok = crc16_bitwise(mp3.data(), crc_at) == (mp3[crc_at] << 8 | mp3[crc_at + 1]);
    t.music_crc = static_cast<uint16_t>(ext[32] << 8 | ext[33]);
    return t;
}

// The Info frame's counts against the frames a parser of our own finds.
void check_info(const Bytes &mp3, bool vbr, int toc_slack) {
    const mp3test::StreamWalk w = mp3test::walk_stream(mp3);
    ASSERT_TRUE(w.ok()) << w.report();
    const Tag t = read_tag(mp3);
    EXPECT_EQ(t.id, vbr ? "Xing" : "Info");
    EXPECT_TRUE(t.crc_ok);
    EXPECT_EQ(t.radio_gain, 0);
    // The Info frame's header says the audio frames' mode, and the
    // extension's stereo bits say it in the extension's own code.
    ASSERT_GE(w.frames.size(), 2u);
    const int mode = w.frames[1].mode;
    EXPECT_EQ(t.header_mode, mode);
    const int stereo_code[4] = {1, 3, 2, 0};  // header mode 0 stereo, 1 joint, 2 dual, 3 mono
    EXPECT_EQ(t.stereo, stereo_code[mode]) << "header mode " << mode;
    // The music CRC covers the audio frames after the Info frame.
    const size_t info = static_cast<size_t>(w.frames[0].frame_bytes);
    EXPECT_EQ(t.music_crc, crc16_bitwise(mp3.data() + info, mp3.size() - info));
    // Frames and bytes always; the seek table too, except where a CBR stream's
    // own frame length has no room for it (CBR seeks by proportion).
    ASSERT_EQ(t.flags & 3u, 3u);
    EXPECT_EQ(t.frames, w.frames.size() - 1);
    EXPECT_EQ(t.bytes, mp3.size());
    if (vbr) {
        ASSERT_TRUE(t.flags & 4u);
    }
    if (!(t.flags & 4u)) return;
    // Seek table: entry i is the byte offset of the frame at i % of them, in
    // 256ths of the file.
    const size_t audio = w.frames.size() - 1;
    for (int i = 0; i < 100; ++i) {
        const size_t offset = w.frames[1 + audio * static_cast<size_t>(i) / 100].offset;
        const int exact = static_cast<int>(offset * 256 / mp3.size());
        EXPECT_LE(std::abs(t.toc[i] - exact), toc_slack) << "entry " << i << ": " << int(t.toc[i]) << ", exact " << exact;
    }
}

}  // namespace streamtest
