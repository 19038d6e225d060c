// Spectrum preparation, quantizers, band step search, rate-distortion loop
// and scalefactor side information.
//
// Quantizer inputs y are Q8 values of |x|^(3/4). A quantizer step s counts
// quarter steps: quantizing at s divides |x| by 2^(s/4), i.e. multiplies y by
// 2^(-3s/16). global_gain is the granule's global step plus 110.
#pragma once

#include <cstdint>

#include "state/context.h"
#include "state/export.h"

// Constant tables (quant_tables.cpp, generated).
extern const uint32_t pow34_table[514];         // round(256 i^0.75)
extern const int32_t zero_threshold_table[97];  // y below which step s quantizes to 0
extern const int16_t rounding_table[38];        // Q16 offset by quarter bits per line
extern const int16_t quant_step_table[16];      // round(256 2^(-i/16))
extern const int16_t dequant_step_table[16];    // round(256 2^(i/16))
extern const int32_t quant_step_q16_table[16];  // round(65536 2^(-i/16))
extern const uint16_t step_increment_table[9];
extern const int32_t log2_small_table[16];      // round(2^18 log2 k)
extern const int32_t def_scalefac_bounds[16];   // targets per aimed largest value

// Zero threshold of any step >= 0 (the table's last entry above 96).
#define ZERO_THRESHOLD_TOP 45400064

// ---- Spectrum preparation ------------------------------------------------

// In/out record of one granule-channel scan: the rows it works on, then the
// four reference values it finds.
struct SpecScanRecord {
    int32_t *spectrum;
    int16_t *sign;
    const int32_t *energy;
    int16_t *max_line_index;
    int32_t peak_band;
    int32_t peak_band_start;
    int32_t ref_band;
    int32_t ref_band_start;
};

MP3_EXPORT int spec_idx(FrameState *fs, SpectralArea *sp);
MP3_EXPORT int spec_idx_S(const int16_t *widths, int32_t budget, SpecScanRecord *rec, const int32_t *shifts);
MP3_EXPORT int spec_idx_L(const int16_t *widths, int32_t budget, SpecScanRecord *rec);
MP3_EXPORT int spec_pow34(FrameState *fs, SpectralArea *sp);
MP3_EXPORT void int_vector_q34(int32_t *data, int32_t n);

// ---- Quantizers ------------------------------------------------------------

// Rounding offset (Q16) of every kernel except quantizer(); per thread, so
// encoders in parallel threads do not disturb each other. The default
// (dynamic) TLS model, so that a process can dlopen the library late: an
// initial-exec variable would need room in the static TLS reserve, which a
// dlopen after start-up rarely finds. The kernels read it once per call.
MP3_EXPORT MP3_THREAD_LOCAL int32_t MK15;

MP3_EXPORT void set_MK(int32_t r);
// count = low 16 bits of step_and_count (even), step = high 16 bits (signed);
// out receives count 16-bit values in line order.
MP3_EXPORT int32_t quantizer(uint32_t *out, const int32_t *y, int32_t step_and_count, int32_t r);
// quantizer() with 16-bit step multipliers and 64-bit products: the values
// written when the policy asks for exact step gains (same arguments; out
// holds count 16-bit values).
void quantizer_exact(uint16_t *out, const int32_t *y, int32_t step, int32_t count, int32_t r);
MP3_EXPORT int32_t quantizer_max(int32_t y, uint16_t s);
MP3_EXPORT int32_t quantizer_min(const int32_t *y, uint16_t s, int16_t *io, uint16_t count);
MP3_EXPORT uint16_t quantizer_costmin_1(const int32_t *y, uint16_t s, int16_t pairs);
MP3_EXPORT uint16_t quantizer_costmin_3(const int32_t *y, uint16_t s, int16_t pairs);
MP3_EXPORT uint16_t quantizer_costmin_4(const int32_t *y, uint16_t s, int16_t pairs);
MP3_EXPORT uint16_t quantizer_costmin_6(const int32_t *y, uint16_t s, int16_t pairs);
MP3_EXPORT uint16_t quantizer_costmin_8(const int32_t *y, uint16_t s, int16_t pairs);
MP3_EXPORT uint16_t quantizer_costmin_14(const int32_t *y, uint16_t s, int16_t pairs);
MP3_EXPORT uint16_t quantizer_costmin_16(const int32_t *y, uint16_t s, int16_t pairs, uint16_t qmax);
MP3_EXPORT int32_t quantizer_noise(const int32_t *y, uint16_t s, int16_t count);

// ---- Band step search --------------------------------------------------------

// In/out record of init_quant. On return max_index and lines together hold
// the band's int32 cost (max_index the low half); read it with
// band_quant_cost().
struct band_quant_params {
    int16_t max_index;   // index of the band's largest line
    uint16_t lines;      // lines in the band
    int16_t recip;       // Q12 reciprocal of the band width
    int16_t limit;       // upper step limit P: 255 in mode 1, G otherwise
    uint16_t mode_range; // low byte mode (1, 2, 4), high byte range below P
};

static inline int32_t band_quant_cost(const band_quant_params *p) {
    return (int32_t)((uint32_t)(uint16_t)p->max_index | ((uint32_t)p->lines << 16));
}

MP3_EXPORT int16_t init_quant(const int32_t *y, int32_t target, int32_t floor_value, band_quant_params *p);
// An empty entry of a StepCostMemo: no search tries so low a step.
constexpr int16_t kNoStep = INT16_MIN;

// init_quant taking the band's costs from memo where it tried a step before
// at the same rounding, and adding those it works out (none when null).
int16_t init_quant_memo(const int32_t *y, int32_t target, int32_t floor_value, band_quant_params *p,
                        StepCostMemo *memo);
MP3_EXPORT int16_t def_scalefac(int32_t L, int32_t target, int16_t P, uint16_t mode);
MP3_EXPORT int32_t min_scalefac(int32_t L);

// ---- Scalefactor side information ----------------------------------------------

// In: global step and block type; out: the side information fields.
struct ScalefacParams {
    int16_t global_step;
    int16_t block_type;
    int16_t preflag;
    int16_t scalefac_scale;
    int16_t scalefac_compress;
};

MP3_EXPORT int16_t sfc_compress_V1(int16_t *scalefac, ScalefacParams *p);
MP3_EXPORT int16_t sfc_compress_V2(int16_t *scalefac, ScalefacParams *p);
MP3_EXPORT void scfsi_compress(FrameState *fs, SpectralArea *sp);

// ---- Rate-distortion loop --------------------------------------------------------

struct BigValueRecord {
    int16_t lines;
    int16_t band_count;
    int16_t big_value_bands; // out
    int16_t big_values;      // out
    int16_t count1;          // out
};

struct RegionRecord {
    int16_t block_type;
    int16_t big_value_bands;
    int16_t ch;
    int16_t gr;
};

MP3_EXPORT int32_t quantization(FrameState *fs, SpectralArea *sp, WorkState *work);
MP3_EXPORT int16_t final_quant(const int32_t *y, int16_t *out, const int16_t *scalefac, const int16_t *widths,
                               WorkState *work, uint16_t G, int16_t n, int16_t shift);
MP3_EXPORT void find_big_val(const uint16_t *q, const int16_t *widths, BigValueRecord *rec);
MP3_EXPORT void granule_region(FrameState *fs, const int16_t *widths, const RegionRecord *rec);
