// Interleaved integer or float PCM bytes, as WAV data chunks and raw input
// hold them, decoded to the samples the encoder takes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp3enc {

struct PcmFormat {
    int bits = 16;            // 8, 16, 24 or 32 (float: 32 or 64)
    bool is_float = false;
    bool is_signed = true;    // integers only
    bool big_endian = false;
    int channels = 2;
    int bytes() const { return bits / 8; }
    int frame_bytes() const { return bytes() * channels; }
};

// n samples from src: full scale 1.0 (integers divided by 2^(bits-1), float
// clipped to [-1, 1]).
void decode_pcm(const PcmFormat &f, const uint8_t *src, size_t n, float *dst);
// The same as 16-bit integers; exact for integer samples of at most 16 bits.
void decode_pcm(const PcmFormat &f, const uint8_t *src, size_t n, int16_t *dst);

}  // namespace mp3enc
