// Shared helpers of the stream tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mp3_stream.h"

namespace streamtest {

using Bytes = std::vector<uint8_t>;

// Two tones per channel (different pitches) with some noise, interleaved.
std::vector<int16_t> make_pcm(int rate, int channels, size_t frames, uint32_t seed = 1, int noise = 2048);

mp3_stream_config config(int rate, int channels, int vbr = MP3_STREAM_CBR);

// The whole file: placeholder Info frame, the input in chunks of the given
// sizes (cycled), finish, then the final Info frame over the placeholder.
Bytes encode(const mp3_stream_config &cfg, const std::vector<int16_t> &pcm, const std::vector<size_t> &chunks);

// libmpg123 with gapless trimming from the Info frame.
struct Pcm {
    int channels = 0;
    long rate = 0;
    std::vector<int16_t> s;
    std::string error;
};

Pcm decode_gapless(const Bytes &mp3);

// SNR of the decoded samples against the input, the decoded ones `lag`
// samples later (earlier when negative).
double snr_db(const std::vector<int16_t> &ref, const std::vector<int16_t> &dec, int channels, long lag);

// The fields of the Info/Xing frame at the start of mp3.
struct Tag {
    std::string id;
    uint32_t flags = 0, frames = 0, bytes = 0;
    const uint8_t *toc = nullptr;
    uint32_t peak = 0;
    int radio_gain = 0;  // the 16-bit field as stored
    int delay = 0, padding = 0;
    int stereo = 0;   // the extension's stereo-mode bits (0 mono, 1 stereo, 2 dual, 3 joint ...)
    int header_mode = 0;  // the Info frame's own header mode
    bool crc_ok = false;  // the tag's own CRC-16 matches
    uint16_t music_crc = 0;
    int lowpass = 0;  // Hz, the extension's lowpass byte times 100
};

// CRC-16, polynomial 0x8005 bit-reflected, a bit at a time.
uint16_t crc16_bitwise(const uint8_t *p, size_t n);

Tag read_tag(const Bytes &mp3);

// The Info frame's counts, modes and seek table against the frames a parser
// of our own finds. toc_slack: how far a seek-table entry may lie from the
// exact one (0: every frame start kept; a table that keeps every second or
// fourth start interpolates the others).
void check_info(const Bytes &mp3, bool vbr, int toc_slack = 0);

}  // namespace streamtest
