// Block-type decision and psychoacoustic model.
#pragma once

#include "api/context.h"

MP3_EXPORT extern int32_t mask_offset;
MP3_EXPORT void set_mask_offset(int32_t value);
MP3_EXPORT void psy_model(FrameState *fs, SpectralArea *sp, WorkState *work);
