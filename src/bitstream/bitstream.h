// Bit writer and output pool, frame header, side information and main data.
#pragma once

#include "state/context.h"
#include "state/export.h"

// Pool and writer. Bits enter MSB-first into 32-bit words; a frame leaves the
// pool for the caller's buffer the moment its last byte is complete. Every
// delivery within one encoder call appends after the bytes already delivered
// in that call (BitPool::delivered, reset by the frame driver per call) and
// stores the running total through out_len.
MP3_EXPORT void bit_open(BitPool *bp);
MP3_EXPORT void bit_write(uint32_t value, int32_t n, FrameState *fs, BitPool *bp);
MP3_EXPORT void alia_pool(FrameState *fs, BitPool *bp);
MP3_EXPORT void try_write_head(FrameState *fs, BitPool *bp);
MP3_EXPORT void set_frame_stop(int16_t stop, BitPool *bp);
MP3_EXPORT void empty_pool(BitPool *bp);
MP3_EXPORT void bit_close(FrameState *fs, BitPool *bp);
MP3_EXPORT void bit_stream_close(FrameState *fs, BitPool *bp);

// Frame header and side information.
MP3_EXPORT int mp3_head(FrameState *fs, BitPool *bp);
