// The stream layer: whole MP3 streams on top of the frame calls. Each file
// of this folder holds one piece: the configuration rules, the MPEG frame
// facts it needs, the priming (lead-in, delay, frame count), the seek
// table, the Info/Xing frame and the stream calls themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mp3_enc.h"
#include "mp3_stream.h"

namespace mp3stream {

// --- MPEG frame facts (frame_facts.cpp) ---
// 1 MPEG-1 (32-48 kHz), 2 MPEG-2 (16-24 kHz), 3 MPEG-2.5 (8-12 kHz); 0 for
// a rate that is none of the nine.
int mpeg_version(int32_t rate);
int samples_per_frame(int32_t rate);
// Bit rate of bitrate_index 1..14 of the rate's version, bit/s.
int32_t bitrate_of_index(int32_t rate, int index);
// Bytes of a frame at the rate and index, without the padding byte.
int32_t frame_bytes(int32_t rate, int index);
// Header index of the rate within its version (0..2).
int rate_index(int32_t rate);
// Length of the frame whose header starts at p (0 when p does not hold a
// Layer III header).
int32_t frame_length(const uint8_t *p, size_t avail);
// CRC-16 (polynomial 0x8005, reflected), as the Info-tag extension uses.
uint16_t crc16(uint16_t crc, const uint8_t *p, size_t n);

// --- Input formats (convert.cpp) ---
struct Source {
    enum Kind { kInt16, kInt16Planar, kInt32, kS24, kBinary32, kBinary32Planar } kind;
    const void *data;           // interleaved forms
    const void *const *planes;  // planar forms: one pointer per input channel
};
// Sample frames first .. first + n - 1 of src as interleaved 16-bit samples
// (n * channels of them) into dst; samples clipped at full scale counted.
void convert(const Source &src, int channels, size_t first, int32_t n, int16_t *dst, uint64_t *clipped);

// --- Configuration (config.cpp) ---
struct Params {
    int32_t rate = 0;
    int32_t in_channels = 0;   // of the caller's interleaved input
    int32_t channels = 0;      // of the stream
    bool joint = false;        // mid/side allowed (two channels only)
    int32_t vbr = MP3_STREAM_CBR;
    int32_t quality = 0;
    int32_t bit_rate = 0;      // bit/s: CBR rate or the mean
    int32_t kbps = 0;          // the same in kbit/s
    bool ms_enabled = false;   // the frame encoder may use mid/side
    int32_t lowpass_hz = 0;    // resolved: 1..rate/2
    int32_t profile = 0;
    int32_t source_rate = 0;
    bool crc = false;          // protected frames
    int32_t min_index = 1;     // VBR and ABR: the frames' least and greatest bitrate index
    int32_t max_index = 14;
    int32_t spf = 0;           // samples per channel and frame
    int32_t max_frame = 0;     // longest frame the stream can hold, bytes
};
// MP3_STREAM_OK and *p filled, or the error for the first bad field.
int resolve_config(const mp3_stream_config &cfg, Params *p);
int32_t default_kbps(int32_t rate, int32_t channels);
int32_t default_lowpass(int32_t kbps_per_channel);
// The default low-pass by kbit/s per channel (lowpass_table.cpp, generated):
// rows of {largest rate, cut in Hz}, lowpass_top above the last.
extern const int32_t lowpass_rows[][2];
extern const int32_t lowpass_row_count;
extern const int32_t lowpass_top;

// --- Priming (priming.cpp): where the input sits in the coded stream ---
struct Priming {
    int32_t lead_in;       // silent samples fed before the input
    int32_t stream_delay;  // decoded position of the first input sample
    int32_t info_delay;    // the Info frame's encoder delay (decoders add their 529)
};
Priming priming(int32_t rate);
// The priming of a track chained after another (mp3_stream_next_track),
// whose block holds `fill` samples of the ended track.
Priming chained_priming(int32_t rate, int32_t fill);
// Audio frames the stream needs for `samples` input samples (at least six
// of 576 samples or four of 1152).
uint64_t frames_for(const Priming &pr, int32_t spf, uint64_t samples);

// --- Seek table (seek_table.cpp): frame start offsets in bounded memory ---
// Unknown length: kSeekSlots starts, thinned as the stream grows. A declared
// length of `declared` frames: the starts of the 100 frames the Info
// frame's table points at, exact when the stream has that length.
constexpr uint32_t kSeekSlots = 16384;
constexpr uint32_t kDeclaredSlots = 100;
struct SeekTable {
    uint32_t *start;    // cap slots: audio byte offset of frame k * step
    uint32_t cap;
    uint32_t used;
    uint32_t step;
    uint64_t declared;  // frames of the declared length; 0: unknown
};
void seek_reset(SeekTable *t, uint64_t declared);
// Records the start of frame `index` (called for every frame, in order).
void seek_add(SeekTable *t, uint64_t index, uint32_t offset);
// toc[i]: share of the bytes, in 256ths, before the frame at i % of the
// frames; offsets count from the file start, the Info frame's info_size
// bytes included.
void seek_toc(const SeekTable &t, uint64_t frames, uint32_t audio_bytes, uint32_t info_size, uint8_t toc[100]);

// --- Info/Xing frame (info_frame.cpp) ---
struct InfoFields {
    bool have_frames;   // frame count known
    bool have_bytes;    // byte count and seek table known
    uint32_t frames;    // audio frames after the Info frame
    uint32_t bytes;     // Info frame plus audio frames
    uint8_t toc[100];
    int32_t padding;    // samples after the last one, decoder delay included
    uint16_t music_crc; // CRC-16 of the audio frames
    bool have_gain;     // ReplayGain measured
    int32_t gain;       // track gain, 0.1 dB
    uint32_t peak;      // track peak, 1.0 = 1 << 23
};
// Header bit rate index of the Info frame: a CBR stream's own where the tag
// fits, without the seek table if need be (*toc false then); else the
// smallest where it fits whole.
int info_index(const Params &p, bool *toc);
int32_t info_size(const Params &p);
void build_info(const Params &p, const Priming &pr, const InfoFields &f, uint8_t *out);

}  // namespace mp3stream

// The stream object. Everything is inside it, so nothing is allocated after
// mp3_stream_open.
struct mp3_stream {
    mp3stream::Params p;
    mp3stream::Priming pr;    // of the current track
    mp3_enc_context *enc;
    mp3_enc_context *spare;   // where the next chained track's encoder is made; NULL: one track
    int16_t block[2304];      // the frame being collected, planar (channel c from 1152 * c)
    int16_t prev[2304];       // chained tracks: the block fed last, for the end of a track
    int32_t fill;             // samples per channel in block
    int32_t lead_pending;     // lead-in samples not yet in block
    uint8_t frame_out[MP3_ENC_OUT_BUF_BYTES];
    uint32_t frame_len;
    uint64_t fed;             // frame calls made in this track
    int32_t silent_calls;     // of them, calls that deliver nothing (the encoder's first)
    uint64_t delivered;       // frames delivered in this track
    uint64_t samples;         // input samples per channel in this track
    uint64_t audio_bytes;
    uint16_t music_crc;
    bool have_gain;           // ReplayGain for the Info frame
    int32_t gain;
    uint32_t peak;
    uint64_t clipped;         // input samples clipped at full scale, all tracks
    int state;                // 0 open, 1 finished, 2 failed
    bool own_block;           // allocated by mp3_stream_open (else the caller's)
    mp3stream::SeekTable seek;
    // threads > 1: the analysis runs on `ana` in the pipeline's worker, one
    // block ahead of the coding on `enc` (NULL: one thread).
    mp3_enc_context *ana;
    struct Pipeline *pipe;
};
