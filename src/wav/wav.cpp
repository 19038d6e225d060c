/*
 * Reads a WAV stream in two stages: wave_read_head takes the header fields and derives the sample
 * count, then wave_read pulls interleaved 16-bit blocks through fixBuf and spreads them into
 * planar channels. Both work from the current stream position, so the header must be read first.
 * Neither reports a read error; missing bytes become zeros.
 */
#include "wav/wav.h"

#include <cstring>

thread_local int16_t fixBuf[WAV_FIX_BUF_SAMPLES];

namespace {

// Planar layout of the caller's buffer: one channel block per 1152 samples,
// 2304 samples in all.
constexpr int32_t kChannelStride = 1152;
constexpr int32_t kLayoutSamples = 2304;

template <typename T>
void read_field(FILE *stream, T *field) {
    // A short read leaves the field zero rather than undefined.
    std::memset(field, 0, sizeof(T));
    (void)std::fread(field, 1, sizeof(T), stream);
}

}  // namespace

int32_t wave_read_head(FILE *stream, wav_header *header) {
    // Each call advances the stream, so this order is the file layout and cannot change.
    read_field(stream, &header->riff_id);
    read_field(stream, &header->riff_size);
    read_field(stream, &header->wave_id);
    read_field(stream, &header->fmt_id);
    read_field(stream, &header->fmt_size);
    read_field(stream, &header->audio_format);
    read_field(stream, &header->num_channels);
    read_field(stream, &header->wav_sample_rate);
    read_field(stream, &header->byte_rate);
    read_field(stream, &header->block_align);
    read_field(stream, &header->bits_per_sample);
    read_field(stream, &header->data_id);
    read_field(stream, &header->data_size);

    int32_t samples = 0;
    // The checks keep both divisors positive. For example, 176400 bytes at 16 bits in stereo give
    // 88200 samples, 44100 per channel.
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
    // Dividing the capacity, rather than multiplying n, keeps the product below from overflowing.
    if (n > WAV_FIX_BUF_SAMPLES / channels) n = WAV_FIX_BUF_SAMPLES / channels;
    const int32_t total = n * channels;
    const size_t bytes = static_cast<size_t>(total) * sizeof(int16_t);
    const size_t got = std::fread(fixBuf, 1, bytes, stream);
    // Whatever the file did not deliver is silence, not the previous block.
    if (got < bytes) std::memset(reinterpret_cast<uint8_t *>(fixBuf) + got, 0, bytes - got);

    // Rounds down: n = 1150 stores 1144 per channel, though all 1150 are consumed from the stream.
    const int32_t copy = 8 * (n / 8);
    for (int32_t c = 0; c < channels; ++c) {
        const int32_t base = kChannelStride * c;
        // Channels from the third on are dropped.
        if (base >= kLayoutSamples) break;
        int32_t limit = copy;
        if (base + limit > kLayoutSamples) limit = kLayoutSamples - base;
        // In stereo, k = 3 of channel 1 moves fixBuf[7] to out[1155].
        for (int32_t k = 0; k < limit; ++k) out[base + k] = fixBuf[k * channels + c];
    }
}
