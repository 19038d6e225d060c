// Main data: scalefactors and Huffman-coded spectrum of every granule and
// channel of a frame.
#pragma once

#include "state/context.h"
#include "state/export.h"

MP3_EXPORT void mp3_audio_data(FrameState *fs, SpectralArea *sp, BitPool *bp);

// Codes n lines (n / 2 pairs) with big-value table t; returns the bits
// written. Every magnitude must be within the table's capacity.
MP3_EXPORT int32_t HCB_code(const int16_t *mag, const int16_t *sign, int32_t n, int32_t t, FrameState *fs,
                            BitPool *bp);

// The code words (linbits and sign bits appended) and lengths of np pairs
// of big-value table t (1..31 but 23, whose pairs can pass 32 bits): the
// portable form and the AVX2 one (eight pairs a step).
void hcb_pair_codes_scalar(const int16_t *mag, const int16_t *sign, int32_t np, int32_t t, uint32_t *code,
                           uint32_t *len);
void hcb_pair_codes_avx2(const int16_t *mag, const int16_t *sign, int32_t np, int32_t t, uint32_t *code,
                         uint32_t *len);

// Codes `quads` count1 quadruples with table A (select 0) or B (select 1);
// returns the bits written. Zeros must carry sign code 1.
int32_t count1_code(const int16_t *mag, const int16_t *sign, int32_t quads, int32_t select, FrameState *fs,
                    BitPool *bp);
