// AVX2 form of the band scan of the spectrum preparation (scan_block_scalar).
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

#include "fixed/arith.h"
#include "quant/quant_simd.h"

// Every lane keeps its largest magnitude and the index where it first
// occurred (replaced only by a strictly larger one); the first largest of
// the block is the smallest index among the lanes holding the overall
// largest. |INT32_MIN| stays negative, as wrap_abs's does, and never wins.
__attribute__((target("avx2"))) int32_t scan_block_avx2(int32_t *x, int16_t *sign, int32_t w, int32_t shift,
                                                       int32_t *max) {
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m256i two = _mm256_set1_epi32(2), step = _mm256_set1_epi32(8);
    __m256i m = _mm256_set1_epi32(-255), at = _mm256_setzero_si256();
    __m256i idx = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), floor = _mm256_set1_epi32(INT32_MIN);
    for (int32_t i = 0; i < w; i += 8) {
        const bool whole = w - i >= 8;
        // The last lines: masked loads and stores, and the lanes past the
        // block held at INT32_MIN so that they never win.
        const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(w - i), lane);
        const __m256i v = _mm256_sll_epi32(
            whole ? _mm256_loadu_si256((const __m256i *)(x + i)) : _mm256_maskload_epi32(x + i, keep), sh);
        const __m256i s = _mm256_andnot_si256(_mm256_srai_epi32(v, 31), two);
        __m256i a = _mm256_abs_epi32(v);
        const __m256i s16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(s, s), 0x08);
        if (whole) {
            _mm256_storeu_si256((__m256i *)(x + i), a);
            _mm_storeu_si128((__m128i *)(sign + i), _mm256_castsi256_si128(s16));
        } else {
            // w is even: the signs of the last lines fill whole 32-bit lanes.
            _mm256_maskstore_epi32(x + i, keep, a);
            const __m128i k16 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(keep, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
            _mm_maskstore_epi32((int *)(sign + i), k16, _mm256_castsi256_si128(s16));
            a = _mm256_blendv_epi8(floor, a, keep);
        }
        const __m256i gt = _mm256_cmpgt_epi32(a, m);
        m = _mm256_max_epi32(m, a);
        at = _mm256_blendv_epi8(at, idx, gt);
        idx = _mm256_add_epi32(idx, step);
    }
    // The largest over the lanes, then the smallest index among the lanes
    // that hold it: shuffles instead of a lane loop (most bands are one or
    // two steps long, so the reduction is half the work).
    __m128i h = _mm_max_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    const int32_t best = _mm_cvtsi128_si32(h);
    const __m256i cand = _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX), at,
                                            _mm256_cmpeq_epi32(m, _mm256_set1_epi32(best)));
    __m128i p = _mm_min_epi32(_mm256_castsi256_si128(cand), _mm256_extracti128_si256(cand, 1));
    p = _mm_min_epi32(p, _mm_shuffle_epi32(p, 0x4E));
    p = _mm_min_epi32(p, _mm_shuffle_epi32(p, 0xB1));
    int32_t pos = _mm_cvtsi128_si32(p);
    if (best == -255) pos = 0;
    *max = best;
    return pos;
}

#endif

#if defined(__x86_64__)
namespace {

// Signs and magnitudes of n lines (n even), eight per step.
__attribute__((target("avx2"))) void split_signs_avx2(int32_t *x, int16_t *sign, int32_t n) {
    const __m256i two = _mm256_set1_epi32(2);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_loadu_si256((const __m256i *)(x + i));
        const __m256i s = _mm256_andnot_si256(_mm256_srai_epi32(v, 31), two);
        _mm256_storeu_si256((__m256i *)(x + i), _mm256_abs_epi32(v));
        const __m256i s16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(s, s), 0x08);
        _mm_storeu_si128((__m128i *)(sign + i), _mm256_castsi256_si128(s16));
    }
    // |INT32_MIN| stays INT32_MIN, as wrap_abs's does.
    for (; i < n; i++) {
        const int32_t v = x[i];
        sign[i] = v < 0 ? 0 : 2;
        x[i] = v < 0 ? wrap_abs(v) : v;
    }
}

// The first largest of the w magnitudes at a (w even, > 0), which may be
// read up to `readable` lines: eight lines per step, the lanes past the band
// held at INT32_MIN, then the reduction of scan_block_avx2.
__attribute__((target("avx2"))) int32_t band_peak_avx2(const int32_t *a, int32_t w, int32_t readable, int32_t *max) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), floor = _mm256_set1_epi32(INT32_MIN);
    const __m256i step = _mm256_set1_epi32(8);
    __m256i m = floor, at = _mm256_setzero_si256(), idx = lane;
    int32_t i = 0;
    for (; i + 8 <= w; i += 8) {
        const __m256i x = _mm256_loadu_si256((const __m256i *)(a + i));
        at = _mm256_blendv_epi8(at, idx, _mm256_cmpgt_epi32(x, m));
        m = _mm256_max_epi32(m, x);
        idx = _mm256_add_epi32(idx, step);
    }
    if (i < w) {
        const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(w - i), lane);
        const __m256i v = i + 8 <= readable ? _mm256_loadu_si256((const __m256i *)(a + i))
                                            : _mm256_maskload_epi32(a + i, keep);
        const __m256i x = _mm256_blendv_epi8(floor, v, keep);
        at = _mm256_blendv_epi8(at, idx, _mm256_cmpgt_epi32(x, m));
        m = _mm256_max_epi32(m, x);
    }
    __m128i h = _mm_max_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    const int32_t best = _mm_cvtsi128_si32(h);
    // Only INT32_MIN lines: none above the scalar scan's start of -255.
    if (best == INT32_MIN) {
        *max = -255;
        return 0;
    }
    const __m256i cand = _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX), at,
                                            _mm256_cmpeq_epi32(m, _mm256_set1_epi32(best)));
    __m128i p = _mm_min_epi32(_mm256_castsi256_si128(cand), _mm256_extracti128_si256(cand, 1));
    p = _mm_min_epi32(p, _mm_shuffle_epi32(p, 0x4E));
    p = _mm_min_epi32(p, _mm_shuffle_epi32(p, 0xB1));
    *max = best;
    return _mm_cvtsi128_si32(p);
}

}  // namespace

__attribute__((target("avx2"))) void scan_bands_avx2(int32_t *x, int16_t *sign, const int16_t *widths, int32_t nb,
                                                    int16_t *mli, int32_t *max) {
    int32_t n = 0;
    for (int32_t b = 0; b < nb; b++) n += widths[b];
    split_signs_avx2(x, sign, n);
    int32_t first = 0;
    for (int32_t b = 0; b < nb; b++) {
        mli[b] = (int16_t)band_peak_avx2(x + first, widths[b], n - first, &max[b]);
        first += widths[b];
    }
}

#endif
