// AVX2 form of the detector's bit lengths: the 24 x 32 block of subband
// samples transposed so that a vector holds one subband over eight time
// slots, then band sums, scaling and bit lengths eight slots at a time; and
// of its score, a band's eight group sums in one vector.
#if defined(__x86_64__)
#include <immintrin.h>

#include <initializer_list>

#include "fixed/arith.h"

#include "psy/block_type.h"
#include "fixed/transpose_avx2.h"

namespace {

// fast_log2 per lane (bit length, 0 for x <= 0): a binary search in which
// lanes of at least 2^s move down by s bits and count s; 0 or 1 is left.
__attribute__((target("avx2"))) inline __m256i bit_length(__m256i x) {
    x = _mm256_max_epi32(x, _mm256_setzero_si256());
    __m256i count = _mm256_setzero_si256();
    for (int s : {16, 8, 4, 2, 1}) {
        const __m256i n = _mm256_and_si256(_mm256_cmpgt_epi32(x, _mm256_set1_epi32((1 << s) - 1)), _mm256_set1_epi32(s));
        x = _mm256_srlv_epi32(x, n);
        count = _mm256_add_epi32(count, n);
    }
    return _mm256_add_epi32(count, x);
}

// Rows r[0..7] (eight subbands from each) to c[j] = subband j of the rows.
__attribute__((target("avx2"))) inline void transpose8(const int32_t *const *r, int col, __m256i *c, int stride) {
    __m256i a[8], t[8];
    for (int i = 0; i < 8; i++) a[i] = _mm256_loadu_si256((const __m256i *)(r[i] + col));
    transpose8x8_epi32(a, t);
    for (int j = 0; j < 8; j++) c[j * stride] = t[j];
}

}  // namespace

__attribute__((target("avx2"))) int32_t detector_bit_lengths_avx2(const int32_t *older, const int32_t *newer,
                                                                 int32_t (*b)[24]) {
    const int32_t *row[24];
    for (int t = 0; t < 12; ++t) {
        row[t] = older + 32 * t;
        row[12 + t] = newer + 32 * t;
    }
    __m256i col[32][3];  // col[j][v]: subband j of slots 8v..8v+7
    for (int v = 0; v < 3; ++v)
        for (int cb = 0; cb < 4; ++cb) transpose8(row + 8 * v, 8 * cb, &col[8 * cb][v], 3);

    __m256i s = _mm256_add_epi32(_mm256_add_epi32(col[0][0], col[0][1]), col[0][2]);
    __m128i h = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    int32_t L;
    const int32_t m = detector_offset(_mm_cvtsi128_si32(h), &L);

    const __m256i mv = _mm256_set1_epi32(m);
    for (int v = 0; v < 3; ++v)
        _mm256_storeu_si256((__m256i *)&b[0][8 * v], bit_length(_mm256_abs_epi32(_mm256_sub_epi32(col[0][v], mv))));
    for (int k = 0; k < 10; ++k) {
        const DetectorBand &band = kDetectorBands[k];
        const __m256i mul = _mm256_set1_epi32(band.mul);
        const __m128i sh = _mm_cvtsi32_si128(band.shift);
        for (int v = 0; v < 3; ++v) {
            __m256i sum = _mm256_abs_epi32(col[band.first][v]);
            for (int i = 1; i < band.count; ++i) sum = _mm256_add_epi32(sum, _mm256_abs_epi32(col[band.first + i][v]));
            const __m256i x = _mm256_sra_epi32(_mm256_mullo_epi32(sum, mul), sh);
            _mm256_storeu_si256((__m256i *)&b[1 + k][8 * v], bit_length(x));
        }
    }
    return L;
}

namespace {

__attribute__((target("avx2"))) inline int32_t hsum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// One slot of every group: lanes permuted by idx from a, b and c, the lanes
// in FromB taken from b, those in FromC from c.
template <int FromB, int FromC>
__attribute__((target("avx2"))) inline __m256i pick3(__m256i a, __m256i b, __m256i c, __m256i idx) {
    const __m256i ab =
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, idx), _mm256_permutevar8x32_epi32(b, idx), FromB);
    return _mm256_blend_epi32(ab, _mm256_permutevar8x32_epi32(c, idx), FromC);
}

// Group k (slots 3k..3k+2) of one band's 24 bit lengths, held in a (slots
// 0..7), b (8..15), c (16..23): slot 3k + j sits in lane (3k + j) % 8 of
// vector (3k + j) / 8, so each j is one lane permutation of all three and
// two blends choosing the vector per lane.
__attribute__((target("avx2"))) inline __m256i group_sums(__m256i a, __m256i b, __m256i c) {
    const __m256i g0 = pick3<0xF8, 0xC0>(a, b, c, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    const __m256i g1 = pick3<0xF8, 0xE0>(a, b, c, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    const __m256i g2 = pick3<0xFC, 0xE0>(a, b, c, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    return _mm256_add_epi32(_mm256_add_epi32(g0, g1), g2);
}

// lookline_24 of the eight group sums in g: the same wrapping sums, so the
// order of the additions is free.
__attribute__((target("avx2"))) inline int32_t lookline_x8(__m256i g) {
    const int32_t S = hsum(g);
    const int32_t W = hsum(_mm256_mullo_epi32(g, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8)));
    const __m256i d = _mm256_sub_epi32(_mm256_set1_epi32(S), _mm256_slli_epi32(g, 3));
    const int32_t k = wrap_sub(wrap_mul(W, 6242) >> 15, wrap_mul(S, 28087) >> 15);
    const int32_t R = hsum(_mm256_mullo_epi32(d, _mm256_setr_epi32(-36, -28, -20, -12, -4, 4, 12, 20)));
    const int32_t Q = hsum(_mm256_mullo_epi32(d, d));
    const int32_t a = wrap_add(wrap_mul(k, 336), wrap_mul(2, R));
    return wrap_add(wrap_mul(a, k), wrap_mul(8, Q)) >> 9;
}

}  // namespace

__attribute__((target("avx2"))) int32_t detector_score_avx2(const int32_t (*b)[24], int32_t *lev) {
    int32_t score = 0;
    __m256i level = _mm256_loadu_si256((const __m256i *)lev);
    for (int k = 0; k <= 10; ++k) {
        const __m256i x = _mm256_loadu_si256((const __m256i *)&b[k][0]);
        const __m256i y = _mm256_loadu_si256((const __m256i *)&b[k][8]);
        const __m256i z = _mm256_loadu_si256((const __m256i *)&b[k][16]);
        const __m256i g = group_sums(x, y, z);
        __m128i m = _mm256_castsi256_si128(_mm256_max_epi32(_mm256_max_epi32(x, y), z));
        m = _mm_max_epi32(m, _mm256_extracti128_si256(_mm256_max_epi32(_mm256_max_epi32(x, y), z), 1));
        m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0x4E));
        m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0xB1));
        // Bit lengths are never negative: the portable form's largest starts at 0.
        const int32_t mx = _mm_cvtsi128_si32(m) > 0 ? _mm_cvtsi128_si32(m) : 0;
        score = wrap_add(score, wrap_mul(lookline_x8(g), mx));
        if (k > 0) level = _mm256_add_epi32(level, g);
    }
    _mm256_storeu_si256((__m256i *)lev, level);
    return score;
}

#endif
