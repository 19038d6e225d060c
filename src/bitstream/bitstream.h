// Bit writer and output pool, frame header, side information and main data.
#pragma once

#include "api/context.h"

MP3_EXPORT void bit_open(BitPool *bp);
MP3_EXPORT void bit_stream_close(FrameState *fs, BitPool *bp);
MP3_EXPORT void mp3_bit_stream(FrameState *fs, SpectralArea *sp, BitPool *bp);
