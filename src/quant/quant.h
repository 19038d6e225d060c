// Spectrum preparation, quantizers, band step search, rate-distortion loop
// and scalefactor side information.
#pragma once

#include "api/context.h"

// Zero thresholds by quantizer step (referenced by the context).
extern const int32_t zero_threshold_table[97];

MP3_EXPORT int spec_idx(FrameState *fs, SpectralArea *sp);
MP3_EXPORT int spec_pow34(FrameState *fs, SpectralArea *sp);
MP3_EXPORT int32_t quantization(FrameState *fs, SpectralArea *sp, WorkState *work);
