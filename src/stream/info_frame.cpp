// The Info (CBR) or Xing (ABR, VBR) frame that opens a stream: a frame of
// silence to every decoder, whose main data holds the frame and byte counts,
// the seek table, and the common Info-tag extension with the encoder delay
// and padding.
#include <cstring>

#include "stream/stream.h"

namespace mp3stream {

namespace {

// Tag body after the side information: "Info", flags, frames, bytes, seek
// table, quality, then the 36-byte extension.
constexpr int32_t kTocBytes = 100;
constexpr int32_t kTagBytes = 4 + 4 + 4 + 4 + kTocBytes + 4 + 36;

int32_t side_bytes(const Params &p) {
    return mpeg_version(p.rate) == 1 ? (p.channels == 1 ? 17 : 32) : (p.channels == 1 ? 9 : 17);
}

// "mp3enc" and the major.minor version, 9 characters.
void put_name(uint8_t *dst) {
    char name[9];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, "mp3enc", 6);
    const char *v = MP3_ENC_VERSION_STRING;
    int dots = 0;
    for (int i = 6; i < 9 && *v != 0; ++v) {
        if (*v == '.' && ++dots == 2) break;
        name[i++] = *v;
    }
    std::memcpy(dst, name, sizeof name);
}

struct Writer {
    uint8_t *v;
    int32_t at;
    void put8(int32_t x) { v[at++] = static_cast<uint8_t>(x); }
    void put32(uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) put8(static_cast<int32_t>((x >> s) & 0xFF));
    }
    void put_str(const char *s) {
        while (*s) put8(static_cast<uint8_t>(*s++));
    }
};

void put_header(const Params &p, Writer *w) {
    const int version = mpeg_version(p.rate);
    const int vbits = version == 1 ? 3 : version == 2 ? 2 : 0;
    const int mode = p.channels == 1 ? 3 : p.joint ? 1 : 0;
    w->put8(0xFF);
    w->put8(0xE0 | vbits << 3 | 1 << 1 | 1);  // Layer III, no CRC
    // Private, copyright and original bits as in the audio frames: checkers
    // and demuxers expect the constant header fields of every frame to agree.
    w->put8(info_index(p, nullptr) << 4 | rate_index(p.rate) << 2 | 1);
    w->put8(mode << 6 | 1 << 3 | 1 << 2);
}

// Extension: name, revision/method, lowpass, peak and ReplayGain, flags,
// rate, delay and padding, misc, gain, preset, music length and CRCs.
void put_extension(const Params &p, const Priming &pr, const InfoFields &f, Writer *w) {
    put_name(w->v + w->at);
    w->at += 9;
    // Revision 0; method 1 CBR, 2 mean-rate VBR, 3 quality VBR.
    w->put8(p.vbr == MP3_STREAM_CBR ? 0x01 : p.vbr == MP3_STREAM_ABR ? 0x02 : 0x03);
    const int32_t lp = (p.lowpass_hz + 50) / 100;
    w->put8(lp > 255 ? 255 : lp);
    // Peak, then the track ("radio") gain: name 1, originator 3 (measured
    // automatically), sign, 0.1 dB magnitude; no album gain.
    w->put32(f.have_gain ? f.peak : 0);
    const int32_t g = f.gain < -511 ? -511 : f.gain > 511 ? 511 : f.gain;
    const int32_t radio = f.have_gain ? (1 << 13 | 3 << 10 | (g < 0 ? 1 << 9 : 0) | (g < 0 ? -g : g)) : 0;
    w->put8(radio >> 8);
    w->put8(radio & 0xFF);
    w->at += 2;
    w->put8(0);
    // The CBR rate, the mean of mean-rate VBR, the least rate of quality VBR.
    const int32_t kbps = p.vbr == MP3_STREAM_VBR ? bitrate_of_index(p.rate, 1) / 1000 : p.kbps;
    w->put8(kbps > 255 ? 255 : kbps);
    const int32_t d = pr.info_delay < 0 ? 0 : pr.info_delay > 4095 ? 4095 : pr.info_delay;
    const int32_t pad = f.padding < 0 ? 0 : f.padding > 4095 ? 4095 : f.padding;
    w->put8(d >> 4);
    w->put8((d & 15) << 4 | pad >> 8);
    w->put8(pad & 0xFF);
    const int32_t sr = p.source_rate;
    const int src = sr <= 32000 ? 0 : sr <= 44100 ? 1 : sr <= 48000 ? 2 : 3;
    const int stereo = p.channels == 1 ? 0 : p.joint ? 3 : 1;
    w->put8(src << 6 | stereo << 2);
    w->at += 3;  // gain, preset and surround
    w->put32(f.have_bytes ? f.bytes : 0);
    w->put8(f.music_crc >> 8);
    w->put8(f.music_crc & 0xFF);
    const uint16_t tag_crc = crc16(0, w->v, static_cast<size_t>(w->at));
    w->put8(tag_crc >> 8);
    w->put8(tag_crc & 0xFF);
}

}  // namespace

int info_index(const Params &p, bool *toc) {
    const int32_t need = 4 + side_bytes(p) + kTagBytes;
    int index = 0;
    bool room = true;
    // At the stream's own rate, so that every frame header agrees; a CBR
    // stream seeks by proportion, so its seek table goes first when the
    // frame is too small for it.
    for (int i = 1; i <= 14; ++i) {
        if (p.vbr != MP3_STREAM_CBR || bitrate_of_index(p.rate, i) != p.kbps * 1000) continue;
        if (frame_bytes(p.rate, i) >= need) {
            index = i;
        } else if (frame_bytes(p.rate, i) >= need - kTocBytes) {
            index = i;
            room = false;
        }
    }
    for (int i = 1; i <= 14 && index == 0; ++i)
        if (frame_bytes(p.rate, i) >= need) index = i;
    if (toc != nullptr) *toc = room;
    return index;
}

int32_t info_size(const Params &p) { return frame_bytes(p.rate, info_index(p, nullptr)); }

void build_info(const Params &p, const Priming &pr, const InfoFields &f, uint8_t *out) {
    // The frame is large enough for the longest tag (see info_index).
    std::memset(out, 0, static_cast<size_t>(info_size(p)));
    Writer w{out, 0};
    put_header(p, &w);
    w.at += side_bytes(p);  // empty side information: a silent frame
    w.put_str(p.vbr != MP3_STREAM_CBR ? "Xing" : "Info");
    bool room = false;
    info_index(p, &room);
    const bool toc = f.have_bytes && room;
    w.put32((f.have_frames ? 1u : 0u) | (f.have_bytes ? 2u : 0u) | (toc ? 4u : 0u) | 8u);
    if (f.have_frames) w.put32(f.frames);
    if (f.have_bytes) w.put32(f.bytes);
    if (toc)
        for (uint8_t t : f.toc) w.put8(t);
    // Quality indicator, 0 (worst) to 100; only quality VBR has one.
    w.put32(p.vbr == MP3_STREAM_VBR ? static_cast<uint32_t>(100 - 10 * p.quality) : 0u);
    put_extension(p, pr, f, &w);
}

}  // namespace mp3stream
