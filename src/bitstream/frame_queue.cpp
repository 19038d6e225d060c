// The frame queue (the policy's queue_frames): frames whose main data may
// start several frames back.
//
// Each frame's header and side information are coded when the frame is, and
// wait in the queue with the frame's length; main data forms one byte run
// over the slots of the queued frames (every byte of a frame after its
// header), oldest first. A frame leaves, header then slots, the moment the
// run covers all of its slots, so a call delivers as many frames as its main
// data completes. The settlement bounds the reservoir so that the queue and
// the caller's buffer always hold what is pending.
#include <cstring>

#include "bitstream/bitstream.h"
#include "bitstream/header.h"

namespace {

constexpr int32_t kPoolBytes = (int32_t)sizeof(BitPool::pool);
constexpr uint32_t kOutBytes = MP3_ENC_OUT_BUF_BYTES;

// Moves the pool's completed bytes to the end of the main-data run.
void take_pool(BitPool *bp) {
    int32_t k = bp->byte_pos;
    const int32_t room = kQueueMainBytes - bp->main_data_count;
    if (k > room) k = room;  // never reached: the settlement bounds the run
    pool_bytes(bp, bp->main_data + bp->main_data_count, (uint32_t)k);
    bp->main_data_count += k;
    bp->byte_pos = 0;
    bp->bits_left = 8;
}

void put_out(BitPool *bp, const uint8_t *src, uint32_t k) {
    if (bp->out_buf == nullptr) return;
    const uint32_t at = bp->delivered;
    const uint32_t room = at < kOutBytes ? kOutBytes - at : 0;
    if (k > room) k = room;  // never reached: the settlement bounds the queue
    memcpy(bp->out_buf + at, src, k);
    bp->delivered = at + k;
}

// Delivers the oldest frames while the main-data run covers their slots.
void deliver_complete(BitPool *bp) {
    int32_t done = 0, used = 0;
    while (done < bp->queued) {
        const int32_t slots = bp->queue_frame_bytes[done] - bp->queue_head_bytes[done];
        if (bp->main_data_count - used < slots) break;
        put_out(bp, bp->queue_head[done], (uint32_t)bp->queue_head_bytes[done]);
        put_out(bp, bp->main_data + used, (uint32_t)slots);
        used += slots;
        done++;
    }
    if (done == 0) return;
    bp->main_data_count -= used;
    memmove(bp->main_data, bp->main_data + used, (size_t)bp->main_data_count);
    bp->queued -= done;
    memmove(bp->queue_head, bp->queue_head[done], sizeof(bp->queue_head[0]) * (size_t)bp->queued);
    memmove(bp->queue_head_bytes, bp->queue_head_bytes + done, sizeof(int16_t) * (size_t)bp->queued);
    memmove(bp->queue_frame_bytes, bp->queue_frame_bytes + done, sizeof(int16_t) * (size_t)bp->queued);
}

}  // namespace

void queue_open(FrameState *fs, BitPool *bp) {
    // A full queue never happens (the settlement bounds it); dropping the
    // oldest frame's place would break the stream, so it only guards memory.
    if (bp->queued >= kQueueFrames) return;
    // The pool never delivers by itself in this mode.
    bp->byte_pos = 0;
    bp->bits_left = 8;
    bp->frame_stop = kPoolBytes + 1;
    bp->pending = 0;
    fs->header_written = 1;
    SideInfoWords words;
    side_info_words(fs, &words);
    for (int32_t i = 0; i < words.count; i++) bit_write(words.value[i], words.bits[i], fs, bp);
    const int32_t q = bp->queued;
    const int32_t head = bp->byte_pos <= kQueueHeadBytes ? bp->byte_pos : kQueueHeadBytes;
    pool_bytes(bp, bp->queue_head[q], (uint32_t)head);
    bp->queue_head_bytes[q] = (int16_t)head;
    bp->queue_frame_bytes[q] = (int16_t)(fs->frame_bits >> 3);
    bp->queued = q + 1;
    bp->byte_pos = 0;
    bp->bits_left = 8;
}

void queue_main_data(FrameState *fs, BitPool *bp) {
    alia_pool(fs, bp);
    take_pool(bp);
    deliver_complete(bp);
}

void queue_flush(BitPool *bp) {
    int32_t slots = 0;
    for (int32_t i = 0; i < bp->queued; i++) slots += bp->queue_frame_bytes[i] - bp->queue_head_bytes[i];
    if (slots > kQueueMainBytes) slots = kQueueMainBytes;
    if (slots > bp->main_data_count) {
        memset(bp->main_data + bp->main_data_count, 0, (size_t)(slots - bp->main_data_count));
        bp->main_data_count = slots;
    }
    deliver_complete(bp);
    bp->queued = 0;
    bp->main_data_count = 0;
}
