// Frame header and side information, formatted as the writes that carry them.
#pragma once

#include <cstdint>

#include "state/context.h"

// At most 32 bits each, in stream order: the header, then the fields ahead of
// the granules, then two or three writes per granule and channel (ten at most).
struct SideInfoWords {
    uint32_t value[10];
    int8_t bits[10];
    int32_t count;
};

void side_info_words(const FrameState *fs, SideInfoWords *out);
