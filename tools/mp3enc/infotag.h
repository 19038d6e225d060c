// MPEG frame headers as the tool reads them, and the Info/Xing frame that
// opens every stream: frame and byte counts, seek table, encoder delay and
// padding in the common Info-tag extension layout, under this encoder's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp3enc {

// 1 for MPEG-1 (32-48 kHz), 2 for MPEG-2 (16-24 kHz), 3 for MPEG-2.5.
int mpeg_version(int rate);
int samples_per_frame(int rate);
// The 14 bit rates in kbit/s of the rate's version (indices 1..14).
const int *bitrate_table(int rate);

// Length in bytes of the frame whose header starts at p (0 when p does not
// hold a Layer III header); *kbps its bit rate.
int frame_length(const uint8_t *p, size_t avail, int *kbps);

uint16_t crc16(uint16_t crc, const uint8_t *p, size_t n);

struct InfoFields {
    bool vbr = false;
    bool have_frames = false;    // frame count known
    bool have_bytes = false;     // byte count and seek table known
    uint32_t frames = 0;         // audio frames after the Info frame
    uint32_t bytes = 0;          // Info frame plus audio frames
    uint8_t toc[100] = {};
    int delay = 0;               // samples before the first input sample, less the decoder's 529
    int padding = 0;             // samples after the last one, plus 529
    int lowpass_hz = 0;
    int kbps = 0;                // CBR rate or the VBR mean
    int source_rate = 0;
    int channels = 2;
    bool joint = true;
    uint16_t music_crc = 0;      // CRC-16 of the audio frames
    bool have_gain = false;      // ReplayGain measured
    int gain_tenths_db = 0;      // track gain, 0.1 dB
    uint32_t peak = 0;           // track peak, 1.0 = 1 << 23
};

class InfoFrame {
public:
    // rate, channels, joint: the stream's; cbr_kbps: the stream's rate when
    // CBR (the Info frame takes it if it is large enough), 0 for VBR.
    InfoFrame(int rate, int channels, bool joint, int cbr_kbps);
    size_t size() const { return size_; }
    std::vector<uint8_t> build(const InfoFields &f) const;

    // toc[i]: the share of the bytes, in 256ths, before the frame at i % of
    // the frames.
    static void fill_toc(const std::vector<uint16_t> &frame_sizes, uint32_t info_size, uint32_t total,
                         uint8_t toc[100]);

private:
    int rate_, channels_;
    bool joint_;
    int index_ = 0;
    bool toc_ = true;  // the frame has room for the seek table
    size_t size_ = 0;
    size_t side_ = 0;
};

std::string encoder_name();  // 9 characters: "mp3enc" and the version

}  // namespace mp3enc
