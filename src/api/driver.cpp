// The per-frame driver: runs every stage over one frame of PCM in order.
#include <cstdint>
#include <cstring>

#include "state/context.h"
#include "state/export.h"
#include "bitstream/bitstream.h"
#include "bitstream/frame_writer.h"
#include "psy/psy.h"
#include "quant/quant.h"
#include "ratectl/ratectl.h"
#include "stereo/stereo.h"
#include "transform/transform.h"
#include "api/pipeline.h"

namespace {

bool ready(const mp3_enc_context *ctx) {
    return ctx != nullptr && ctx->usable && ctx->bp.out_buf != nullptr && ctx->bp.out_len != nullptr;
}


// Filterbank, transform, energies and masking model. True for the first
// call, which only fills the history of the transform and the model.
bool analyse(const int16_t *pcm, mp3_enc_context *ctx) {
    FrameState *fs = &ctx->fs;
    SpectralArea *sp = &ctx->sp;
    pos_transform(pcm, fs, &ctx->fb, sp, ctx);
    spec_scale(fs, sp);
    psy_model(fs, sp, &ctx->work);
    if (fs->frame_count != 1) return false;
    // Its granules are never delivered, so their attacks must not shape
    // the first delivered one: a decoder starts after a normal block,
    // where only a normal or a start block may follow.
    for (int c = 0; c < 2; c++) ctx->fb.attack_history[c] = 0;
    return true;
}

// Stereo coding, allocation, quantization, bitstream and rate control.
void code(mp3_enc_context *ctx) {
    FrameState *fs = &ctx->fs;
    SpectralArea *sp = &ctx->sp;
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
}

}  // namespace

MP3_EXPORT int MP3_ENC_EncoderProcess(const int16_t *pcm, int16_t nsamples, mp3_enc_context *ctx) {
    if (pcm == nullptr || !ready(ctx)) return 2;
    FrameState *fs = &ctx->fs;

    // A rejected call is counted too. The count stops at its maximum: only
    // whether this is the first call matters, also after years of streaming.
    if (fs->frame_count < INT32_MAX) fs->frame_count++;
    if (nsamples != 576 * fs->granules) return 1;

    if (analyse(pcm, ctx)) {
        *ctx->bp.out_len = 0;
        return 0;
    }
    code(ctx);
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

namespace {

template <typename T>
void copy(T &dst, const T &src) {
    std::memcpy(&dst, &src, sizeof dst);
}

// The [ch][gr] rows of the stream's channels and granules: the others are
// never written by the analysis nor read by the coding.
template <typename Row>
void copy_rows(Row (&dst)[2][2], const Row (&src)[2][2], const FrameState *fs) {
    for (int ch = 0; ch < fs->channels; ch++)
        for (int gr = 0; gr < fs->granules; gr++) copy(dst[ch][gr], src[ch][gr]);
}

// Mid/side lines and peaks are written by the analysis only for a mid/side
// candidate and read by the coding only then (the mid/side decision); in
// other frames the quantization loop keeps its memo in their place. Both
// channels' rows are copied (mid and side).
void copy_ms(int32_t (&ms)[2][2][576], int32_t (&peak)[2][2][39], const int32_t (&ms_src)[2][2][576],
             const int32_t (&peak_src)[2][2][39], const FrameState *fs) {
    for (int c = 0; c < 2; c++)
        for (int gr = 0; gr < fs->granules; gr++) {
            copy(ms[c][gr], ms_src[c][gr]);
            copy(peak[c][gr], peak_src[c][gr]);
        }
}

}  // namespace

void frame_analyse(const int16_t *pcm, mp3_enc_context *ana, AnalysisResult *out) {
    FrameState *fs = &ana->fs;
    const SpectralArea *sp = &ana->sp;
    if (fs->frame_count < INT32_MAX) fs->frame_count++;
    // The masking model converts demands into targets when blocks agree
    // under mid/side; that conversion reads the coding side's budget, so
    // the model stops before it here and frame_code does it.
    pos_transform(pcm, fs, &ana->fb, &ana->sp, ana);
    spec_scale(fs, &ana->sp);
    const int16_t agree = fs->blocks_agree;
    fs->blocks_agree = 0;
    psy_model(fs, &ana->sp, &ana->work);
    fs->blocks_agree = agree;
    out->first = fs->frame_count == 1 ? 1 : 0;
    if (out->first != 0)
        for (int c = 0; c < 2; c++) ana->fb.attack_history[c] = 0;
    copy(out->block_type, fs->block_type);
    copy(out->mixed_block_flag, fs->mixed_block_flag);
    copy(out->window_switching_flag, fs->window_switching_flag);
    copy(out->kind_unchanged, fs->kind_unchanged);
    copy(out->subblock_gain, fs->subblock_gain);
    copy(out->granule_peak, fs->granule_peak);
    out->frame_pe = fs->frame_pe;
    out->blocks_agree = fs->blocks_agree;
    out->ms_candidate = fs->ms_candidate;
    out->short_line_limit = fs->short_line_limit;
    out->energy_shift = sp->energy_shift;
    copy(out->layout, sp->layout);
    copy_rows(out->spectrum, sp->spectrum, fs);
    copy(out->sfb_energy, sp->sfb_energy);
    copy(out->sfb_threshold, sp->sfb_threshold);
    if (fs->ms_candidate != 0) copy_ms(out->ms_spectrum, out->ms_band_peak, sp->ms_spectrum, sp->ms_band_peak, fs);
}

void frame_code(const AnalysisResult &in, mp3_enc_context *ctx) {
    FrameState *fs = &ctx->fs;
    SpectralArea *sp = &ctx->sp;
    if (fs->frame_count < INT32_MAX) fs->frame_count++;
    if (in.first != 0) {
        *ctx->bp.out_len = 0;
        return;
    }
    copy(fs->block_type, in.block_type);
    copy(fs->mixed_block_flag, in.mixed_block_flag);
    copy(fs->window_switching_flag, in.window_switching_flag);
    copy(fs->kind_unchanged, in.kind_unchanged);
    copy(fs->subblock_gain, in.subblock_gain);
    copy(fs->granule_peak, in.granule_peak);
    fs->frame_pe = in.frame_pe;
    fs->blocks_agree = in.blocks_agree;
    fs->ms_candidate = in.ms_candidate;
    fs->short_line_limit = in.short_line_limit;
    // What spec_scale does to the coding side's stereo choice.
    if (in.ms_candidate == 0) fs->ms_on = 0;
    sp->energy_shift = in.energy_shift;
    copy(sp->layout, in.layout);
    copy_rows(sp->spectrum, in.spectrum, fs);
    copy(sp->sfb_energy, in.sfb_energy);
    copy(sp->sfb_threshold, in.sfb_threshold);
    if (in.ms_candidate != 0) copy_ms(sp->ms_spectrum, sp->ms_band_peak, in.ms_spectrum, in.ms_band_peak, fs);
    if (fs->blocks_agree != 0 && fs->ms_enabled != 0) {
        const int32_t scale = demand_scale(fs, fs->frame_pe);
        for (int gr = 0; gr < fs->granules; gr++)
            for (int ch = 0; ch < fs->channels; ch++) demands_to_targets(fs, sp, ch, gr, scale);
    }
    code(ctx);
}
