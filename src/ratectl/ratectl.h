// Bit allocation, frame settlement and rate control.
#pragma once

#include <cstdint>

#include "state/context.h"
#include "state/export.h"

MP3_EXPORT int PE_alloc(FrameState *fs, SpectralArea *sp);
// The frame's budget over its perceptual entropy (Q10), the factor that turns
// a band's demand into its bit target per line.
int32_t demand_scale(const FrameState *fs, int32_t pe_total);
// The demands of one granule-channel as bit targets per line (Q18, at most
// line_target_cap()).
void demands_to_targets(const FrameState *fs, SpectralArea *sp, int ch, int gr, int32_t scale);
MP3_EXPORT void bit_rate_control(FrameState *fs);
// Closing step of quantization: picks the bitrate index and reservoir use.
// Low 16 bits: 0 settled, 1 budget lowered and the frame must be coded again.
int32_t frame_settle(FrameState *fs, SpectralArea *sp);
// Quality VBR (kPerFrame budgets): the frame's main-data bits from its perceptual
// demand, from the band values sfb_threshold holds when bit allocation runs.
int32_t vbr_quality_main_bits(const FrameState *fs, const SpectralArea *sp);
// The bitrate indexes a VBR frame may take (MP3_ENC_SetVbrBounds; 1 and 14
// when not bounded).
inline int32_t vbr_least_index(const FrameState *fs) { return fs->vbr_min_index > 0 ? fs->vbr_min_index : 1; }
inline int32_t vbr_greatest_index(const FrameState *fs) { return fs->vbr_max_index > 0 ? fs->vbr_max_index : 14; }
// log2_q18 of the level's budget at the reference demand.
int32_t vbr_quality_log_bits(int32_t level);
// Mean-rate VBR (kPerFrame budgets): the main-data budget less a share of how far
// the frames' lengths ran above the nominal frame so far.
int32_t vbr_mean_main_bits(const FrameState *fs, int32_t main_bits);
// After a settled frame: adds its length's excess over the nominal frame.
void vbr_mean_follow(FrameState *fs);
// The most bits a frame `frame` bits long may leave to the next frame's main
// data under the stream's policy.
int32_t reservoir_ceiling(const FrameState *fs, int32_t frame);

// The budget's conversions. target_bits counts the whole frame; main data
// is what is left after the header, check word and side information.
inline int32_t main_bits_of(const FrameState *fs, int32_t frame_bits) { return frame_bits - fs->side_info_bits; }
inline int32_t frame_bits_of(const FrameState *fs, int32_t main_bits) { return fs->side_info_bits + main_bits; }
// The part of target_bits the band targets spread (the policy's
// targets_count_main_data), and target_bits set from a new value of it.
inline int32_t spread_bits(const FrameState *fs) {
    return fs->policy.targets_count_main_data ? main_bits_of(fs, fs->target_bits) : fs->target_bits;
}
inline void set_spread_bits(FrameState *fs, int32_t bits) {
    fs->target_bits = fs->policy.targets_count_main_data ? frame_bits_of(fs, bits) : bits;
}

// v * f / 256. Budget factors are below 256 (cuts only), so the product of a
// 32-bit value and f fits the 64-bit intermediate and the result shrinks.
inline int32_t scale_q8(int32_t v, int32_t f) { return (int32_t)(((int64_t)v * f) >> 8); }

// Scales the allocation and the band targets of one granule-channel by f / 256.
void scale_granule_budget(FrameState *fs, SpectralArea *sp, int ch, int gr, int32_t f);

// Gives the zeros of the count1 region sign code 1, so that the count1 sign
// table adds no sign bit for them.
MP3_EXPORT void granule_count1sign(const uint16_t *q, int16_t *sign, int16_t count1, int16_t big_values);
