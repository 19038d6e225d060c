// AVX2 form of quantizer_costmin_1: eight lines per step, quantized, paired
// and grouped in quadruples in the vector, the code lengths read from the
// packed length tables by lane permutes.
#if defined(__x86_64__)
#include <immintrin.h>

#include "huffman/huffman.h"
#include "quant/quant_simd.h"

namespace {

// q_logic per lane: (y >> shift, or y << -shift) * m + r, logical >> 16.
__attribute__((target("avx2"))) inline __m256i quantize8(const int32_t *y, __m128i right, __m128i left, __m256i m,
                                                         __m256i r) {
    const __m256i v = _mm256_sll_epi32(_mm256_sra_epi32(_mm256_loadu_si256((const __m256i *)y), right), left);
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, m), r), 16);
}

__attribute__((target("avx2"))) inline uint32_t hsum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return (uint32_t)_mm_cvtsi128_si32(s);
}

}  // namespace

// Lines are 0 or 1 here (the band's largest quantizes to 1). Per 64-bit lane
// the pair index 2a + b forms in the low half; per 128-bit lane the quadruple
// index 4 (2a + b) + (2c + d) forms in the lowest 32 bits. Only those lanes
// are summed. Four pairs per step (two whole quadruples), the scalar
// kernel's loop for the rest.
__attribute__((target("avx2"))) uint16_t costmin_1_avx2(const int32_t *y, QuantStep st, int32_t r, int16_t pairs,
                                                       uint32_t *t1_out, uint32_t *ct1_out) {
    const __m128i right = _mm_cvtsi32_si128(st.shift > 0 ? st.shift : 0);
    const __m128i left = _mm_cvtsi32_si128(st.shift < 0 ? -st.shift : 0);
    const __m256i m = _mm256_set1_epi32(st.m), rv = _mm256_set1_epi32(r);
    const __m256i len1 = _mm256_cvtepu16_epi32(_mm_loadl_epi64((const __m128i *)HCB_len_1));
    const __m256i ct_lo = _mm256_loadu_si256((const __m256i *)HCB_len_ct1);
    const __m256i ct_hi = _mm256_loadu_si256((const __m256i *)(HCB_len_ct1 + 8));
    const __m256i pair_lanes = _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
    const __m256i quad_lanes = _mm256_setr_epi32(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m256i seven = _mm256_set1_epi32(7);
    __m256i t1 = _mm256_setzero_si256(), ct1 = t1;
    int32_t p = 0;
    for (; p + 4 <= pairs; p += 4) {
        const __m256i q = quantize8(y + 2 * p, right, left, m, rv);
        const __m256i pi = _mm256_add_epi64(_mm256_slli_epi64(q, 1), _mm256_srli_epi64(q, 32));
        t1 = _mm256_add_epi32(t1, _mm256_and_si256(_mm256_permutevar8x32_epi32(len1, pi), pair_lanes));
        const __m256i qi = _mm256_add_epi32(_mm256_slli_epi32(pi, 2), _mm256_shuffle_epi32(pi, 0x4E));
        const __m256i c = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(ct_lo, qi), _mm256_permutevar8x32_epi32(ct_hi, qi),
                                             _mm256_cmpgt_epi32(qi, seven));
        ct1 = _mm256_add_epi32(ct1, _mm256_and_si256(c, quad_lanes));
    }
    *t1_out = hsum(t1);
    *ct1_out = hsum(ct1);
    return (uint16_t)p;
}

// Lines are 0, 1 or 2 here. Per 64-bit lane the pair (a, b) = (low, high
// 32 bits) gives the indexes 3a + b (0..8) and 4a + b (0..10) in its low
// half; entries above 7 come from the second eight of the table.
__attribute__((target("avx2"))) uint16_t costmin_3_avx2(const int32_t *y, QuantStep st, int32_t r, int16_t pairs,
                                                       uint32_t *s23_out, uint32_t *s56_out) {
    const __m128i right = _mm_cvtsi32_si128(st.shift > 0 ? st.shift : 0);
    const __m128i left = _mm_cvtsi32_si128(st.shift < 0 ? -st.shift : 0);
    const __m256i m = _mm256_set1_epi32(st.m), rv = _mm256_set1_epi32(r);
    const __m256i t23_lo = _mm256_loadu_si256((const __m256i *)HCB_len_2_3);
    const __m256i t23_8 = _mm256_set1_epi32((int)HCB_len_2_3[8]);
    const __m256i t56_lo = _mm256_loadu_si256((const __m256i *)HCB_len_5_6);
    const __m256i t56_hi = _mm256_loadu_si256((const __m256i *)(HCB_len_5_6 + 8));
    const __m256i pair_lanes = _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
    const __m256i seven = _mm256_set1_epi32(7);
    __m256i s23 = _mm256_setzero_si256(), s56 = s23;
    int32_t p = 0;
    for (; p + 4 <= pairs; p += 4) {
        const __m256i q = quantize8(y + 2 * p, right, left, m, rv);
        const __m256i b = _mm256_srli_epi64(q, 32);
        const __m256i i3 = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(q, 1), q), b);
        const __m256i i4 = _mm256_add_epi32(_mm256_slli_epi32(q, 2), b);
        const __m256i c23 = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(t23_lo, i3), t23_8, _mm256_cmpgt_epi32(i3, seven));
        const __m256i c56 = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(t56_lo, i4),
                                               _mm256_permutevar8x32_epi32(t56_hi, i4), _mm256_cmpgt_epi32(i4, seven));
        s23 = _mm256_add_epi32(s23, _mm256_and_si256(c23, pair_lanes));
        s56 = _mm256_add_epi32(s56, _mm256_and_si256(c56, pair_lanes));
    }
    *s23_out = hsum(s23);
    *s56_out = hsum(s56);
    return (uint16_t)p;
}

#endif
