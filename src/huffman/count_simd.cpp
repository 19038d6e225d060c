// AVX2 form of HCB_ref: every table counted in one pass over the band.
//
// A pair (x, y), both clamped at 15, indexes a row of 32 lengths, one per
// cost index in the order of HCB_order (the escape tables without their
// linbits), so a pair costs two vector additions whatever the number of
// tables. Lanes of tables that cannot hold the pair carry meaningless sums;
// the band's maxval marks exactly those tables impossible afterwards, as the
// scalar form does. Sums wrap at 16 bits like the scalar form's stores.
#include "huffman/huffman.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

struct FusedLengths {
    alignas(32) uint16_t row[256][32];
    alignas(32) int16_t linbits[32];   // per escape of the lane's table
    alignas(32) int16_t capacity[32];  // HCB_capacity, 0 in the unused lanes
};

// Fields of the packed length tables (see huffman.h) by cost index.
void fill_row(uint16_t *r, uint32_t x, uint32_t y) {
    if (x <= 1 && y <= 1) r[1] = HCB_len_1[2 * x + y];
    if (x <= 2 && y <= 2) {
        r[2] = (uint16_t)(HCB_len_2_3[3 * x + y] & 0xFFFF);
        r[3] = (uint16_t)(HCB_len_2_3[3 * x + y] >> 16);
    }
    if (x <= 3 && y <= 3) {
        r[4] = (uint16_t)(HCB_len_5_6[4 * x + y] & 0xFFFF);
        r[5] = (uint16_t)(HCB_len_5_6[4 * x + y] >> 16);
    }
    if (x <= 5 && y <= 5) {
        const uint32_t w = HCB_len_7_8_9[6 * x + y];
        r[6] = (uint16_t)((w >> 10) & 0x7FF);
        r[7] = (uint16_t)(w >> 21);
        r[8] = (uint16_t)(w & 0x3FF);
    }
    if (x <= 7 && y <= 7) {
        const uint32_t w = HCB_len_10_11_12[8 * x + y];
        r[9] = (uint16_t)((w >> 10) & 0x7FF);
        r[10] = (uint16_t)(w >> 21);
        r[11] = (uint16_t)(w & 0x3FF);
    }
    r[12] = (uint16_t)(HCB_len_13_15[16 * x + y] & 0xFFFF);
    r[13] = (uint16_t)(HCB_len_13_15[16 * x + y] >> 16);
    const uint32_t e = HCB_len_16_24[16 * x + y];
    for (int k = 14; k < 30; k++) r[k] = (uint16_t)(HCB_order[k] < 24 ? e & 0xFFFF : e >> 16);
}

FusedLengths fused_lengths() {
    FusedLengths t{};
    for (uint32_t x = 0; x < 16; x++)
        for (uint32_t y = 0; y < 16; y++) fill_row(t.row[16 * x + y], x, y);
    for (int k = 0; k < 30; k++) {
        t.linbits[k] = k >= 14 ? HCB_dim[HCB_order[k]] : 0;
        t.capacity[k] = HCB_capacity[k];
    }
    return t;
}

}  // namespace

__attribute__((target("avx2"))) void HCB_ref_avx2(const int16_t *pairs, int16_t maxval, int16_t n, uint16_t *out) {
    static const FusedLengths tab = fused_lengths();
    const int32_t np = n > 0 ? n >> 1 : 0;
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    int32_t esc = 0;
    const __m256i fifteen = _mm256_set1_epi16(15), weights = _mm256_set1_epi32(0x00010010);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Eight pairs at a time (a pair is one 32-bit lane; the last group loads
    // only the band's pairs): the clamped row indexes 16 x + y by one
    // multiply-add, the escapes by a count of the lanes at 15 or more.
    for (int32_t i = 0; i < np; i += 8) {
        const int32_t count = np - i < 8 ? np - i : 8;
        const __m256i v = count == 8 ? _mm256_loadu_si256((const __m256i *)(pairs + 2 * i))
                                     : _mm256_maskload_epi32((const int *)(pairs + 2 * i),
                                                             _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane));
        const __m256i c = _mm256_min_epu16(v, fifteen);
        esc += __builtin_popcount((uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi16(c, fifteen))) >> 1;
        alignas(32) int32_t row[8];
        _mm256_store_si256((__m256i *)row, _mm256_madd_epi16(c, weights));
        for (int k = 0; k < count; k++) {
            const uint16_t *r = tab.row[row[k]];
            lo = _mm256_add_epi16(lo, _mm256_load_si256((const __m256i *)r));
            hi = _mm256_add_epi16(hi, _mm256_load_si256((const __m256i *)(r + 16)));
        }
    }
    const __m256i e = _mm256_set1_epi16((short)esc);
    lo = _mm256_add_epi16(lo, _mm256_mullo_epi16(e, _mm256_load_si256((const __m256i *)tab.linbits)));
    hi = _mm256_add_epi16(hi, _mm256_mullo_epi16(e, _mm256_load_si256((const __m256i *)(tab.linbits + 16))));
    const __m256i m = _mm256_set1_epi16(maxval < 0 ? 0 : maxval), imp = _mm256_set1_epi16((short)HCB_IMPOSSIBLE);
    lo = _mm256_blendv_epi8(lo, imp, _mm256_cmpgt_epi16(m, _mm256_load_si256((const __m256i *)tab.capacity)));
    hi = _mm256_blendv_epi8(hi, imp, _mm256_cmpgt_epi16(m, _mm256_load_si256((const __m256i *)(tab.capacity + 16))));
    _mm256_storeu_si256((__m256i *)out, lo);
    _mm256_maskstore_epi32((int *)(out + 16), _mm256_cmpgt_epi32(_mm256_set1_epi32(7), lane), hi);  // 14 lanes
}

#endif
