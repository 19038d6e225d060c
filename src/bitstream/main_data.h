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

// Codes `quads` count1 quadruples with table A (select 0) or B (select 1);
// returns the bits written. Zeros must carry sign code 1.
int32_t count1_code(const int16_t *mag, const int16_t *sign, int32_t quads, int32_t select, FrameState *fs,
                    BitPool *bp);
