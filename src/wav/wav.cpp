#include "wav/wav.h"

#include <cstring>

MP3_THREAD_LOCAL int16_t fixBuf[WAV_FIX_BUF_SAMPLES];

namespace {

// Planar layout of the caller's buffer: one channel block per 1152 samples,
// 2304 samples in all.
constexpr int32_t kChannelStride = 1152;
constexpr int32_t kLayoutSamples = 2304;

constexpr size_t kHeadBytes = 44;

// Fields are little-endian in the file whatever the host's byte order.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int32_t wave_read_head(FILE *stream, wav_header *header) {
    // A short read leaves the missing fields zero rather than undefined.
    uint8_t h[kHeadBytes] = {};
    (void)std::fread(h, 1, kHeadBytes, stream);
    std::memcpy(header->riff_id, h, 4);
    header->riff_size = le32(h + 4);
    std::memcpy(header->wave_id, h + 8, 4);
    std::memcpy(header->fmt_id, h + 12, 4);
    header->fmt_size = le32(h + 16);
    header->audio_format = le16(h + 20);
    header->num_channels = static_cast<int16_t>(le16(h + 22));
    header->wav_sample_rate = le32(h + 24);
    header->byte_rate = le32(h + 28);
    header->block_align = le16(h + 32);
    header->bits_per_sample = static_cast<int16_t>(le16(h + 34));
    std::memcpy(header->data_id, h + 36, 4);
    header->data_size = static_cast<int32_t>(le32(h + 40));

    int32_t samples = 0;
    if (header->bits_per_sample > 0 && header->num_channels > 0 && header->data_size > 0) {
        // 64-bit so that data_size * 8 cannot overflow.
        int64_t n = (static_cast<int64_t>(header->data_size) * 8 / header->bits_per_sample) /
                    header->num_channels;
        samples = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    }
    header->num_samples = samples;
    return samples;
}

void wave_read(int16_t *out, int32_t n, int16_t channels, FILE *stream) {
    if (n <= 0 || channels <= 0) return;
    if (n > WAV_FIX_BUF_SAMPLES / channels) n = WAV_FIX_BUF_SAMPLES / channels;
    const int32_t total = n * channels;
    const size_t bytes = static_cast<size_t>(total) * sizeof(int16_t);
    const size_t got = std::fread(fixBuf, 1, bytes, stream);
    // Whatever the file did not deliver is silence, not the previous block.
    if (got < bytes) std::memset(reinterpret_cast<uint8_t *>(fixBuf) + got, 0, bytes - got);
    // Little-endian samples to host order, in place: sample k is built from
    // bytes 2k and 2k+1 before it overwrites them.
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(fixBuf);
    for (int32_t k = 0; k < total; ++k) fixBuf[k] = static_cast<int16_t>(le16(raw + 2 * k));

    const int32_t copy = 8 * (n / 8);
    for (int32_t c = 0; c < channels; ++c) {
        const int32_t base = kChannelStride * c;
        if (base >= kLayoutSamples) break;
        int32_t limit = copy;
        if (base + limit > kLayoutSamples) limit = kLayoutSamples - base;
        for (int32_t k = 0; k < limit; ++k) out[base + k] = fixBuf[k * channels + c];
    }
}
