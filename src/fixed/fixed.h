// Base-2 logarithm and exponent primitives (log2_q18: 0x40000 = factor 2).
#pragma once

#include <cstdint>

#include "state/export.h"

// log2_q18 of the fixed-point scales: int_exp2(kLog2Q10 + l) is 2^l in Q10,
// and int_log2(x) - kLog2Q8 is the log2 of a Q8 value x.
constexpr int32_t kLog2Q8 = 8 << 18;
constexpr int32_t kLog2Q10 = 10 << 18;
constexpr int32_t kLog2Q12 = 12 << 18;

MP3_EXPORT int32_t int_log2(int32_t x);
MP3_EXPORT int32_t int_exp2(int32_t L);
MP3_EXPORT void int_vector_log2(const int32_t *in, int32_t *out, int16_t n);
MP3_EXPORT void int_vector_exp2(const int32_t *in, int32_t *out, int16_t n);
MP3_EXPORT uint32_t fast_log2(int32_t x);
MP3_EXPORT int32_t fast_log2_18(int32_t x);
MP3_EXPORT void fast_vector_log2_18(const int32_t *in, int32_t *out, int16_t n);
