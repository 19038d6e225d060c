// The masking weights a stream's bands get.
#pragma once

#include "state/context.h"

// The version's weights, or the policy's steep ones at the MPEG-2 rates
// (16-24 kHz) and tilted long ones at the MPEG-1 rates when bits are scarce
// (not under quality VBR). Called whenever the rate, the profile or the
// kind of VBR changes.
void band_weights(const FrameState *fs, SfbTables *sfb);
