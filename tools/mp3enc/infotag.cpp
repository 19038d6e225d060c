#include "infotag.h"

#include <cstring>

#ifndef MP3ENC_VERSION
#define MP3ENC_VERSION "0.0.0"
#endif

namespace mp3enc {

namespace {

const int kRatesV1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
const int kRatesV2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
// Sample rates by [version bits][index]; version bits 0 = 2.5, 2 = 2, 3 = 1.
const int kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// Tag body after the side information: "Info", flags, frames, bytes, seek
// table, quality, then the 36-byte extension.
constexpr size_t kTocBytes = 100;
constexpr size_t kTagBytes = 4 + 4 + 4 + 4 + kTocBytes + 4 + 36;

}  // namespace

int mpeg_version(int rate) { return rate >= 32000 ? 1 : rate >= 16000 ? 2 : 3; }
int samples_per_frame(int rate) { return mpeg_version(rate) == 1 ? 1152 : 576; }
const int *bitrate_table(int rate) { return (mpeg_version(rate) == 1 ? kRatesV1 : kRatesV2) + 1; }

int frame_length(const uint8_t *p, size_t avail, int *kbps) {
    if (avail < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    int vbits = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
    int bi = p[2] >> 4, si = (p[2] >> 2) & 3, pad = (p[2] >> 1) & 1;
    if (vbits == 1 || layer != 1 || bi == 0 || bi == 15 || si == 3) return 0;
    int rate = kSampleRates[vbits][si];
    int k = (vbits == 3 ? kRatesV1 : kRatesV2)[bi];
    if (kbps) *kbps = k;
    return (vbits == 3 ? 144000 : 72000) * k / rate + pad;
}

// CRC-16 (polynomial 0x8005, reflected), as the Info-tag extension uses, a
// byte at a time: entry b is the register after shifting b through 8 steps.
struct Crc16Table {
    uint16_t t[256];
    constexpr Crc16Table() : t() {
        for (int b = 0; b < 256; ++b) {
            uint16_t crc = static_cast<uint16_t>(b);
            for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
            t[b] = crc;
        }
    }
};
constexpr Crc16Table kCrc16;

uint16_t crc16(uint16_t crc, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16.t[(crc ^ p[i]) & 0xFF]);
    return crc;
}

std::string encoder_name() {
    std::string v = MP3ENC_VERSION;
    // Major.minor of the version.
    size_t dot = v.find('.');
    if (dot != std::string::npos) {
        size_t dot2 = v.find('.', dot + 1);
        if (dot2 != std::string::npos) v = v.substr(0, dot2);
    }
    std::string name = "mp3enc" + v;
    name.resize(9, ' ');
    return name;
}

InfoFrame::InfoFrame(int rate, int channels, bool joint, int cbr_kbps)
    : rate_(rate), channels_(channels), joint_(joint) {
    const int version = mpeg_version(rate);
    side_ = version == 1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
    const int *table = bitrate_table(rate);
    const size_t need = 4 + side_ + kTagBytes;
    auto bytes_at = [&](int idx) {
        return static_cast<size_t>((version == 1 ? 144000 : 72000) * table[idx - 1] / rate);
    };
    // At the stream's own rate, so that every frame header agrees; a CBR
    // stream seeks by proportion, so its seek table goes first when the
    // frame is too small for it.
    for (int idx = 1; idx <= 14; ++idx) {
        if (table[idx - 1] != cbr_kbps) continue;
        if (bytes_at(idx) >= need) index_ = idx;
        else if (bytes_at(idx) >= need - kTocBytes) index_ = idx, toc_ = false;
    }
    for (int idx = 1; idx <= 14 && index_ == 0; ++idx)
        if (bytes_at(idx) >= need) index_ = idx;
    size_ = bytes_at(index_);
}

std::vector<uint8_t> InfoFrame::build(const InfoFields &f) const {
    const int version = mpeg_version(rate_);
    int si = 0;
    const int *rates = version == 1 ? kSampleRates[3] : version == 2 ? kSampleRates[2] : kSampleRates[0];
    for (int i = 0; i < 3; ++i)
        if (rates[i] == rate_) si = i;
    const int vbits = version == 1 ? 3 : version == 2 ? 2 : 0;
    const int mode = channels_ == 1 ? 3 : joint_ ? 1 : 0;

    // The frame is large enough for the longest tag (see the constructor).
    std::vector<uint8_t> v(size_, 0);
    size_t at = 0;
    auto put8 = [&](int x) { v[at++] = static_cast<uint8_t>(x); };
    auto put32 = [&](uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) put8(static_cast<int>((x >> s) & 0xFF));
    };
    auto put_str = [&](const std::string &str) {
        for (char c : str) put8(static_cast<uint8_t>(c));
    };
    put8(0xFF);
    put8(0xE0 | vbits << 3 | 1 << 1 | 1);  // Layer III, no CRC
    // Private, copyright and original bits as in the audio frames: checkers
    // and demuxers expect the constant header fields of every frame to agree.
    put8(index_ << 4 | si << 2 | 1);
    put8(mode << 6 | 1 << 3 | 1 << 2);
    at += side_;  // empty side information: a silent frame to other decoders

    put_str(f.vbr ? "Xing" : "Info");
    const bool toc = f.have_bytes && toc_;
    put32((f.have_frames ? 1u : 0u) | (f.have_bytes ? 2u : 0u) | (toc ? 4u : 0u) | 8u);
    if (f.have_frames) put32(f.frames);
    if (f.have_bytes) put32(f.bytes);
    if (toc)
        for (uint8_t t : f.toc) put8(t);
    put32(0);  // quality indicator: not used

    // Extension: name, revision/method, lowpass, peak and ReplayGain, flags,
    // rate, delay and padding, misc, gain, preset, music length and CRCs.
    put_str(encoder_name());
    put8(f.vbr ? 0x03 : 0x01);  // revision 0; 1 CBR, 3 mean-rate VBR
    int lp = (f.lowpass_hz + 50) / 100;
    put8(lp > 255 ? 255 : lp);
    // Peak, then the track ("radio") gain: name 1, originator 3 (measured
    // automatically), sign, 0.1 dB magnitude; no album gain.
    put32(f.have_gain ? f.peak : 0);
    const int g = f.gain_tenths_db < -511 ? -511 : f.gain_tenths_db > 511 ? 511 : f.gain_tenths_db;
    const int radio = f.have_gain ? (1 << 13 | 3 << 10 | (g < 0 ? 1 << 9 : 0) | (g < 0 ? -g : g)) : 0;
    put8(radio >> 8);
    put8(radio & 0xFF);
    at += 2;
    put8(0);
    put8(f.kbps > 255 ? 255 : f.kbps);
    int d = f.delay < 0 ? 0 : f.delay > 4095 ? 4095 : f.delay;
    int p = f.padding < 0 ? 0 : f.padding > 4095 ? 4095 : f.padding;
    put8(d >> 4);
    put8((d & 15) << 4 | p >> 8);
    put8(p & 0xFF);
    int src = f.source_rate <= 32000 ? 0 : f.source_rate <= 44100 ? 1 : f.source_rate <= 48000 ? 2 : 3;
    int stereo = channels_ == 1 ? 0 : joint_ ? 3 : 1;
    put8(src << 6 | stereo << 2);
    at += 3;  // gain, preset and surround
    put32(f.have_bytes ? f.bytes : 0);
    put8(f.music_crc >> 8);
    put8(f.music_crc & 0xFF);
    uint16_t tag_crc = crc16(0, v.data(), at);
    put8(tag_crc >> 8);
    put8(tag_crc & 0xFF);
    return v;
}

void InfoFrame::fill_toc(const std::vector<uint16_t> &frame_sizes, uint32_t info_size, uint32_t total,
                         uint8_t toc[100]) {
    const size_t n = frame_sizes.size();
    uint64_t offset = info_size;
    size_t next = 0;
    for (int i = 0; i < 100; ++i) {
        size_t target = n * static_cast<size_t>(i) / 100;
        while (next < target) offset += frame_sizes[next++];
        uint64_t t = total ? offset * 256 / total : 0;
        toc[i] = static_cast<uint8_t>(t > 255 ? 255 : t);
    }
}

}  // namespace mp3enc
