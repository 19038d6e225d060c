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

// bit_write for the hot loops: a write of 1..32 bits that completes no frame
// and stays inside the pool is shifted in here through a 64-bit word; every
// other write (zero runs, the byte that ends a frame) goes to bit_write.
// value holds no bits above n.
inline void bit_put(uint32_t value, int32_t n, FrameState *fs, BitPool *bp) {
    const int32_t at = bp->byte_pos;
    const uint32_t pos = ((uint32_t)at << 3) + (uint32_t)(8 - bp->bits_left);  // bits in the pool
    const uint32_t end = pos + (uint32_t)n;
    const int32_t last = (int32_t)(end >> 3);  // completed bytes afterwards
    const int32_t stop = bp->frame_stop;
    if (n <= 0 || n > 32 || last >= (int32_t)sizeof(bp->pool) || (stop > at && stop <= last)) {
        bit_write(value, n, fs, bp);
        return;
    }
    uint32_t *w = &bp->pool[pos >> 5];
    const uint32_t fill = (pos & 31) + (uint32_t)n;  // bits of word w once written
    const uint64_t acc = ((uint64_t)w[0] << n) | value;
    if (fill <= 32) {
        w[0] = (uint32_t)acc;
    } else {
        // The word completes; the low fill - 32 bits start the next one
        // (whatever stands above them is shifted out before it is read).
        w[0] = (uint32_t)(acc >> (fill - 32));
        w[1] = (uint32_t)acc;
    }
    bp->byte_pos = last;
    bp->bits_left = 8 - (int32_t)(end & 7);
}

// k whole 32-bit words, as k calls of bit_put(words[i], 32): when the run
// completes no frame and stays inside the pool, each word is merged into
// the pool at the current bit offset in one step; otherwise word by word.
inline void bit_put_words(const uint32_t *words, int32_t k, FrameState *fs, BitPool *bp) {
    if (k <= 0) return;
    const int32_t at = bp->byte_pos;
    const uint32_t pos = ((uint32_t)at << 3) + (uint32_t)(8 - bp->bits_left);
    const uint32_t end = pos + 32u * (uint32_t)k;
    const int32_t last = (int32_t)(end >> 3);
    const int32_t stop = bp->frame_stop;
    if (last >= (int32_t)sizeof(bp->pool) || (stop > at && stop <= last)) {
        for (int32_t i = 0; i < k; i++) bit_put(words[i], 32, fs, bp);
        return;
    }
    uint32_t *w = &bp->pool[pos >> 5];
    const uint32_t off = pos & 31;
    if (off == 0) {
        for (int32_t i = 0; i < k; i++) w[i] = words[i];
    } else {
        // Word i takes the pending bits of the one before and the top of
        // words[i]; the low off bits of the last word start the next.
        uint32_t cur = w[0];
        for (int32_t i = 0; i < k; i++) {
            w[i] = (uint32_t)((((uint64_t)cur << 32) | words[i]) >> off);
            cur = words[i];
        }
        w[k] = cur;
    }
    bp->byte_pos = last;
}

// Frame header and side information.
MP3_EXPORT int mp3_head(FrameState *fs, BitPool *bp);

// Copies the first k completed bytes of the pool to dst in stream order.
void pool_bytes(const BitPool *bp, uint8_t *dst, uint32_t k);

// The frame queue (the policy's queue_frames): queue_open codes the frame's
// header and side information and queues them; queue_main_data moves the main data and
// stuffing coded since to the queue and delivers every frame it completes;
// queue_flush completes and delivers the rest.
void queue_open(FrameState *fs, BitPool *bp);
void queue_main_data(FrameState *fs, BitPool *bp);
void queue_flush(BitPool *bp);
