// The WAV reader fed arbitrary bytes as a file: the header as it comes, then
// blocks read with the header's own channel count and sizes taken from the
// header's fields (any value, negative or huge), so that every clamp of the
// reader is reached. The output buffer is exactly the planar layout's 2304
// samples, so any store beyond it is caught by the address sanitizer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wav/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f) return 0;

    wav_header h;
    std::memset(&h, 0xA5, sizeof h);
    const int32_t n = wave_read_head(f, &h);
    if (n != h.num_samples) std::abort();
    if (n < 0) std::abort();
    if (n > 0 && (h.num_channels <= 0 || h.bits_per_sample <= 0 || h.data_size <= 0)) std::abort();

    auto out = std::make_unique<int16_t[]>(2304);
    // First request: sizes straight from the header fields, whatever they are.
    const int32_t odd_n = static_cast<int32_t>(h.riff_size);
    const int16_t odd_ch = static_cast<int16_t>(h.block_align);
    wave_read(out.get(), odd_n, odd_ch, f);
    wave_read(out.get(), odd_n, h.num_channels, f);
    // Then the blocks an encoder would ask for, until the file ends.
    const int32_t per_call = (h.wav_sample_rate & 1) ? 576 : 1152;
    for (int k = 0; k < 64 && !std::feof(f); ++k) wave_read(out.get(), per_call, h.num_channels, f);
    // Past the end: the reader must deliver silence, not stale samples.
    if (h.num_channels == 1 || h.num_channels == 2) {
        std::memset(out.get(), 0x5A, 2304 * sizeof(int16_t));
        while (std::fgetc(f) != EOF) {
        }
        wave_read(out.get(), 1152, h.num_channels, f);
        for (int c = 0; c < h.num_channels; ++c)
            for (int i = 0; i < 1152; ++i)
                if (out[1152 * c + i] != 0) std::abort();
    }
    std::fclose(f);
    return 0;
}
