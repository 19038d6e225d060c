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

// Band costs at a step with the rounding offset r: the portable form of
// quantizer_min and the AVX2 one (eight lines per step, the last group
// masked). Both quantize the band's largest line first and cost the band
// with the candidate tables of that value.
int32_t quantizer_min_scalar(const int32_t *y, uint16_t s, int16_t *io, uint16_t count, int32_t r);
int32_t quantizer_min_avx2(const int32_t *y, uint16_t s, int16_t *io, uint16_t count, int32_t r);

// quantizer_costmin_1 and _3 (largest value 1 and 2) alone, with MK15.
uint16_t quantizer_costmin_1_scalar(const int32_t *y, uint16_t s, int16_t pairs);
uint16_t quantizer_costmin_1_avx2(const int32_t *y, uint16_t s, int16_t pairs);
uint16_t quantizer_costmin_3_scalar(const int32_t *y, uint16_t s, int16_t pairs);
uint16_t quantizer_costmin_3_avx2(const int32_t *y, uint16_t s, int16_t pairs);

// The cheapest candidate from the packed sums of the length tables, shared
// by every form: fields as in huffman.h.
static inline uint32_t band_min3(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t m = a < b ? a : b;
    return m < c ? m : c;
}
static inline uint16_t band_cost_min_1(uint32_t t1, uint32_t ct1) {
    return (uint16_t)band_min3(t1, ct1 & 0xFFFF, ct1 >> 16);
}
static inline uint16_t band_cost_min_3(uint32_t s23, uint32_t s56) {
    uint32_t m = band_min3(s23 & 0xFFFF, s23 >> 16, s56 & 0xFFFF);
    return (uint16_t)(m < (s56 >> 16) ? m : (s56 >> 16));
}
static inline uint16_t band_cost_min_4(uint32_t s56, uint32_t s789) {
    uint32_t m = band_min3(s56 & 0xFFFF, s56 >> 16, s789 & 0x3FF);
    return (uint16_t)band_min3(m, (s789 >> 10) & 0x7FF, s789 >> 21);
}
static inline uint16_t band_cost_min_6(uint32_t s789, uint32_t s10) {
    uint32_t m = band_min3(s789 & 0x3FF, (s789 >> 10) & 0x7FF, s789 >> 21);
    return (uint16_t)band_min3(m, s10 & 0x3FF, band_min3((s10 >> 10) & 0x7FF, s10 >> 21, 0xFFFF));
}
static inline uint16_t band_cost_min_8(uint32_t s10, uint32_t s1315, uint32_t s1624) {
    uint32_t m = band_min3(s10 & 0x3FF, (s10 >> 10) & 0x7FF, s10 >> 21);
    m = band_min3(m, s1315 & 0xFFFF, s1315 >> 16);
    return (uint16_t)band_min3(m, s1624 & 0xFFFF, s1624 >> 16);
}
static inline uint16_t band_cost_min_14(uint32_t s1315, uint32_t s1624) {
    uint32_t m = band_min3(s1315 & 0xFFFF, s1315 >> 16, s1624 & 0xFFFF);
    return (uint16_t)(m < (s1624 >> 16) ? m : (s1624 >> 16));
}
// Tables 16..31: s1624 with values clamped to 15, esc the lines above 14.
uint16_t band_cost_min_16(uint32_t s1624, uint32_t esc, uint16_t qmax);

// |x|^3/4 of int_vector_q34: the scalar form and the AVX2 one (eight values
// per step, the scalar loop for the rest).
void int_vector_q34_scalar(int32_t *data, int32_t n);
void int_vector_q34_avx2(int32_t *data, int32_t n);

// One band of a granule's final quantization: its step (negative steps
// shift left), rounding offset, width and what becomes of its lines.
enum : int16_t { kQuantizedBand = 0, kZeroBand = 1, kKeptBand = 2, kExactBand = 3 };
struct QuantBand {
    int32_t step;
    int32_t r;
    int16_t width;
    int16_t mode;  // quantized, all zeros, left as they are, or quantizer_exact
};

// A granule's bands one after the other from line 0 (out and y apart): the
// kernel table's form, or the portable one where out and y overlap.
void quantize_granule(uint16_t *out, const int32_t *y, const QuantBand *bands, int32_t n);
// The portable form, band by band, and the AVX2 one: eight lines a step,
// a band's last group spilling into the bands after it up to the next kept
// one (those bands overwrite it), the scalar loop for the rest.
void quantize_granule_scalar(uint16_t *out, const int32_t *y, const QuantBand *bands, int32_t n);
void quantize_granule_avx2(uint16_t *out, const int32_t *y, const QuantBand *bands, int32_t n);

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
