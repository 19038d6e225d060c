// Block-type decision: transient detector over the subband ring, the block
// types of the frame and the granules' band layouts.
#pragma once

#include "state/context.h"
#include "state/export.h"

MP3_EXPORT const int16_t block_mapping[8];
MP3_EXPORT int block_type_detect(FilterbankState *fb, int32_t (*block_type)[2], int channels,
                                 int granules);
// The same history and mapping with the attack decisions given (a test-only
// switch, TestSwitches::force_attacks).
void block_type_force(FilterbankState *fb, int32_t (*block_type)[2], int channels, int granules,
                      const int16_t (*attack)[2]);
MP3_EXPORT int block_detect_sub_signal(const int32_t *older, const int32_t *newer);
MP3_EXPORT int32_t lookline_24(const int32_t *g);
MP3_EXPORT void block_switch(FrameState *fs, SpectralArea *sp, mp3_enc_context *ctx);
