// 8 x 8 transpose of 32-bit lanes in AVX2 registers, shared by the vector
// kernels that turn rows of subband samples into vectors of time slots.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

// rows[i] lane j -> cols[j] lane i.
__attribute__((target("avx2"))) static inline void transpose8x8_epi32(const __m256i rows[8], __m256i cols[8]) {
    __m256i a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        b[i] = _mm256_unpacklo_epi32(rows[i], rows[i + 1]);
        b[i + 1] = _mm256_unpackhi_epi32(rows[i], rows[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        a[i] = _mm256_unpacklo_epi64(b[i], b[i + 2]);
        a[i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 2]);
        a[i + 2] = _mm256_unpacklo_epi64(b[i + 1], b[i + 3]);
        a[i + 3] = _mm256_unpackhi_epi64(b[i + 1], b[i + 3]);
    }
    for (int i = 0; i < 4; i++) {
        cols[i] = _mm256_permute2x128_si256(a[i], a[i + 4], 0x20);
        cols[i + 4] = _mm256_permute2x128_si256(a[i], a[i + 4], 0x31);
    }
}
#endif
