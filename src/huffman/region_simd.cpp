// AVX2 form of the long-block region division: the search of
// region_vector.h (the same as the scalar one in region.cpp, with every sum
// in 16-bit saturating lanes) on two 16-lane registers.
#include "huffman/huffman.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "huffman/region_vector.h"

namespace {

struct Avx2 {
    // The 30 costs of a band in lanes 0..29; lanes 30 and 31 hold 65535 so
    // that they never win a minimum and stay saturated under every addition.
    struct Lanes {
        __m256i lo, hi;
    };

    static Lanes zero() { return {_mm256_setzero_si256(), _mm256_setzero_si256()}; }

    static Lanes load(const uint16_t *c) {
        const __m256i first7 = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
        const __m256i pad = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, -1);
        return {_mm256_loadu_si256((const __m256i *)c),
                _mm256_or_si256(_mm256_maskload_epi32((const int *)(c + 16), first7), pad)};
    }

    static Lanes add_sat(Lanes a, Lanes b) { return {_mm256_adds_epu16(a.lo, b.lo), _mm256_adds_epu16(a.hi, b.hi)}; }

    // Bit k of the result: lane k of the two 16-lane compare masks.
    static uint32_t lane_mask(__m256i lo, __m256i hi) {
        return (uint32_t)_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(lo, hi), 0xD8));
    }

    static Lanes usable(Lanes a, uint32_t steps) {
        const __m256i imp = _mm256_set1_epi16((short)HCB_IMPOSSIBLE);
        const uint32_t brk = lane_mask(_mm256_cmpeq_epi16(_mm256_max_epu16(a.lo, imp), a.lo),
                                       _mm256_cmpeq_epi16(_mm256_max_epu16(a.hi, imp), a.hi)) &
                             steps;
        const int first = brk ? 32 - __builtin_clz(brk) : 0;
        const __m256i f = _mm256_set1_epi16((short)first);
        const __m256i idx_lo = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m256i idx_hi = _mm256_add_epi16(idx_lo, _mm256_set1_epi16(16));
        return {_mm256_or_si256(a.lo, _mm256_cmpgt_epi16(f, idx_lo)),
                _mm256_or_si256(a.hi, _mm256_cmpgt_epi16(f, idx_hi))};
    }

    static uint32_t lane_min(Lanes u) {
        const __m256i m = _mm256_min_epu16(u.lo, u.hi);
        const __m128i h = _mm_min_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
        return (uint32_t)_mm_cvtsi128_si32(_mm_minpos_epu16(h)) & 0xFFFF;
    }

    static uint32_t eq_mask(Lanes u, uint32_t m) {
        const __m256i v = _mm256_set1_epi16((short)m);
        return lane_mask(_mm256_cmpeq_epi16(u.lo, v), _mm256_cmpeq_epi16(u.hi, v));
    }
};

}  // namespace

int32_t region_long_avx2(const uint16_t (*costs)[30], int16_t nb, RegionSearch *search) {
    return region_vector::region_long<Avx2>(costs, nb, search);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
