// Test support: reading back an MPEG audio stream.
//
// Two independent views of a byte stream:
//  - walk_stream(): a small parser of its own that walks the frames header by
//    header, requires them to chain exactly (each frame starts where the
//    previous one ends, the last one ends at the end of the data) and checks
//    that the Layer III main data of every frame lies inside the bit
//    reservoir the earlier frames provide;
//  - decode(): libmpg123, frame by frame, with every error and warning it
//    reports and the decoded 16-bit samples.
// See tests/support/README for examples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp3test {

// One frame header as the stream carries it.
struct FrameHeader {
    size_t offset = 0;          // byte offset of the frame in the stream
    int version = 0;            // 1 (MPEG-1), 2 (MPEG-2), 25 (MPEG-2.5)
    int version_id = 0;         // raw ID bits: 3, 2, 0
    int layer = 0;              // 1, 2, 3
    int protection = 0;         // protection_bit: 1 = no CRC
    int bitrate_index = 0;
    int bitrate_kbps = 0;
    int sampling_frequency = 0; // raw index 0..2
    int sample_rate = 0;        // Hz
    int padding = 0;
    int private_bit = 0;
    int mode = 0;               // 0 stereo, 1 joint, 2 dual, 3 mono
    int mode_ext = 0;
    int copyright = 0;
    int original = 0;
    int emphasis = 0;
    int channels = 0;           // 1 or 2
    int samples = 0;            // per channel in this frame
    int frame_bytes = 0;        // whole frame, header included
};

// Layer III side information of one granule-channel.
struct GranuleInfo {
    int part2_3_length = 0;
    int big_values = 0;
    int global_gain = 0;        // as coded (stored value + 110)
    int scalefac_compress = 0;
    int window_switching = 0;
    int block_type = 0;
    int mixed_block = 0;
    int table_select[3] = {0, 0, 0};
    int subblock_gain[3] = {0, 0, 0};
    int region0_count = 0;
    int region1_count = 0;
    int preflag = 0;            // MPEG-1 only
    int scalefac_scale = 0;
    int count1table_select = 0;
};

// Layer III side information of one frame.
struct SideInfo {
    int main_data_begin = 0;    // bytes
    int private_bits = 0;
    int scfsi[2][4] = {};
    int granules = 0;           // 2 (MPEG-1) or 1
    int side_bytes = 0;         // 17/32 (MPEG-1), 9/17 (MPEG-2, 2.5)
    int main_data_bits = 0;     // sum of part2_3_length
    GranuleInfo gr[2][2];       // [granule][channel]
};

// Parses the 4-byte header at p. False when it is not a valid header
// (no sync, reserved version/layer/rate, free or bad bitrate index).
bool parse_header(const uint8_t *p, size_t avail, FrameHeader *h);

// Parses the Layer III side information of the frame at `frame` (pointing at
// its header). False if the frame is too short or not Layer III.
bool parse_side_info(const uint8_t *frame, const FrameHeader &h, SideInfo *si);

struct StreamWalk {
    std::vector<FrameHeader> frames;
    std::vector<SideInfo> side;      // Layer III frames only, parallel to frames
    std::vector<std::string> errors; // empty when everything chains and fits
    size_t total_bytes = 0;          // sum of the frame lengths
    bool ok() const { return errors.empty(); }
    std::string report() const;      // the errors, one a line
};

// Walks the frames from offset 0. Errors: data that is not a header where a
// frame must start, a frame running past the end, main_data_begin reaching
// before the first frame, main data overlapping the previous frame's or
// running past its own frame.
StreamWalk walk_stream(const uint8_t *data, size_t n);
inline StreamWalk walk_stream(const std::vector<uint8_t> &v) { return walk_stream(v.data(), v.size()); }

// One frame as libmpg123 reports it.
struct DecodedFrame {
    int version = 0;         // 1, 2, 25
    int layer = 0;
    long rate = 0;
    int mode = 0;            // 0 stereo, 1 joint, 2 dual, 3 mono
    int mode_ext = 0;
    int bitrate_kbps = 0;
    int frame_bytes = 0;     // libmpg123's framesize (header included)
    long offset = -1;        // libmpg123's input position of the frame
    size_t samples = 0;      // decoded samples per channel
    std::vector<std::string> messages; // what libmpg123 printed while decoding it
};

struct Decoded {
    std::vector<DecodedFrame> frames;
    std::vector<std::string> errors; // every error, warning and message, tagged with the frame
    int channels = 0;
    long rate = 0;
    std::vector<int16_t> pcm;        // interleaved when channels = 2
    bool ok() const { return errors.empty(); }
    std::string report() const;
    std::vector<int16_t> channel(int c) const;
    size_t samples_per_channel() const { return channels ? pcm.size() / channels : 0; }
};

// Decodes the whole stream with libmpg123 (no resync, no gapless trimming,
// signed 16-bit output at the stream's own rate and channel count). An
// Info/Xing frame is decoded as the silent frame it also is.
Decoded decode(const uint8_t *data, size_t n);
inline Decoded decode(const std::vector<uint8_t> &v) { return decode(v.data(), v.size()); }

// The same, but as a player reads a complete file: the Info/Xing frame read
// as such and the delay and padding it records trimmed, so that the samples
// are exactly the encoder's input.
Decoded decode_gapless(const uint8_t *data, size_t n);
inline Decoded decode_gapless(const std::vector<uint8_t> &v) { return decode_gapless(v.data(), v.size()); }

}  // namespace mp3test
