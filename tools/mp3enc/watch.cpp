#include "watch.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "common.h"

namespace mp3enc {

namespace {

struct Bits {
    const uint8_t *p;
    size_t n, at = 0;
    unsigned get(int k) {
        unsigned v = 0;
        for (int i = 0; i < k; ++i, ++at) v = v << 1 | (at / 8 < n ? (p[at / 8] >> (7 - at % 8)) & 1u : 0u);
        return v;
    }
};

const int kBitrates[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                              {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// The length of the Layer III frame at p, 0 when p holds no header.
size_t frame_length(const uint8_t *p) {
    if (p[0] != 0xFF || (p[1] & 0xE6) != 0xE2) return 0;
    const int ver = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int bi = p[2] >> 4, ri = (p[2] >> 2) & 3;
    if (ver == 1 || bi == 0 || bi == 15 || ri == 3) return 0;
    const int v = ver == 3 ? 0 : ver == 2 ? 1 : 2;
    const int rate = kRates[v][ri], kbps = kBitrates[v == 0 ? 0 : 1][bi];
    return static_cast<size_t>((v == 0 ? 144000 : 72000) * kbps / rate + ((p[2] >> 1) & 1));
}

std::once_flag g_mpg123_init;

// The largest magnitude and the samples at full scale (either sign), by a
// loop in 16-bit lanes that the compiler vectorises with SSE2 alone
// (locals, not the members the samples might alias).
void scan(const int16_t *s, size_t n, int *peak, int64_t *clipped) {
    int16_t hi = 0, lo = 0;
    int64_t c = 0;
    for (size_t at = 0; at < n; at += 4096) {
        const size_t m = std::min<size_t>(4096, n - at);
        int16_t count = 0;  // at most 4096
        for (size_t k = 0; k < m; ++k) {
            const int16_t v = s[at + k];
            hi = v > hi ? v : hi;
            lo = v < lo ? v : lo;
            count = static_cast<int16_t>(count + (v >= 32767 || v <= -32767 ? 1 : 0));
        }
        c += count;
    }
    *peak = std::max({*peak, static_cast<int>(hi), -static_cast<int>(lo)});
    *clipped += c;
}

}  // namespace

StreamWatch::StreamWatch(bool decode) {
    if (!decode) return;
    std::call_once(g_mpg123_init, [] { mpg123_init(); });
    auto *h = mpg123_new(nullptr, nullptr);
    if (!h) throw ToolError(kExitEncoder, "cannot start the decoder for the peak");
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(h);
    for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(h, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(h) != MPG123_OK) {
        mpg123_delete(h);
        throw ToolError(kExitEncoder, "cannot start the decoder for the peak");
    }
    h_ = h;
}

StreamWatch::~StreamWatch() {
    if (h_) mpg123_delete(static_cast<mpg123_handle *>(h_));
}

void StreamWatch::add(const uint8_t *p, size_t n) {
    if (h_) decode(p, n);
    pending_.insert(pending_.end(), p, p + n);
    size_t at = 0;
    while (pending_.size() - at >= 4) {
        const size_t len = frame_length(pending_.data() + at);
        if (len == 0) {
            ++at;  // not ours to judge: the encoder writes whole frames
            continue;
        }
        if (pending_.size() - at < len) break;
        frame(pending_.data() + at, len);
        at += len;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void StreamWatch::frame(const uint8_t *f, size_t n) {
    ++frames_;
    ++by_index_[f[2] >> 4];
    const bool mpeg1 = ((f[1] >> 3) & 3) == 3, mono = (f[3] >> 6) == 3;
    if ((f[3] >> 6) == 1 && (f[3] & 0x20)) ++ms_frames_;
    Bits b{f, n, (f[1] & 1) ? 32u : 48u};  // after the CRC word when protected
    const int channels = mono ? 1 : 2, granules = mpeg1 ? 2 : 1;
    b.get(mpeg1 ? 9 : 8);
    b.get(mpeg1 ? (mono ? 5 : 3) : (mono ? 1 : 2));
    if (mpeg1) b.get(4 * channels);
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            b.get(12 + 9 + 8 + (mpeg1 ? 4 : 9));
            ++granules_;
            if (b.get(1)) {
                if (b.get(2) == 2) ++short_granules_;
                b.get(1 + 10 + 9);
            } else {
                b.get(15 + 4 + 3);
            }
            b.get(mpeg1 ? 3 : 2);
        }
}

void StreamWatch::decode(const uint8_t *p, size_t n) {
    auto *h = static_cast<mpg123_handle *>(h_);
    unsigned char out[16384];
    const unsigned char *in = p;
    size_t in_n = n;
    for (;;) {
        size_t done = 0;
        const int r = mpg123_decode(h, in, in_n, out, sizeof out, &done);
        in = nullptr;
        in_n = 0;
        scan(reinterpret_cast<const int16_t *>(out), done / 2, &peak_, &clipped_);
        if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && done > 0)) continue;
        break;  // MPG123_NEED_MORE, or an error the stream checks elsewhere catch
    }
}

void StreamWatch::finish() {
    // The decoder holds back the last frame until it sees the next header.
    if (h_) decode(nullptr, 0);
}

int StreamWatch::least_index() const {
    for (int i = 1; i < 15; ++i)
        if (by_index_[i]) return i;
    return 0;
}

int StreamWatch::greatest_index() const {
    for (int i = 14; i > 0; --i)
        if (by_index_[i]) return i;
    return 0;
}

double StreamWatch::mid_side_share() const { return frames_ ? static_cast<double>(ms_frames_) / frames_ : 0; }
double StreamWatch::short_share() const {
    return granules_ ? static_cast<double>(short_granules_) / granules_ : 0;
}

}  // namespace mp3enc
