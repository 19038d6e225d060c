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
    __m256i a[8], b[8];
    for (int i = 0; i < 8; i++) a[i] = _mm256_loadu_si256((const __m256i *)(r + stride * i));
    for (int i = 0; i < 8; i += 2) {
        b[i] = _mm256_unpacklo_epi32(a[i], a[i + 1]);
        b[i + 1] = _mm256_unpackhi_epi32(a[i], a[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        a[i] = _mm256_unpacklo_epi64(b[i], b[i + 2]);
        a[i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 2]);
        a[i + 2] = _mm256_unpacklo_epi64(b[i + 1], b[i + 3]);
        a[i + 3] = _mm256_unpackhi_epi64(b[i + 1], b[i + 3]);
    }
    for (int i = 0; i < 4; i++) {
        c[i] = _mm256_permute2x128_si256(a[i], a[i + 4], 0x20);
        c[i + 4] = _mm256_permute2x128_si256(a[i], a[i + 4], 0x31);
    }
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

}  // namespace

int analysis_filter_sub_avx2(const int16_t *pcm, int32_t *out, int32_t *fifo, int pos) {
    // Slots 18..23 are zero padding of the last group of eight.
    alignas(32) int32_t t[24][32];
    alignas(32) int32_t res[24][32];
    pos = analysis_slot_inputs(pcm, t, fifo, pos);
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
