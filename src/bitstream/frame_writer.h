// One frame into the pool (header and side information, main data,
// stuffing), and the end of the stream.
#pragma once

#include "state/context.h"
#include "state/export.h"

MP3_EXPORT void mp3_bit_stream(FrameState *fs, SpectralArea *sp, BitPool *bp);
MP3_EXPORT void bit_stream_close(FrameState *fs, BitPool *bp);
