// The per-frame driver: runs every stage over one frame of PCM in order.
#include <cstdint>

#include "state/context.h"
#include "state/export.h"
#include "bitstream/bitstream.h"
#include "bitstream/frame_writer.h"
#include "psy/psy.h"
#include "quant/quant.h"
#include "ratectl/ratectl.h"
#include "stereo/stereo.h"
#include "transform/transform.h"

namespace {

bool ready(const mp3_enc_context *ctx) {
    return ctx != nullptr && ctx->usable && ctx->bp.out_buf != nullptr && ctx->bp.out_len != nullptr;
}

}  // namespace

MP3_EXPORT int MP3_ENC_EncoderProcess(const int16_t *pcm, int16_t nsamples, mp3_enc_context *ctx) {
    if (pcm == nullptr || !ready(ctx)) return 2;
    FrameState *fs = &ctx->fs;
    SpectralArea *sp = &ctx->sp;

    // A rejected call is counted too. The count stops at its maximum: only
    // whether this is the first call matters, also after years of streaming.
    if (fs->frame_count < INT32_MAX) fs->frame_count++;
    if (nsamples != 576 * fs->granules) return 1;

    pos_transform(pcm, fs, &ctx->fb, sp, ctx);
    spec_scale(fs, sp);
    psy_model(fs, sp, &ctx->work);
    // The first call only fills the history of the transform and the model,
    // and delivers nothing.
    if (fs->frame_count == 1) {
        // Its granules are never delivered, so their attacks must not shape
        // the first delivered one: a decoder starts after a normal block,
        // where only a normal or a start block may follow.
        for (int c = 0; c < 2; c++) ctx->fb.attack_history[c] = 0;
        *ctx->bp.out_len = 0;
        return 0;
    }

    stereo_encode(fs, sp, &ctx->work);
    PE_alloc(fs, sp);
    spec_idx(fs, sp);
    spec_pow34(fs, sp);
    // Each repetition lowers the frame's budget, so the loop ends.
    while ((quantization(fs, sp, &ctx->work) & 0xFFFF) != 0) {
    }

    ctx->bp.delivered = 0;
    mp3_bit_stream(fs, sp, &ctx->bp);
    *ctx->bp.out_len = ctx->bp.delivered;
    bit_rate_control(fs);
    return 0;
}

MP3_EXPORT void MP3_ENC_ExitEncoder(mp3_enc_context *ctx) {
    if (!ready(ctx)) return;
    ctx->bp.delivered = 0;
    bit_stream_close(&ctx->fs, &ctx->bp);
    *ctx->bp.out_len = ctx->bp.delivered;
    // The stream is over; later calls change nothing.
    ctx->usable = 0;
}
