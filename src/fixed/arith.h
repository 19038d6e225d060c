// Integer helpers for the arithmetic the encoder relies on: sums and products
// that wrap modulo 2^32, left shifts of possibly negative values, and the
// flooring 32x16-bit product of the transform stages. Everything that may
// wrap goes through uint32_t so that it never is signed overflow.
#pragma once

#include <cstdint>

// a + b modulo 2^32.
static inline int32_t wrap_add(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a + (uint32_t)b);
}

// a - b modulo 2^32.
static inline int32_t wrap_sub(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a - (uint32_t)b);
}

// Low 32 bits of a * b.
static inline int32_t wrap_mul(int32_t a, int32_t b) {
    return (int32_t)((uint32_t)a * (uint32_t)b);
}

// a << n keeping the low 32 bits, for any sign of a.
static inline int32_t shl32(int32_t a, int n) {
    return (int32_t)((uint32_t)a << n);
}

// |a| modulo 2^32 (|INT32_MIN| stays INT32_MIN).
static inline int32_t wrap_abs(int32_t a) {
    return a < 0 ? (int32_t)(0u - (uint32_t)a) : a;
}

// floor(x * c / 65536): 32-bit value times 16-bit constant, upper 32 bits of
// the 48-bit product.
static inline int32_t mul_q16(int32_t x, int32_t c) {
    return (int32_t)(((int64_t)x * c) >> 16);
}
