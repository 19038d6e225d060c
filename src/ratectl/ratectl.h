// Bit allocation, frame settlement and rate control.
#pragma once

#include "state/context.h"
#include "state/export.h"

MP3_EXPORT int PE_alloc(FrameState *fs, SpectralArea *sp);
MP3_EXPORT void bit_rate_control(FrameState *fs);
// Closing step of quantization: picks the bitrate index and reservoir use.
// Low 16 bits: 0 settled, 1 budget lowered and the frame must be coded again.
int32_t frame_settle(FrameState *fs, SpectralArea *sp);
