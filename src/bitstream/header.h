// Frame header and side information, formatted as the writes that carry them.
#pragma once

#include <cstdint>

#include "state/context.h"

// At most 32 bits each, in stream order: the header, the check word of a
// protected frame, then the fields ahead of the granules, then two or three
// writes per granule and channel (eleven at most).
struct SideInfoWords {
    uint32_t value[11];
    int8_t bits[11];
    int32_t count;
};

void side_info_words(const FrameState *fs, SideInfoWords *out);
