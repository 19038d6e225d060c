// Integer helpers for the arithmetic the encoder relies on: sums and products
// that wrap modulo 2^32, left shifts of possibly negative values, and the
// flooring 32x16-bit product of the transform stages. Everything that may
// wrap goes through uint32_t so that it never is signed overflow.
//
// Two kinds of sum, told apart by name:
//  - wrap_add, wrap_sub, wrap_mul, wrap_abs: modulo 2^32 by design. Only
//    input no real audio comes near wraps them, and the caller copes with
//    the wrapped value (a negative total read as full scale, a cost that
//    makes a step lose); the range-checked build reports any real audio
//    takes there.
//  - in32_add, in32_sub, in32_mul: sums a bound written beside them keeps
//    inside 32 bits for every input. Plain signed arithmetic, so that the
//    undefined-behaviour sanitizer (and the range-checked build) reports
//    any that leaves it: a wrap there would be a wrong result, not a
//    tolerated one.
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

// a + b, a - b, a * b for operands whose bound keeps the result in 32 bits.
static inline int32_t in32_add(int32_t a, int32_t b) { return a + b; }
static inline int32_t in32_sub(int32_t a, int32_t b) { return a - b; }
static inline int32_t in32_mul(int32_t a, int32_t b) { return a * b; }

// floor(x * c / 65536): 32-bit value times 16-bit constant, upper 32 bits of
// the 48-bit product.
static inline int32_t mul_q16(int32_t x, int32_t c) {
    return (int32_t)(((int64_t)x * c) >> 16);
}

#ifdef MP3_CHECK_ARITH
// Debug build (CMake option MP3_CHECK_ARITH): every helper call checks that
// its operands and exact result lie in the range its caller relies on, and
// reports the calling file and line, then aborts (with MP3_ARITH_CONTINUE
// set in the environment it goes on, to list every site). Encoding real
// audio must never wrap; a report names the expression whose written bound
// is wrong.
void mp3_arith_fail(const char *op, int64_t a, int64_t b, const char *file, int line);

namespace mp3_arith {

inline bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

inline int32_t add(int32_t a, int32_t b, const char *file, int line) {
    if (!fits32((int64_t)a + b)) mp3_arith_fail("wrap_add", a, b, file, line);
    return (wrap_add)(a, b);
}
inline int32_t sub(int32_t a, int32_t b, const char *file, int line) {
    if (!fits32((int64_t)a - b)) mp3_arith_fail("wrap_sub", a, b, file, line);
    return (wrap_sub)(a, b);
}
inline int32_t mul(int32_t a, int32_t b, const char *file, int line) {
    if (!fits32((int64_t)a * b)) mp3_arith_fail("wrap_mul", a, b, file, line);
    return (wrap_mul)(a, b);
}
inline int32_t add_in32(int32_t a, int32_t b, const char *file, int line) {
    if (!fits32((int64_t)a + b)) mp3_arith_fail("in32_add", a, b, file, line);
    return (in32_add)(a, b);
}
inline int32_t sub_in32(int32_t a, int32_t b, const char *file, int line) {
    if (!fits32((int64_t)a - b)) mp3_arith_fail("in32_sub", a, b, file, line);
    return (in32_sub)(a, b);
}
inline int32_t mul_in32(int32_t a, int32_t b, const char *file, int line) {
    if (!fits32((int64_t)a * b)) mp3_arith_fail("in32_mul", a, b, file, line);
    return (in32_mul)(a, b);
}
inline int32_t shl(int32_t a, int n, const char *file, int line) {
    if (n < 0 || n > 31 || !fits32((int64_t)a * ((int64_t)1 << n))) mp3_arith_fail("shl32", a, n, file, line);
    return (shl32)(a, n);
}
inline int32_t abs(int32_t a, const char *file, int line) {
    if (a == INT32_MIN) mp3_arith_fail("wrap_abs", a, 0, file, line);
    return (wrap_abs)(a);
}
inline int32_t q16(int32_t x, int32_t c, const char *file, int line) {
    // The constant must be a 16-bit one (signed or unsigned), or the high
    // part of the product no longer fits.
    if (c < -32768 || c > 65535) mp3_arith_fail("mul_q16", x, c, file, line);
    return (mul_q16)(x, c);
}

}  // namespace mp3_arith

#define wrap_add(a, b) mp3_arith::add((a), (b), __FILE__, __LINE__)
#define in32_add(a, b) mp3_arith::add_in32((a), (b), __FILE__, __LINE__)
#define in32_sub(a, b) mp3_arith::sub_in32((a), (b), __FILE__, __LINE__)
#define in32_mul(a, b) mp3_arith::mul_in32((a), (b), __FILE__, __LINE__)
#define wrap_sub(a, b) mp3_arith::sub((a), (b), __FILE__, __LINE__)
#define wrap_mul(a, b) mp3_arith::mul((a), (b), __FILE__, __LINE__)
#define shl32(a, n) mp3_arith::shl((a), (n), __FILE__, __LINE__)
#define wrap_abs(a) mp3_arith::abs((a), __FILE__, __LINE__)
#define mul_q16(x, c) mp3_arith::q16((x), (c), __FILE__, __LINE__)
#endif
