// The per-frame formatting step: header and side information, main data, and
// the stuffing that fills the frame's share of the reservoir it leaves unused.
// It sits above the bit writer and the main data coder, which never call it.
#include "bitstream/frame_writer.h"

#include "bitstream/bitstream.h"
#include "bitstream/main_data.h"

MP3_EXPORT void mp3_bit_stream(FrameState *fs, SpectralArea *sp, BitPool *bp) {
    if (fs->policy.queue_frames) {
        queue_open(fs, bp);
        mp3_audio_data(fs, sp, bp);
        bit_write(0, fs->stuffing_bits, fs, bp);
        queue_main_data(fs, bp);
        return;
    }
    fs->header_written = 0;
    // Opens the pool now if it is empty; otherwise the previous frame is still
    // waiting for main data and the header follows its delivery.
    try_write_head(fs, bp);
    mp3_audio_data(fs, sp, bp);
    bit_write(0, fs->stuffing_bits, fs, bp);
}

// Ends the stream: the one-frame pool pads and delivers its frame; the frame
// queue completes and delivers every frame it still holds.
MP3_EXPORT void bit_stream_close(FrameState *fs, BitPool *bp) {
    if (!fs->policy.queue_frames) {
        bit_close(fs, bp);
        return;
    }
    queue_flush(bp);
    if (bp->out_len != nullptr) *bp->out_len = bp->delivered;
}
