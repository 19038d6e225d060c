// Block-type decision: transient detector over the subband ring, the block
// types of the frame and the granules' band layouts.
#pragma once

#include "state/context.h"
#include "state/export.h"

MP3_EXPORT const int16_t block_mapping[8];

// Detector bands 1..10: first subband, count, and the multiplier and shift
// that turn the sum of magnitudes into a mean.
struct DetectorBand {
    int first, count;
    int32_t mul, shift;
};
inline constexpr DetectorBand kDetectorBands[10] = {
    {1, 1, 1, 0},   {2, 1, 1, 0},   {3, 2, 1, 1},   {5, 2, 1, 1},  {7, 3, 21, 6},
    {10, 3, 21, 6}, {13, 4, 1, 2},  {17, 4, 1, 2},  {21, 5, 13, 6}, {26, 6, 5, 5},
};
MP3_EXPORT int block_type_detect(FilterbankState *fb, int32_t (*block_type)[2], int channels,
                                 int granules);
// The same history and mapping with the attack decisions given (a test-only
// switch, TestSwitches::force_attacks).
void block_type_force(FilterbankState *fb, int32_t (*block_type)[2], int channels, int granules,
                      const int16_t (*attack)[2]);
MP3_EXPORT int block_detect_sub_signal(const int32_t *older, const int32_t *newer);
MP3_EXPORT int32_t lookline_24(const int32_t *g);

// The detector's bit lengths over its 24 time slots (older: 12 slots,
// newer: 12 slots, 32 subbands each): b[0] of subband 0 less its offset,
// b[1..10] of the detector bands. Returns the offset's bit length, at least
// 10. The AVX2 form (eight slots per vector) and the portable one, for the
// tests that hold them equal; detector_bit_lengths picks one.
// The subband-0 offset from the sum S of subband 0 over the 24 slots, and
// in *L the offset's bit length, at least 10 (one rule for both forms).
int32_t detector_offset(int32_t S, int32_t *L);
int32_t detector_bit_lengths(const int32_t *older, const int32_t *newer, int32_t (*b)[24]);
int32_t detector_bit_lengths_scalar(const int32_t *older, const int32_t *newer, int32_t (*b)[24]);
int32_t detector_bit_lengths_avx2(const int32_t *older, const int32_t *newer, int32_t (*b)[24]);
int32_t detector_bit_lengths_neon(const int32_t *older, const int32_t *newer, int32_t (*b)[24]);
// The detector's score of a granule from the bit lengths b of its 11 bands:
// the sum of the band scores (straight-line residual times the band's
// largest length); the group sums of bands 1..10 are added to lev[8]. The
// portable form and the AVX2 one (a vector holds a band's eight groups).
int32_t detector_score_scalar(const int32_t (*b)[24], int32_t *lev);
int32_t detector_score_avx2(const int32_t (*b)[24], int32_t *lev);
MP3_EXPORT void block_switch(FrameState *fs, SpectralArea *sp, mp3_enc_context *ctx);
