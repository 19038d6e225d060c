// AVX2 form of the big-value code words: eight pairs a step, the table
// entries by gathers, linbits and sign bits appended by variable shifts.
#if defined(__x86_64__)
#include <immintrin.h>

#include "bitstream/main_data.h"
#include "huffman/huffman.h"

#define MP3_AVX2 __attribute__((target("avx2")))

namespace {

struct Pairs {
    __m256i x, y;    // the values, zero-extended
    __m256i sx, sy;  // their sign bits: 1 for a negative line, 0 for a zero one
    __m256i nx, ny;  // 1 where the value is not zero
};

MP3_AVX2 inline Pairs load_pairs(const int16_t *mag, const int16_t *sign) {
    const __m256i low16 = _mm256_set1_epi32(0xFFFF), zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    const __m256i m = _mm256_loadu_si256((const __m256i *)mag);
    const __m256i s = _mm256_loadu_si256((const __m256i *)sign);
    Pairs p;
    p.x = _mm256_and_si256(m, low16);
    p.y = _mm256_srli_epi32(m, 16);
    p.nx = _mm256_andnot_si256(_mm256_cmpeq_epi32(p.x, zero), one);
    p.ny = _mm256_andnot_si256(_mm256_cmpeq_epi32(p.y, zero), one);
    p.sx = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_and_si256(s, low16), zero), p.nx);
    p.sy = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_srli_epi32(s, 16), zero), p.ny);
    return p;
}

// Tables 1..15: entries (length << 10) | code of 16 bits. Each is read as
// the high half of the 32 bits ending with it, so no read passes the
// table's end; entry 0, which would need the two bytes before the table,
// is taken as it is.
MP3_AVX2 void small_tables(const int16_t *mag, const int16_t *sign, int32_t np, int32_t t, uint32_t *code,
                           uint32_t *len) {
    const uint16_t *tab = HCB_tab[t];
    const __m256i d = _mm256_set1_epi32(HCB_dim[t]), code_bits = _mm256_set1_epi32(0x3FF);
    const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi32(2);
    const __m256i first = _mm256_set1_epi32((int32_t)((uint32_t)tab[0] << 16));
    int32_t i = 0;
    for (; i + 8 <= np; i += 8) {
        const Pairs p = load_pairs(mag + 2 * i, sign + 2 * i);
        const __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(p.x, d), p.y);
        const __m256i inside = _mm256_xor_si256(_mm256_cmpeq_epi32(idx, zero), _mm256_set1_epi32(-1));
        const __m256i offset = _mm256_sub_epi32(_mm256_add_epi32(idx, idx), two);
        const __m256i e = _mm256_srli_epi32(
            _mm256_mask_i32gather_epi32(first, (const int *)(const void *)tab, offset, inside, 1), 16);
        __m256i v = _mm256_sllv_epi32(_mm256_and_si256(e, code_bits), _mm256_add_epi32(p.nx, p.ny));
        v = _mm256_or_si256(v, _mm256_or_si256(_mm256_sllv_epi32(p.sx, p.ny), p.sy));
        _mm256_storeu_si256((__m256i *)(code + i), v);
        _mm256_storeu_si256((__m256i *)(len + i), _mm256_srli_epi32(e, 10));
    }
    if (i < np) hcb_pair_codes_scalar(mag + 2 * i, sign + 2 * i, np - i, t, code + i, len + i);
}

// Appends value v's linbits (when it is 15 or more) and sign bit.
MP3_AVX2 inline void append_value(__m256i &code, __m256i &n, __m256i v, __m256i nz, __m256i s, __m256i lb) {
    const __m256i esc = _mm256_cmpgt_epi32(v, _mm256_set1_epi32(14));
    const __m256i shift = _mm256_and_si256(esc, lb);
    code = _mm256_or_si256(_mm256_sllv_epi32(code, shift),
                           _mm256_and_si256(esc, _mm256_sub_epi32(v, _mm256_set1_epi32(15))));
    n = _mm256_add_epi32(n, shift);
    code = _mm256_or_si256(_mm256_sllv_epi32(code, nz), s);
}

// Tables 16..31 but 23: entries (length with signs << 16) | code, values
// clamped to 15.
MP3_AVX2 void escape_tables(const int16_t *mag, const int16_t *sign, int32_t np, int32_t t, uint32_t *code,
                            uint32_t *len) {
    const uint32_t *tab = t < kFirstTable24Words ? HCB_esc16 : HCB_esc24;
    const __m256i lb = _mm256_set1_epi32(HCB_dim[t]), fifteen = _mm256_set1_epi32(15);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    int32_t i = 0;
    for (; i + 8 <= np; i += 8) {
        const Pairs p = load_pairs(mag + 2 * i, sign + 2 * i);
        const __m256i idx = _mm256_add_epi32(_mm256_slli_epi32(_mm256_min_epu32(p.x, fifteen), 4),
                                             _mm256_min_epu32(p.y, fifteen));
        const __m256i e = _mm256_i32gather_epi32((const int *)(const void *)tab, idx, 4);
        __m256i v = _mm256_and_si256(e, low16), n = _mm256_srli_epi32(e, 16);
        append_value(v, n, p.x, p.nx, p.sx, lb);
        append_value(v, n, p.y, p.ny, p.sy, lb);
        _mm256_storeu_si256((__m256i *)(code + i), v);
        _mm256_storeu_si256((__m256i *)(len + i), n);
    }
    if (i < np) hcb_pair_codes_scalar(mag + 2 * i, sign + 2 * i, np - i, t, code + i, len + i);
}

}  // namespace

void hcb_pair_codes_avx2(const int16_t *mag, const int16_t *sign, int32_t np, int32_t t, uint32_t *code,
                         uint32_t *len) {
    if (t <= 15)
        small_tables(mag, sign, np, t, code, len);
    else
        escape_tables(mag, sign, np, t, code, len);
}

#endif
