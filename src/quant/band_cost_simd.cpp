// AVX2 band costs: four pairs per step, quantized in the vector, the code
// lengths read from the packed length tables by lane permutes (largest
// values 1 and 2) or gathers, the last group masked so that no line past
// the band is read.
#if defined(__x86_64__)
#include <immintrin.h>

#include "fixed/arith.h"
#include "huffman/huffman.h"
#include "quant/quant_simd.h"

#define MP3_AVX2 __attribute__((target("avx2")))
// The cost loops stay out of line: the dispatch then needs no stack frame.
#define MP3_AVX2_LOOP __attribute__((target("avx2"), noinline))

namespace {

// One step's quantizer: (y >> shift) * m + r, logical >> 16. The steps
// here are unsigned, so the shift is never negative.
struct Q8 {
    __m128i shift;
    __m256i m, r;
};

MP3_AVX2 inline Q8 q8_of(QuantStep st, int32_t r) {
    return Q8{_mm_cvtsi32_si128(st.shift), _mm256_set1_epi32(st.m), _mm256_set1_epi32(r)};
}

// Lanes of the lines left from this group on (2 * pairs left), all set
// from eight on.
MP3_AVX2 inline __m256i lines_left(int32_t n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The quantized lines of a group; lanes past the band are 0. A whole group
// (eight lines left) needs no mask.
MP3_AVX2 inline __m256i quantize8(const int32_t *y, __m256i valid, const Q8 &q, bool whole = false) {
    __m256i v = whole ? _mm256_loadu_si256((const __m256i *)y) : _mm256_maskload_epi32(y, valid);
    v = _mm256_sra_epi32(v, q.shift);
    v = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, q.m), q.r), 16);
    return whole ? v : _mm256_and_si256(v, valid);
}

// Lanes holding a pair (a, b) = (low, high 32 bits of each 64-bit lane) of
// the band: the low lanes of the valid ones.
MP3_AVX2 inline __m256i pair_mask(__m256i valid) {
    return _mm256_and_si256(valid, _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
}

// k a + b in the low lane of each pair.
MP3_AVX2 inline __m256i pair_index(__m256i q, int32_t k) {
    return _mm256_add_epi32(_mm256_mullo_epi32(q, _mm256_set1_epi32(k)), _mm256_srli_epi64(q, 32));
}

MP3_AVX2 inline __m256i gather(const uint32_t *table, __m256i index, __m256i mask) {
    return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), (const int *)table, index, mask, 4);
}

MP3_AVX2 inline uint32_t hsum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return (uint32_t)_mm_cvtsi128_si32(s);
}

// Lines are 0 or 1. Per 128-bit lane the quadruple index 4 (2a + b) + (2c +
// d) forms in the lowest 32 bits; a quadruple counts when its first pair is
// in the band (an odd last pair is costed as (a, b, 0, 0)).
MP3_AVX2_LOOP uint16_t cost_1(const int32_t *y, QuantStep st, int32_t r, int32_t pairs) {
    const Q8 q = q8_of(st, r);
    const __m256i len1 = _mm256_cvtepu16_epi32(_mm_loadl_epi64((const __m128i *)HCB_len_1));
    const __m256i ct_lo = _mm256_loadu_si256((const __m256i *)HCB_len_ct1);
    const __m256i ct_hi = _mm256_loadu_si256((const __m256i *)(HCB_len_ct1 + 8));
    const __m256i quad_lanes = _mm256_setr_epi32(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m256i seven = _mm256_set1_epi32(7);
    __m256i t1 = _mm256_setzero_si256(), ct1 = t1;
    const __m256i all = _mm256_set1_epi32(-1);
    for (int32_t p = 0; p < pairs; p += 4) {
        const bool whole = p + 4 <= pairs;
        const __m256i valid = whole ? all : lines_left(2 * (pairs - p));
        const __m256i v = quantize8(y + 2 * p, valid, q, whole);
        const __m256i pi = pair_index(v, 2);
        t1 = _mm256_add_epi32(t1, _mm256_and_si256(_mm256_permutevar8x32_epi32(len1, pi), pair_mask(valid)));
        const __m256i qi = _mm256_add_epi32(_mm256_slli_epi32(pi, 2), _mm256_shuffle_epi32(pi, 0x4E));
        const __m256i c = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(ct_lo, qi),
                                             _mm256_permutevar8x32_epi32(ct_hi, qi), _mm256_cmpgt_epi32(qi, seven));
        ct1 = _mm256_add_epi32(ct1, _mm256_and_si256(c, _mm256_and_si256(valid, quad_lanes)));
    }
    return band_cost_min_1(hsum(t1), hsum(ct1));
}

// Lines are 0, 1 or 2: 3a + b (0..8) and 4a + b (0..10); entries above 7
// come from the second eight of the table.
MP3_AVX2_LOOP uint16_t cost_3(const int32_t *y, QuantStep st, int32_t r, int32_t pairs) {
    const Q8 q = q8_of(st, r);
    const __m256i t23_lo = _mm256_loadu_si256((const __m256i *)HCB_len_2_3);
    const __m256i t23_8 = _mm256_set1_epi32((int)HCB_len_2_3[8]);
    const __m256i t56_lo = _mm256_loadu_si256((const __m256i *)HCB_len_5_6);
    const __m256i t56_hi = _mm256_loadu_si256((const __m256i *)(HCB_len_5_6 + 8));
    const __m256i seven = _mm256_set1_epi32(7);
    __m256i s23 = _mm256_setzero_si256(), s56 = s23;
    const __m256i all = _mm256_set1_epi32(-1);
    for (int32_t p = 0; p < pairs; p += 4) {
        const bool whole = p + 4 <= pairs;
        const __m256i valid = whole ? all : lines_left(2 * (pairs - p));
        const __m256i v = quantize8(y + 2 * p, valid, q, whole), pm = pair_mask(valid);
        const __m256i i3 = pair_index(v, 3), i4 = pair_index(v, 4);
        const __m256i c23 = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(t23_lo, i3), t23_8,
                                               _mm256_cmpgt_epi32(i3, seven));
        const __m256i c56 = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(t56_lo, i4),
                                               _mm256_permutevar8x32_epi32(t56_hi, i4), _mm256_cmpgt_epi32(i4, seven));
        s23 = _mm256_add_epi32(s23, _mm256_and_si256(c23, pm));
        s56 = _mm256_add_epi32(s56, _mm256_and_si256(c56, pm));
    }
    return band_cost_min_3(hsum(s23), hsum(s56));
}

// Two table groups read by gathers, tables ta[ka a + b] and tb[kb a + b],
// for largest value 3 (tables 5..9), 4 and 5 (7..12) or 8..14 (13..24).
template <int Largest>
MP3_AVX2_LOOP uint16_t cost_two(const int32_t *y, QuantStep st, int32_t r, int32_t pairs) {
    const Q8 q = q8_of(st, r);
    constexpr int32_t ka = Largest == 3 ? 4 : Largest == 5 ? 6 : 16, kb = Largest == 3 ? 6 : Largest == 5 ? 8 : 16;
    const uint32_t *ta = Largest == 3 ? HCB_len_5_6 : Largest == 5 ? HCB_len_7_8_9 : HCB_len_13_15;
    const uint32_t *tb = Largest == 3 ? HCB_len_7_8_9 : Largest == 5 ? HCB_len_10_11_12 : HCB_len_16_24;
    __m256i acc_a = _mm256_setzero_si256(), acc_b = acc_a;
    for (int32_t p = 0; p < pairs; p += 4) {
        const __m256i valid = lines_left(2 * (pairs - p));
        const __m256i v = quantize8(y + 2 * p, valid, q), pm = pair_mask(valid);
        acc_a = _mm256_add_epi32(acc_a, gather(ta, pair_index(v, ka), pm));
        acc_b = _mm256_add_epi32(acc_b, gather(tb, pair_index(v, kb), pm));
    }
    const uint32_t a = hsum(acc_a), b = hsum(acc_b);
    return Largest == 3 ? band_cost_min_4(a, b) : Largest == 5 ? band_cost_min_6(a, b) : band_cost_min_14(a, b);
}

// Largest values 6 and 7: tables 10..12, 13/15 and 16/24.
MP3_AVX2_LOOP uint16_t cost_8(const int32_t *y, QuantStep st, int32_t r, int32_t pairs) {
    const Q8 q = q8_of(st, r);
    __m256i s10 = _mm256_setzero_si256(), s1315 = s10, s1624 = s10;
    for (int32_t p = 0; p < pairs; p += 4) {
        const __m256i valid = lines_left(2 * (pairs - p));
        const __m256i v = quantize8(y + 2 * p, valid, q), pm = pair_mask(valid);
        const __m256i i16 = pair_index(v, 16);
        s10 = _mm256_add_epi32(s10, gather(HCB_len_10_11_12, pair_index(v, 8), pm));
        s1315 = _mm256_add_epi32(s1315, gather(HCB_len_13_15, i16, pm));
        s1624 = _mm256_add_epi32(s1624, gather(HCB_len_16_24, i16, pm));
    }
    return band_cost_min_8(hsum(s10), hsum(s1315), hsum(s1624));
}

// Escape tables: values clamped to 15, the lines above 14 counted.
MP3_AVX2_LOOP uint16_t cost_16(const int32_t *y, QuantStep st, int32_t r, int32_t pairs, uint16_t qmax) {
    const Q8 q = q8_of(st, r);
    const __m256i fourteen = _mm256_set1_epi32(14), fifteen = _mm256_set1_epi32(15);
    __m256i s1624 = _mm256_setzero_si256(), esc = s1624;
    for (int32_t p = 0; p < pairs; p += 4) {
        const __m256i valid = lines_left(2 * (pairs - p));
        const __m256i v = quantize8(y + 2 * p, valid, q);
        esc = _mm256_sub_epi32(esc, _mm256_cmpgt_epi32(v, fourteen));
        const __m256i c = _mm256_min_epu32(v, fifteen);
        s1624 = _mm256_add_epi32(s1624, gather(HCB_len_16_24, pair_index(c, 16), pair_mask(valid)));
    }
    return band_cost_min_16(hsum(s1624), hsum(esc), qmax);
}

}  // namespace

MP3_AVX2 int32_t quantizer_min_avx2(const int32_t *y, uint16_t s, int16_t *io, uint16_t count, int32_t r) {
    const QuantStep st = quant_step_split(s);
    const uint32_t qmax = (uint32_t)wrap_add(wrap_mul(quant_prescale(y[*io], st.shift), st.m), r) >> 16;
    *io = (int16_t)qmax;
    if (qmax == 0) return 0;
    const int32_t pairs = count >> 1;
    switch (qmax) {
    case 1: return cost_1(y, st, r, pairs);
    case 2: return cost_3(y, st, r, pairs);
    case 3: return cost_two<3>(y, st, r, pairs);
    case 4: case 5: return cost_two<5>(y, st, r, pairs);
    case 6: case 7: return cost_8(y, st, r, pairs);
    default:
        if (qmax <= 14) return cost_two<14>(y, st, r, pairs);
        return cost_16(y, st, r, pairs, (uint16_t)(qmax > 0xFFFF ? 0xFFFF : qmax));
    }
}

MP3_AVX2 uint16_t quantizer_costmin_1_avx2(const int32_t *y, uint16_t s, int16_t pairs) {
    return cost_1(y, quant_step_split(s), MK15, pairs);
}

MP3_AVX2 uint16_t quantizer_costmin_3_avx2(const int32_t *y, uint16_t s, int16_t pairs) {
    return cost_3(y, quant_step_split(s), MK15, pairs);
}

#endif
