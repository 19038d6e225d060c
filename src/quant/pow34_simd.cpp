// AVX2 form of int_vector_q34: the same table reads and interpolation as
// the scalar loop, with the range of each value (which fixes its index
// shift, fraction and output scale) found by compares instead of branches.
#if defined(__x86_64__)
#include <immintrin.h>

#include <initializer_list>

#include "quant/quant_simd.h"

namespace {

// Range r of x (0 below 8192 ... 5 from 2^29): index x >> (4 + 4r),
// fraction (x << (6 - 4r) or x >> (4r - 6)) & 1023, output s >> (7 - 3r) or
// s << (3r - 7). Values up to 511 read the table directly.
__attribute__((target("avx2"))) inline __m256i pow34_x8(__m256i x) {
    const uint32_t *t = pow34_table;
    __m256i r = _mm256_setzero_si256();
    for (uint32_t bound : {8192u, 131072u, 2097152u, 33554432u, 536870912u}) {
        const __m256i b = _mm256_set1_epi32((int)bound);
        r = _mm256_sub_epi32(r, _mm256_cmpeq_epi32(_mm256_max_epu32(x, b), x));
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r4 = _mm256_slli_epi32(r, 2), r3 = _mm256_add_epi32(r4, _mm256_sub_epi32(zero, r));
    const __m256i small = _mm256_cmpeq_epi32(_mm256_min_epu32(x, _mm256_set1_epi32(511)), x);
    const __m256i i = _mm256_srlv_epi32(x, _mm256_add_epi32(r4, _mm256_set1_epi32(4)));
    const __m256i six = _mm256_set1_epi32(6);
    const __m256i f = _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_sllv_epi32(x, _mm256_max_epi32(_mm256_sub_epi32(six, r4), zero)),
                          _mm256_max_epi32(_mm256_sub_epi32(r4, six), zero)),
        _mm256_set1_epi32(1023));
    const __m256i t0 = _mm256_i32gather_epi32((const int *)t, _mm256_blendv_epi8(i, x, small), 4);
    const __m256i t1 = _mm256_i32gather_epi32((const int *)(t + 1), i, 4);
    const __m256i s = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_set1_epi32(1024), f), t0),
                                       _mm256_mullo_epi32(f, t1));
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i y = _mm256_sllv_epi32(_mm256_srlv_epi32(s, _mm256_max_epi32(_mm256_sub_epi32(seven, r3), zero)),
                                        _mm256_max_epi32(_mm256_sub_epi32(r3, seven), zero));
    return _mm256_blendv_epi8(y, t0, small);
}

}  // namespace

__attribute__((target("avx2"))) void int_vector_q34_avx2(int32_t *data, int32_t n) {
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        __m256i *p = (__m256i *)(data + k);
        _mm256_storeu_si256(p, pow34_x8(_mm256_loadu_si256(p)));
    }
    if (k < n) int_vector_q34_scalar(data + k, n - k);
}

#endif
