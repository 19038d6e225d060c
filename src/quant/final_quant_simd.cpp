// AVX2 form of a granule's final quantization: eight lines a step with the
// band's step and offset, packed to 16 bits. A band's last group may run
// into the bands after it; they are written after it and overwrite those
// lines, so only a kept band (whose lines stay) or the granule's end stops
// a group, and the scalar loop finishes the band there.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

#include "quant/quant_simd.h"

#define MP3_AVX2 __attribute__((target("avx2")))

namespace {

// The low 16 bits of each 32-bit lane, in lane order, in the low half.
MP3_AVX2 inline __m128i pack_low16(__m256i v) {
    const __m256i pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,
                                          0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, pick), 0x08));
}

MP3_AVX2 void quantize_band(uint16_t *out, const int32_t *y, const QuantBand &bd, int32_t i, int32_t stop,
                            int32_t limit) {
    const QuantStep st = quant_step_split(bd.step);
    const __m128i right = _mm_cvtsi32_si128(st.shift > 0 ? st.shift : 0);
    const __m128i left = _mm_cvtsi32_si128(st.shift < 0 ? -st.shift : 0);
    const __m256i m = _mm256_set1_epi32(st.m), r = _mm256_set1_epi32(bd.r);
    for (; i < stop && i + 8 <= limit; i += 8) {
        __m256i v = _mm256_loadu_si256((const __m256i *)(y + i));
        v = _mm256_sll_epi32(_mm256_sra_epi32(v, right), left);
        v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, m), r), 16);
        _mm_storeu_si128((__m128i *)(out + i), pack_low16(v));
    }
    if (i < stop) quantizer_scalar(out + i, y + i, bd.step, stop - i, bd.r);
}

}  // namespace

MP3_AVX2 void quantize_granule_avx2(uint16_t *out, const int32_t *y, const QuantBand *bands, int32_t n) {
    // limit[b]: where the first kept band after b starts, or the end.
    int32_t start[64], limit[64];
    if (n > 64) {
        quantize_granule_scalar(out, y, bands, n);
        return;
    }
    int32_t pos = 0;
    for (int32_t b = 0; b < n; b++) {
        start[b] = pos;
        pos += bands[b].width;
    }
    for (int32_t b = n - 1, lim = pos; b >= 0; b--) {
        limit[b] = lim;
        if (bands[b].mode == kKeptBand) lim = start[b];
    }
    for (int32_t b = 0; b < n; b++) {
        const QuantBand &bd = bands[b];
        const int32_t stop = start[b] + bd.width;
        if (bd.mode == kQuantizedBand) {
            quantize_band(out, y, bd, start[b], stop, limit[b]);
        } else if (bd.mode == kZeroBand) {
            int32_t i = start[b];
            for (; i < stop && i + 8 <= limit[b]; i += 8) _mm_storeu_si128((__m128i *)(out + i), _mm_setzero_si128());
            if (i < stop) std::memset(out + i, 0, (size_t)(stop - i) * sizeof(uint16_t));
        } else if (bd.mode == kExactBand) {
            quantizer_exact(out + start[b], y + start[b], bd.step, bd.width, bd.r);
        }
    }
}

#endif
