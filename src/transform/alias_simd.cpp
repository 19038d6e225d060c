// AVX2 form of the long-block alias reduction: the eight butterflies of a
// boundary as one vector of the lines below it (mirrored) and one of the
// lines above it, then the band limit and the peak over the whole granule.
//
// The first and last butterflies take the general form with adjusted
// coefficients: the first's extra -hi and +lo are a product by ca[0] - 65536
// (floor(v (c - 65536) / 65536) = floor(v c / 65536) - v exactly), the last
// has no cs term. All sums wrap, so the result equals the scalar one.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

#include "fixed/arith.h"
#include "transform/transform.h"

namespace {

// mul_q16 per lane: bits 16..47 of the 64-bit product.
__attribute__((target("avx2"))) inline __m256i mul_q16_x8(__m256i x, __m256i c) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, c), 16);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(c, 32)), 16);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

__attribute__((target("avx2"))) inline int32_t hmax(__m256i v) {
    __m128i s = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_max_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_max_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

}  // namespace

__attribute__((target("avx2"))) int32_t alias_reduce_avx2(int32_t *x, int L, bool peak) {
    const int lim = L <= 0 ? 0 : (L >= 192 ? 576 : 3 * L);
    const __m256i CS = _mm256_setr_epi32(cs[0], cs[1], cs[2], cs[3], cs[4], cs[5], cs[6], 0);
    const __m256i CA = _mm256_setr_epi32(ca[0] - 65536, ca[1], ca[2], ca[3], ca[4], ca[5], ca[6], ca[7]);
    const __m256i mirror = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    // A boundary's butterflies run when its band-limit window starts below
    // the limit (as in the scalar pass).
    for (int k = 1; k <= 31 && 18 * k - 9 < lim; ++k) {
        int32_t *b = x + 18 * k;
        const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i *)(b - 8)), mirror);
        const __m256i hi = _mm256_loadu_si256((const __m256i *)b);
        const __m256i nlo = _mm256_add_epi32(_mm256_add_epi32(lo, mul_q16_x8(lo, CS)), mul_q16_x8(hi, CA));
        const __m256i nhi = _mm256_sub_epi32(_mm256_add_epi32(hi, mul_q16_x8(hi, CS)), mul_q16_x8(lo, CA));
        _mm256_storeu_si256((__m256i *)(b - 8), _mm256_permutevar8x32_epi32(nlo, mirror));
        _mm256_storeu_si256((__m256i *)b, nhi);
    }
    // The absolute value of INT32_MIN stays negative, as wrap_abs's does, and
    // never raises the peak.
    int32_t top = 0;
    if (peak) {
        __m256i m = _mm256_setzero_si256();
        int i = 0;
        for (; i + 8 <= lim; i += 8)
            m = _mm256_max_epi32(m, _mm256_abs_epi32(_mm256_loadu_si256((const __m256i *)(x + i))));
        if (i < lim) {  // the last lines below the limit; the rest load as 0
            const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(lim - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            m = _mm256_max_epi32(m, _mm256_abs_epi32(_mm256_maskload_epi32(x + i, keep)));
        }
        top = hmax(m);
    }
    if (lim < 576) std::memset(x + lim, 0, sizeof(int32_t) * (576 - lim));
    return top;
}

#endif
