// Analysis transform (filterbank, MDCT, alias reduction) and its inverse.
#pragma once

#include "state/context.h"
#include "state/export.h"

MP3_EXPORT int initial_filter_bank(FilterbankState *fb);
MP3_EXPORT int pos_transform(const int16_t *pcm, FrameState *fs, FilterbankState *fb,
                             SpectralArea *sp, mp3_enc_context *ctx);

// Forward MDCT: spectrum from the two ring granules behind the newest one.
MP3_EXPORT int pos_mdct(SpectralArea *sp, FilterbankState *fb, int channels, int granules,
                        const int32_t (*block_type)[2]);
MP3_EXPORT void mdct36_fix_LL(const int32_t *older, const int32_t *newer, int32_t *out);
MP3_EXPORT void mdct36_fix_LS(const int32_t *older, const int32_t *newer, int32_t *out, int flag);
MP3_EXPORT void mdct12_fix(const int32_t *older, const int32_t *newer, int32_t *out);
// The forms behind them (kind: 0 normal, 1 start, 2 stop window), for the
// tests that hold them equal: the baseline build and the AVX2 one.
void mdct36_portable(const int32_t *older, const int32_t *newer, int32_t *out, int kind);
void mdct36_avx2(const int32_t *older, const int32_t *newer, int32_t *out, int kind);
void mdct12_portable(const int32_t *older, const int32_t *newer, int32_t *out);
void mdct12_avx2(const int32_t *older, const int32_t *newer, int32_t *out);

// Alias reduction, short-block reordering and band limiting. (A declaration
// directly inside extern "C" is not a definition: the tables are defined in
// the generated sources.)
MP3_EXPORT const int32_t cs[8];
MP3_EXPORT const int32_t ca[8];
MP3_EXPORT int pos_alias(SpectralArea *sp, const int32_t (*block_type)[2],
                         const GranuleLayout (*layout)[2], int32_t (*granule_peak)[3],
                         int short_line_limit, int channels, int granules);
MP3_EXPORT int32_t long_pos_alias(int32_t *lines, int L);
MP3_EXPORT int32_t real_pos_alias(int32_t *lines, int L);
// The two forms behind long_pos_alias (peak true: returns the peak) and
// real_pos_alias (peak false: returns 0); AVX2: the eight butterflies of a
// boundary in one vector. For the tests that hold them equal.
int32_t alias_reduce_scalar(int32_t *lines, int L, bool peak);
int32_t alias_reduce_avx2(int32_t *lines, int L, bool peak);
MP3_EXPORT int32_t pos_reform(int32_t *out, const int32_t *scratch, const int16_t *widths, int L);

// Inverse path: alias restoration, inverse MDCT with overlap-add, synthesis.
// Its state is the InverseState attached as fb->inverse; without one,
// inv_transform and inv_mdct return -1 and change nothing.
MP3_EXPORT int inv_transform(int16_t *pcm, FrameState *fs, FilterbankState *fb, SpectralArea *sp);
MP3_EXPORT int inv_alias(SpectralArea *sp, const int32_t (*block_type)[2],
                         const GranuleLayout (*layout)[2], int short_line_limit, int channels,
                         int granules);
MP3_EXPORT int long_inv_alias(int32_t *lines, int L);
MP3_EXPORT int inv_reform(const int32_t *lines, int32_t *out, const int16_t *widths, int L);
MP3_EXPORT int inv_mdct(SpectralArea *sp, FilterbankState *fb, int channels, int granules,
                        const int32_t (*block_type)[2]);
MP3_EXPORT void imdct36_fix_LL(int32_t *overlap, int32_t *time_subbands, int32_t *spectral);
MP3_EXPORT void imdct36_fix_LS(int32_t *overlap, int32_t *time_subbands, int32_t *spectral,
                               int flag);
MP3_EXPORT void imdct12_fix(int32_t *overlap, int32_t *time_subbands, int32_t *spectral);
