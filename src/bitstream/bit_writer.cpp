// Bit writer and the one-frame output pool, which opens each frame with its
// header and side information.
//
// The pool assembles exactly one frame. Bits are shifted into the low end of
// the word that holds the current byte, so a word written in full carries its
// bits from the most significant end down in the order written; byte order is
// fixed only when a frame leaves the pool. The pool is never cleared: a word
// is always written 32 bits in total before the writer moves on, which shifts
// out whatever it held before.
//
// A frame is delivered the moment the pool holds frame_stop bytes; delivery
// then lets mp3_head open the next frame in the emptied pool, and the rest of
// the interrupted write follows it. That is how the main data of a frame first
// fills the free tail of the previous frame (the bit reservoir).
//
// Profile 1 codes each frame's header and main data here one after the other
// and moves them to the frame queue (frame_queue.cpp), which interleaves them
// so that the reservoir may span several frames.
#include <cstring>

#include "bitstream/bitstream.h"
#include "bitstream/header.h"

namespace {

constexpr int32_t kPoolBytes = (int32_t)sizeof(BitPool::pool);
constexpr uint32_t kOutBytes = MP3_ENC_OUT_BUF_BYTES;

void store_len(BitPool *bp) {
    if (bp->out_len != nullptr) *bp->out_len = bp->delivered;
}

// Copies the byte_pos completed bytes to the caller's buffer, after whatever
// this call has delivered already, and empties the pool.
void deliver_bytes(BitPool *bp) {
    uint32_t k = (uint32_t)bp->byte_pos;
    if (bp->out_buf != nullptr) {
        uint32_t at = bp->delivered;
        // Never past the caller's buffer; two frames of this encoder fit.
        uint32_t room = at < kOutBytes ? kOutBytes - at : 0;
        if (k > room) k = room;
        pool_bytes(bp, bp->out_buf + at, k);
        bp->delivered = at + k;
    }
    bp->byte_pos = 0;
    bp->bits_left = 8;
    bp->pending = 0;
    store_len(bp);
}

}  // namespace

void pool_bytes(const BitPool *bp, uint8_t *dst, uint32_t k) {
    uint32_t whole = k >> 2;
    for (uint32_t i = 0; i < whole; i++) {
        uint32_t w = bp->pool[i];
        dst[0] = (uint8_t)(w >> 24);
        dst[1] = (uint8_t)(w >> 16);
        dst[2] = (uint8_t)(w >> 8);
        dst[3] = (uint8_t)w;
        dst += 4;
    }
    // The completed bytes of a partly written word sit in its low bytes.
    uint32_t rest = k & 3;
    if (rest != 0) {
        uint32_t w = bp->pool[whole];
        for (uint32_t t = 0; t < rest; t++) dst[t] = (uint8_t)(w >> (8 * (rest - 1 - t)));
    }
}

MP3_EXPORT void bit_open(BitPool *bp) {
    bp->bits_left = 8;
    bp->byte_pos = 0;
    bp->frame_stop = 0;
    bp->out_len = nullptr;
    bp->delivered = 0;
    bp->pending = 0;
    bp->main_data_count = 0;
    bp->queued = 0;
}

MP3_EXPORT void bit_write(uint32_t value, int32_t n, FrameState *fs, BitPool *bp) {
    if (n <= 0) return;
    for (;;) {
        uint32_t *w = &bp->pool[(uint32_t)bp->byte_pos >> 2];
        int32_t left = bp->bits_left;
        if (n < left) {
            // Stays inside the current byte. A partial byte never completes a
            // frame, so there is nothing to deliver here.
            *w = (*w << n) + value;
            bp->bits_left = left - n;
            return;
        }
        n -= left;
        // Only a zero run can leave 32 or more bits after this byte.
        uint32_t high = n < 32 ? value >> n : 0;
        *w = (*w << left) + high;
        if (n < 32) value -= high << n;
        bp->bits_left = 8;
        bp->byte_pos += 1;
        // The pool boundary only matters when no frame is open; it keeps a
        // stray writer inside the pool.
        if (bp->byte_pos == bp->frame_stop || bp->byte_pos >= kPoolBytes) {
            deliver_bytes(bp);
            mp3_head(fs, bp);
        }
        if (n == 0) return;
    }
}

MP3_EXPORT void alia_pool(FrameState *fs, BitPool *bp) {
    if (bp->bits_left != 8) bit_write(0, bp->bits_left, fs, bp);
}

MP3_EXPORT void try_write_head(FrameState *fs, BitPool *bp) {
    if (bp->byte_pos != 0) return;
    bp->bits_left = 8;
    // Normally 0: the frame driver resets the count at the start of each call.
    store_len(bp);
    mp3_head(fs, bp);
}

MP3_EXPORT void set_frame_stop(int16_t stop, BitPool *bp) {
    bp->frame_stop = stop;
    bp->pending = 1;
}

MP3_EXPORT void empty_pool(BitPool *bp) {
    deliver_bytes(bp);
}

MP3_EXPORT void bit_close(FrameState *fs, BitPool *bp) {
    // The last frame may have filled its space exactly and left already:
    // padding frame_stop bytes then would emit a headerless run of zeros.
    if (!bp->pending && bp->byte_pos == 0 && bp->bits_left == 8) {
        store_len(bp);
        return;
    }
    int32_t s = bp->frame_stop;
    int32_t used = bp->byte_pos + (bp->bits_left != 8 ? 1 : 0);
    if (s < used) s = used;  // never drop bits already written
    // One past the end, so that padding up to s does not trigger a delivery.
    bp->frame_stop = s + 1;
    alia_pool(fs, bp);
    bit_write(0, (s - bp->byte_pos) * 8, fs, bp);
    deliver_bytes(bp);
}


// Opens a frame: sets where it ends and writes its header and side
// information. Returns 1, writing nothing, when the frame is open already.
// The header lies inside the frame, so writing it never delivers one.
MP3_EXPORT int mp3_head(FrameState *fs, BitPool *bp) {
    if (fs->header_written != 0) return 1;
    set_frame_stop((int16_t)(fs->frame_bits >> 3), bp);
    fs->header_written = 1;
    SideInfoWords words;
    side_info_words(fs, &words);
    for (int32_t i = 0; i < words.count; i++) bit_write(words.value[i], words.bits[i], fs, bp);
    return 0;
}
