// Polyphase analysis and synthesis filterbanks.
//
// Both keep their scratch (the 16 history-block addresses in age order and
// the intermediate values of the matrixing) on the stack of each call, so
// filterbanks of different contexts may run in parallel threads.
#pragma once

#include <cstdint>

#include "state/context.h"
#include "state/export.h"

// Integer window: the standard's analysis window times 2^20.
extern const int32_t filter_window[512];
// The same taps as two 16-bit halves each, {w1, w2} with w1 + w2 = w, for
// 16 x 16-bit multiply-adds of a sample paired with itself.
extern const int16_t filter_window_pairs[512][2];
// cos(k*pi/64) * 2^19, k = 0..32.
extern const int32_t filter_cos_q19[33];

// Windowed partial sums of one analysis time slot (blk: the 16 history
// blocks, newest first): the portable form and, on x86-64, the SSE2 and
// AVX2 ones, which give identical results.
void window_sums_scalar(const int32_t *const blk[16], int32_t *lo, int32_t *hi);
void window_sums_sse2(const int32_t *const blk[16], int32_t *lo, int32_t *hi);
void window_sums_avx2(const int32_t *const blk[16], int32_t *lo, int32_t *hi);
void window_sums_neon(const int32_t *const blk[16], int32_t *lo, int32_t *hi);

// Whole frame: every channel (PCM of channel c at sample 1152*c) and granule
// (at 576*g) into the channel's subband ring, with frequency inversion.
MP3_EXPORT int analysis_filter(const int16_t *pcm, FilterbankState *fb, int channels, int granules);
// One granule of one channel: 576 PCM samples into 18 time slots of 32
// subbands (out[32*slot + subband]); returns the new history position.
MP3_EXPORT int analysis_filter_sub(const int16_t *pcm, int32_t *out, int32_t *fifo, int pos);

// The two forms behind analysis_filter_sub (AVX2: the DCT-III of eight
// slots at once), for the tests that hold them equal.
int analysis_filter_sub_scalar(const int16_t *pcm, int32_t *out, int32_t *fifo, int pos);
int analysis_filter_sub_avx2(const int16_t *pcm, int32_t *out, int32_t *fifo, int pos);

// Whole frame: time_subbands of every channel and granule into PCM (same
// layout as the encoder's input). Undoes the frequency inversion in place.
// The state is fb->inverse; -1 when none is attached.
MP3_EXPORT int synthesis_filter(int16_t *pcm, FilterbankState *fb, int channels, int granules);
// One granule of one channel: 18 time slots of 32 subbands into 576 PCM
// samples; returns the new history position.
MP3_EXPORT int synthesis_filter_sub(const int32_t *in, int16_t *out, int32_t *fifo, int pos);
