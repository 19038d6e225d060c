// AVX2 form of the analysis filterbank's matrixing: the DCT-III of eight
// time slots at once, one slot per 32-bit lane, through the same transform
// templates as the scalar form, so every product and sum is the scalar one.
//
// The templates are instantiated for an 8-lane type inside an AVX2 target
// region. Only filterbank_dct.h (internal-linkage templates) is included
// inside it; every header with external inline functions is included first,
// so no AVX2 code can stand in for a function the rest of the library calls.
#include <cstdint>
#include <cstring>

#include "fixed/arith.h"
#include "transform/filterbank.h"
#include "fixed/transpose_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace fbx8 {

struct V8 {
    __m256i v;
};

static inline V8 operator+(V8 a, V8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
static inline V8 operator-(V8 a, V8 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
static inline V8 operator-(V8 a) { return {_mm256_sub_epi32(_mm256_setzero_si256(), a.v)}; }

// The scalar (int32_t)((x * c) >> 19) per lane: bits 19..50 of the 64-bit
// product, which a logical shift delivers as well as an arithmetic one.
static inline V8 cos_mul(V8 x, int k) {
    const __m256i c = _mm256_set1_epi32(filter_cos_q19[k]);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x.v, c), 19);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x.v, 32), c), 13);
    return {_mm256_blend_epi32(even, odd, 0xAA)};
}

// Rows r[0..7] (stride 32) of an 8 x 8 block to columns c[0..7].
static inline void transpose8(const int32_t *r, int stride, __m256i *c) {
    __m256i a[8];
    for (int i = 0; i < 8; i++) a[i] = _mm256_loadu_si256((const __m256i *)(r + stride * i));
    transpose8x8_epi32(a, c);
}

}  // namespace fbx8

#include "transform/filterbank_dct.h"

namespace {

// out[32 s + m] for the eight slots of t[0..7][n].
__attribute__((flatten)) void dct3_x8(const int32_t (*t)[32], int32_t (*out)[32]) {
    fbx8::V8 in[32], res[32];
    for (int b = 0; b < 4; b++) fbx8::transpose8(&t[0][8 * b], 32, &in[8 * b].v);
    fbdct::dct3<fbx8::V8, 32, 1>(in, res);
    alignas(32) int32_t cols[32][8];
    for (int m = 0; m < 32; m++) _mm256_store_si256((__m256i *)cols[m], res[m].v);
    for (int b = 0; b < 4; b++) {
        __m256i rows[8];
        fbx8::transpose8(&cols[8 * b][0], 8, rows);
        for (int i = 0; i < 8; i++) _mm256_storeu_si256((__m256i *)&out[i][8 * b], rows[i]);
    }
}

// dst[k] = 128 src[31 - k]: newest sample first, as the scalar history.
inline void store_block8(const int16_t *src, int32_t *dst) {
    const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int v = 0; v < 4; ++v) {
        const __m256i x = _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i *)(src + 24 - 8 * v)));
        _mm256_storeu_si256((__m256i *)(dst + 8 * v), _mm256_slli_epi32(_mm256_permutevar8x32_epi32(x, rev), 7));
    }
}

// The DCT-III input of one slot from the history at pos (see analysis_fold
// in analysis_filter.cpp: the same window sums, exact in 32 bits, and the
// same rounding of the folded columns, quotients and remainders apart).
inline void slot_input8(const int32_t *fifo, int pos, int32_t *t) {
    alignas(32) int32_t lo[32], hi[40];
    for (int half = 0; half < 2; ++half) {
        __m256i acc[4];
        for (int v = 0; v < 4; ++v) acc[v] = _mm256_setzero_si256();
        for (int j = 0; j < 8; ++j) {
            const int32_t *x = fifo + 32 * ((pos + 2 * j + half) & 15);
            const int32_t *w = filter_window + 64 * j + 32 * half;
            for (int v = 0; v < 4; ++v) {
                const __m256i sv = _mm256_srai_epi32(_mm256_loadu_si256((const __m256i *)(x + 8 * v)), 7);
                acc[v] = _mm256_add_epi32(acc[v], _mm256_mullo_epi32(sv, _mm256_loadu_si256((const __m256i *)(w + 8 * v))));
            }
        }
        int32_t *dst = half ? hi : lo;
        for (int v = 0; v < 4; ++v) _mm256_store_si256((__m256i *)(dst + 8 * v), acc[v]);
    }
    hi[32] = 0;  // read (and discarded) as hi[32 - n] for n = 0
    const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i mask = _mm256_set1_epi32(511), round = _mm256_set1_epi32(256);
    for (int v = 0; v < 2; ++v) {
        // a = lo[16+n], b = lo[16-n], c = hi[n], d = hi[32-n] for n = 8v..8v+7.
        const __m256i a = _mm256_loadu_si256((const __m256i *)(lo + 16 + 8 * v));
        const __m256i b = _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i *)(lo + 9 - 8 * v)), rev);
        const __m256i c = _mm256_loadu_si256((const __m256i *)(hi + 8 * v));
        const __m256i d = _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i *)(hi + 25 - 8 * v)), rev);
        const __m256i qs = _mm256_add_epi32(_mm256_srai_epi32(a, 9), _mm256_srai_epi32(b, 9));
        const __m256i rs = _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask)), round);
        _mm256_storeu_si256((__m256i *)(t + 8 * v), _mm256_add_epi32(qs, _mm256_srai_epi32(rs, 9)));
        const __m256i qd = _mm256_sub_epi32(_mm256_srai_epi32(c, 9), _mm256_srai_epi32(d, 9));
        const __m256i rd = _mm256_add_epi32(_mm256_sub_epi32(_mm256_and_si256(c, mask), _mm256_and_si256(d, mask)), round);
        _mm256_storeu_si256((__m256i *)(t + 16 + 8 * v), _mm256_add_epi32(qd, _mm256_srai_epi32(rd, 9)));
    }
    t[0] = (lo[16] + 256) >> 9;
    t[16] = (int32_t)(((int64_t)lo[0] + hi[0] + 256) >> 9);
}

}  // namespace

int analysis_filter_sub_avx2(const int16_t *pcm, int32_t *out, int32_t *fifo, int pos) {
    // Slots 18..23 are zero padding of the last group of eight.
    alignas(32) int32_t t[24][32];
    alignas(32) int32_t res[24][32];
    for (int slot = 0; slot < 18; ++slot) {
        // The newest 32 samples overwrite the oldest block.
        store_block8(pcm + 32 * slot, fifo + 32 * pos);
        slot_input8(fifo, pos, t[slot]);
        pos = (pos + 15) & 15;
    }
    std::memset(t[18], 0, sizeof t[18] * 6);
    for (int g = 0; g < 3; g++) dct3_x8(t + 8 * g, res + 8 * g);
    std::memcpy(out, res, 18 * 32 * sizeof(int32_t));
    return pos;
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
