// Bit allocation, frame settlement and rate control.
#pragma once

#include "state/context.h"
#include "state/export.h"

MP3_EXPORT int PE_alloc(FrameState *fs, SpectralArea *sp);
MP3_EXPORT void bit_rate_control(FrameState *fs);
// Closing step of quantization: picks the bitrate index and reservoir use.
// Low 16 bits: 0 settled, 1 budget lowered and the frame must be coded again.
int32_t frame_settle(FrameState *fs, SpectralArea *sp);
// Quality VBR (profile 1): the frame's main-data bits from its perceptual
// demand, from the band values sfb_threshold holds when bit allocation runs.
int32_t vbr_quality_main_bits(const FrameState *fs, const SpectralArea *sp);
// log2_q18 of the level's budget at the reference demand.
int32_t vbr_quality_log_bits(int32_t level);
// Mean-rate VBR (profile 1): the main-data budget less a share of how far
// the frames' lengths ran above the nominal frame so far.
int32_t vbr_mean_main_bits(const FrameState *fs, int32_t main_bits);
// After a settled frame: adds its length's excess over the nominal frame.
void vbr_mean_follow(FrameState *fs);
