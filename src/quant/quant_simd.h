// Internal entry points of the quantizer kernels, one per instruction set,
// so that tests can hold every form against the scalar loop. The exported
// quantizer() and quantizer_noise() take the form of the kernel table.
#pragma once

#include <cstdint>

#include "quant/quant.h"

// Splits a step into the pre-shift of y (arithmetic; negative means a left
// shift, clamped to 31 either way) and the multiplier of the remainder.
struct QuantStep {
    int32_t shift;
    int32_t m;
};

static inline QuantStep quant_step_split(int32_t s) {
    int32_t e = 3 * s;
    int32_t shift = e >> 4;
    if (shift > 31) shift = 31;
    if (shift < -31) shift = -31;
    return QuantStep{shift, quant_step_table[e & 15]};
}

// Values of |y| scaled down by 2^shift (or up, for a negative shift).
static inline int32_t quant_prescale(int32_t y, int32_t shift) {
    return shift >= 0 ? (y >> shift) : (int32_t)((uint32_t)y << -shift);
}

// Splits the signs of one block of w lines (w even; sign 0 for a negative
// line, 2 otherwise), leaves the magnitudes of the lines shifted left by
// shift, and returns the index of the first largest one (*max: its value,
// -255 when none is above that). The scalar form and the AVX2 one (eight
// lines per step, then the scalar loop).
int32_t scan_block_scalar(int32_t *x, int16_t *sign, int32_t w, int32_t shift, int32_t *max);
int32_t scan_block_avx2(int32_t *x, int16_t *sign, int32_t w, int32_t shift, int32_t *max);
// The scan of a long block's first nb bands (widths from line 0, each as
// scan_block without a shift) in one call: mli[b] and max[b] receive each
// band's first largest line and its value. The AVX2 form splits the signs of
// all lines in one pass, then reduces each band: most long bands are four to
// eight lines, where a call per band cost more than its lines.
void scan_bands_scalar(int32_t *x, int16_t *sign, const int16_t *widths, int32_t nb, int16_t *mli, int32_t *max);
void scan_bands_avx2(int32_t *x, int16_t *sign, const int16_t *widths, int32_t nb, int16_t *mli, int32_t *max);

// quantizer_costmin_1 with the vector steps (AVX2) or the scalar loop
// alone, for the tests that hold them equal. costmin_1_avx2 covers the
// pairs in whole groups of four, leaves the table sums in *t1 (table 1) and
// *ct1 (count1 tables, packed) and returns the pairs it covered.
uint16_t quantizer_costmin_1_with(const int32_t *y, uint16_t s, int16_t pairs, bool vector);
uint16_t quantizer_costmin_1_scalar(const int32_t *y, uint16_t s, int16_t pairs);
uint16_t quantizer_costmin_1_avx2(const int32_t *y, uint16_t s, int16_t pairs);
uint16_t costmin_1_avx2(const int32_t *y, QuantStep st, int32_t r, int16_t pairs, uint32_t *t1, uint32_t *ct1);
// The same for quantizer_costmin_3 (largest value 2): the packed sums of
// tables 2/3 in *s23 and 5/6 in *s56.
uint16_t quantizer_costmin_3_with(const int32_t *y, uint16_t s, int16_t pairs, bool vector);
uint16_t quantizer_costmin_3_scalar(const int32_t *y, uint16_t s, int16_t pairs);
uint16_t quantizer_costmin_3_avx2(const int32_t *y, uint16_t s, int16_t pairs);
uint16_t costmin_3_avx2(const int32_t *y, QuantStep st, int32_t r, int16_t pairs, uint32_t *s23, uint32_t *s56);

// |x|^3/4 of int_vector_q34: the scalar form and the AVX2 one (eight values
// per step, the scalar loop for the rest).
void int_vector_q34_scalar(int32_t *data, int32_t n);
void int_vector_q34_avx2(int32_t *data, int32_t n);

// Scalar reference forms.
void quantizer_scalar(uint16_t *out, const int32_t *y, int32_t step, int32_t count, int32_t r);
int32_t quantizer_noise_scalar(const int32_t *y, int32_t step, int32_t count, int32_t r);

#if defined(__x86_64__) && defined(__SSE2__)
#define MP3_QUANT_SIMD 1
// Vector forms: four pairs per iteration, the scalar loop for the rest.
// Steps must be non-negative.
void quantizer_sse2(uint16_t *out, const int32_t *y, int32_t step, int32_t count, int32_t r);
void quantizer_sse41(uint16_t *out, const int32_t *y, int32_t step, int32_t count, int32_t r);
int32_t quantizer_noise_sse2(const int32_t *y, int32_t step, int32_t count, int32_t r);
int32_t quantizer_noise_sse41(const int32_t *y, int32_t step, int32_t count, int32_t r);
#endif
