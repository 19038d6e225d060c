// Stereo band energies, spectrum scaling and the mid/side decision.
#pragma once

#include "api/context.h"

MP3_EXPORT int spec_scale(FrameState *fs, SpectralArea *sp);
MP3_EXPORT void stereo_encode(FrameState *fs, SpectralArea *sp, WorkState *work);
