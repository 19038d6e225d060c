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
// kMaxLineTarget).
void demands_to_targets(SpectralArea *sp, int ch, int gr, int32_t scale);
MP3_EXPORT void bit_rate_control(FrameState *fs);
// Closing step of quantization: picks the bitrate index and reservoir use.
// Low 16 bits: 0 settled, 1 budget lowered and the frame must be coded again.
int32_t frame_settle(FrameState *fs, SpectralArea *sp);
// The most bits a frame `frame` bits long may leave to the next frame's main
// data under the stream's profile.
int32_t reservoir_ceiling(const FrameState *fs, int32_t frame);

// v * f / 256. Budget factors are below 256 (cuts only), so the product of a
// 32-bit value and f fits the 64-bit intermediate and the result shrinks.
inline int32_t scale_q8(int32_t v, int32_t f) { return (int32_t)(((int64_t)v * f) >> 8); }

// Scales the allocation and the band targets of one granule-channel by f / 256.
void scale_granule_budget(FrameState *fs, SpectralArea *sp, int ch, int gr, int32_t f);

// Gives the zeros of the count1 region sign code 1, so that the count1 sign
// table adds no sign bit for them.
MP3_EXPORT void granule_count1sign(const uint16_t *q, int16_t *sign, int16_t count1, int16_t big_values);
