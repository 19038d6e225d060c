// Canonical WAV reader feeding the encoder's planar input layout.
#pragma once

#include <cstdint>
#include <cstdio>

#include "state/export.h"

// The canonical 44-byte header, fields in file order, plus the derived count.
struct wav_header {
    char riff_id[4];
    uint32_t riff_size;
    char wave_id[4];
    char fmt_id[4];
    uint32_t fmt_size;
    uint16_t audio_format;
    int16_t num_channels;
    uint32_t wav_sample_rate;
    uint32_t byte_rate;
    uint16_t block_align;
    int16_t bits_per_sample;
    char data_id[4];
    int32_t data_size;
    int32_t num_samples;   // samples per channel
};

// Interleaved samples one wave_read can take (1152 per channel in stereo).
#define WAV_FIX_BUF_SAMPLES 2304

// Read buffer of wave_read. One per thread, so readers in different threads
// never see each other's data.
MP3_EXPORT MP3_THREAD_LOCAL int16_t fixBuf[WAV_FIX_BUF_SAMPLES];

// Reads the header from the start of the stream; returns num_samples (also
// stored). A header without channels or bits per sample, or a negative data
// size, gives 0; counts beyond INT32_MAX are clamped.
MP3_EXPORT int32_t wave_read_head(FILE *stream, wav_header *header);

// Reads n samples per channel and stores them channel-planar: channel c from
// out[1152 * c], whole groups of 8 samples per channel. A request larger than
// fixBuf is cut to what it holds, nothing is stored at or beyond out[2304],
// and samples missing at the end of the file read as zero.
MP3_EXPORT void wave_read(int16_t *out, int32_t n, int16_t channels, FILE *stream);
