// Stereo band energies, spectrum scaling and the mid/side decision.
#pragma once

#include <cstdint>

#include "state/context.h"
#include "state/export.h"

// Frame energy scale, mid/side candidacy, subblock-gain reset and the
// half-band energies of the frame (LR_energy or MS_energy).
MP3_EXPORT int spec_scale(FrameState *fs, SpectralArea *sp);
// Half-band energies of every granule-channel; proposed subblock gains of
// short granules.
MP3_EXPORT int LR_energy(FrameState *fs, SpectralArea *sp);
// Left/right half-band energies plus ms_spectrum and ms_band_peak of every
// granule (both channels long and of one block type).
MP3_EXPORT int MS_energy(FrameState *fs, SpectralArea *sp);
// MS_energy's line loop over n lines of one half band: acc[0], acc[1] the
// left and right energies of the lines shifted right by shift, acc[2],
// acc[3] the mid and side peaks; mid and side receive the lines. The AVX2
// form (eight lines per step) and the portable one, for the tests that hold
// them equal; ms_half_band picks one.
void ms_half_band(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, int n, int shift,
                  int32_t *acc);
void ms_half_band_scalar(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, int n, int shift,
                         int32_t *acc);
void ms_half_band_avx2(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, int n, int shift,
                       int32_t *acc);
void ms_half_band_neon(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, int n, int shift,
                       int32_t *acc);
// The same over the first nb bands of a granule (widths from line 0), each
// as two half bands: energy[b] = {left first half, left second half, right
// first half, right second half}, peak[b] = {mid, side} of the whole band.
// The portable form and those built on the NEON half band run half band by
// half band; the AVX2 one passes over the lines once, the energies as
// differences of running sums (they wrap, so the order is free), then takes
// each band's peaks: half bands are 2 to 79 lines, where a call per half
// band cost more than its lines.
void ms_bands_scalar(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, const int16_t *widths,
                     int nb, int shift, int32_t (*energy)[4], int32_t (*peak)[2]);
void ms_bands_avx2(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, const int16_t *widths,
                   int nb, int shift, int32_t (*energy)[4], int32_t (*peak)[2]);
void ms_bands_neon(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, const int16_t *widths,
                   int nb, int shift, int32_t (*energy)[4], int32_t (*peak)[2]);
// Header mode from the mid/side decision.
MP3_EXPORT void stereo_encode(FrameState *fs, SpectralArea *sp, WorkState *work);
// Band vote; on a mid/side frame the spectrum, band energies and targets are
// switched to mid/side. Low 16 bits: 1 mid/side, 0 left/right.
MP3_EXPORT int32_t MS_loop(FrameState *fs, SpectralArea *sp, WorkState *work);

// Sum of (x >> shift)^2 over n lines, wrapping (energy.cpp); the portable
// and the AVX2 form (energy_simd.cpp), which line_energy picks from.
int32_t line_energy(const int32_t *x, int n, int shift);
int32_t line_energy_scalar(const int32_t *x, int n, int shift);
int32_t line_energy_avx2(const int32_t *x, int n, int shift);
