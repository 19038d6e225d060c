// The encoder's vector kernels, one entry each, chosen once per process
// from the processor's instruction sets (fixed/cpu.h): every entry holds the
// best form the machine runs, or the portable one. Every form of an entry
// gives the same result; the tests hold each against the portable one.
//
// The stages call their kernels through this table; src/api/kernels.cpp
// fills it. A new kernel is a member here and one line in the table there.
#pragma once

#include <cstdint>

struct RegionSearch;
struct QuantBand;
struct PsyWork;
struct MaskingSums;

struct Kernels {
    // Huffman: bits of every table for a run of pairs (HCB_ref); the smallest
    // accumulated count (find_minbits_S); the long-block region division.
    void (*hcb_count)(const int16_t *pairs, int16_t maxval, int16_t n, uint16_t *out);
    int32_t (*find_minbits)(const int32_t *acc, uint16_t *index);
    int32_t (*region_long)(const uint16_t (*costs)[30], int16_t nb, RegionSearch *search);
    // Bitstream: the code words and lengths of big-value pairs (HCB_code).
    void (*hcb_pair_codes)(const int16_t *mag, const int16_t *sign, int32_t np, int32_t t, uint32_t *code,
                           uint32_t *len);
    // Transform: one granule of the analysis filterbank; the windowed sums of
    // one of its time slots; the alias butterflies; the long and short MDCTs.
    int (*analysis_granule)(const int16_t *pcm, int32_t *out, int32_t *fifo, int pos);
    void (*window_sums)(const int32_t *const blk[16], int32_t *lo, int32_t *hi);
    int32_t (*alias_reduce)(int32_t *lines, int L, bool peak);
    void (*mdct36)(const int32_t *older, const int32_t *newer, int32_t *out, int kind);
    void (*mdct12)(const int32_t *older, const int32_t *newer, int32_t *out);
    // Stereo: mid and side of half a band with their energies and peaks.
    void (*ms_half_band)(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, int n, int shift,
                         int32_t *acc);
    // Stereo: the same for every band of a granule (ms_bands_scalar).
    void (*ms_bands)(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, const int16_t *widths,
                     int nb, int shift, int32_t (*energy)[4], int32_t (*peak)[2]);
    // Stereo: a band's energy, sum of (x >> shift)^2 (line_energy).
    int32_t (*line_energy)(const int32_t *x, int n, int shift);
    // Quantizer: a band's values and noise at one step; its cheapest Huffman
    // cost at one step (quantizer_min); the costs of tables 1 and 2/3 alone;
    // the sign split of a block and of a long block's bands; |x|^3/4.
    void (*quantize)(uint16_t *out, const int32_t *y, int32_t step, int32_t count, int32_t r);
    int32_t (*quantize_noise)(const int32_t *y, int32_t step, int32_t count, int32_t r);
    // Quantizer: a granule's final quantization, band after band.
    void (*quantize_granule)(uint16_t *out, const int32_t *y, const QuantBand *bands, int32_t n);
    int32_t (*band_cost)(const int32_t *y, uint16_t s, int16_t *io, uint16_t count, int32_t r);
    uint16_t (*costmin_1)(const int32_t *y, uint16_t s, int16_t pairs);
    uint16_t (*costmin_3)(const int32_t *y, uint16_t s, int16_t pairs);
    int32_t (*scan_block)(int32_t *x, int16_t *sign, int32_t w, int32_t shift, int32_t *max);
    void (*scan_bands)(int32_t *x, int16_t *sign, const int16_t *widths, int32_t nb, int16_t *mli, int32_t *max);
    void (*pow34)(int32_t *data, int32_t n);
    // Block switching: the detector's band bit lengths of a granule; its
    // score from them.
    int32_t (*detector_bit_lengths)(const int32_t *older, const int32_t *newer, int32_t (*b)[24]);
    int32_t (*detector_score)(const int32_t (*b)[24], int32_t *lev);
    // Masking model: levels, envelope, thresholds and demands of a granule's
    // half-bands (psy/psy_kernels.h).
    MaskingSums (*masking_levels)(const int32_t *E, int32_t stride, int32_t n, PsyWork *w, int32_t *M,
                                  const int16_t *P);
};

struct CpuFeatures;

// The table for the given instruction sets (for the tests).
Kernels kernels_for(const CpuFeatures &cpu);

// The process's table: kernels_for(cpu_features()), chosen at the first call.
const Kernels &kernels();
