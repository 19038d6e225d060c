// Transform driver: filterbank, block-type decision, MDCT, alias reduction.
#include "fixed/arith.h"
#include "psy/block_type.h"
#include "transform/filterbank.h"
#include "transform/transform.h"

namespace {

// The frame's band limit: the configured one, or the whole band when the
// policy keeps a strong top (lines before alias reduction). Only steady
// frames in a row count: a click is strong everywhere, and the bits its top
// would take are wanted below.
bool strong_top(const FrameState *fs, const SpectralArea *sp, int channels, int granules) {
    const int32_t lim = fs->band_line_limit;
    for (int c = 0; c < channels; c++)
        for (int g = 0; g < granules; g++)
            if (fs->block_type[c][g] != 0) return false;
    const int from = 3 * lim < 18 ? 0 : (3 * lim - 18) / 18 * 18;
    // The top's largest line first; below it, the first louder line ends
    // the scan (in music that is one of the first few).
    int32_t top = 0;
    for (int c = 0; c < channels; c++)
        for (int g = 0; g < granules; g++) {
            const int32_t *x = sp->spectrum[c][g];
            for (int i = from; i < 576; i++) {
                const int32_t a = wrap_abs(x[i]);
                if (a > top) top = a;
            }
        }
    if (top == 0) return false;
    for (int c = 0; c < channels; c++)
        for (int g = 0; g < granules; g++) {
            const int32_t *x = sp->spectrum[c][g];
            for (int i = 0; i < from; i++)
                if (wrap_abs(x[i]) > top) return false;
        }
    return true;
}

int32_t frame_line_limit(FrameState *fs, const SpectralArea *sp, int channels, int granules) {
    if (fs->band_line_limit >= 192) return fs->band_line_limit;
    if (!strong_top(fs, sp, channels, granules)) {
        fs->strong_top_frames = 0;
        return fs->band_line_limit;
    }
    if (fs->strong_top_frames < 2) fs->strong_top_frames++;
    return fs->strong_top_frames >= 2 ? 192 : fs->band_line_limit;
}

}  // namespace

int pos_transform(const int16_t *pcm, FrameState *fs, FilterbankState *fb, SpectralArea *sp,
                  mp3_enc_context *ctx) {
    const int channels = fs->channels, granules = fs->granules;
    analysis_filter(pcm, fb, channels, granules);
    if (ctx->work.test.force_attacks != 0)
        block_type_force(fb, fs->block_type, channels, granules, ctx->work.test.attack);
    else
        block_type_detect(fb, fs->block_type, channels, granules);
    block_switch(fs, sp, ctx);
    pos_mdct(sp, fb, channels, granules, fs->block_type);
    if (fs->policy.keep_strong_top != 0) fs->short_line_limit = frame_line_limit(fs, sp, channels, granules);
    pos_alias(sp, fs->block_type, sp->layout, fs->granule_peak, fs->short_line_limit, channels,
              granules);
    return 0;
}
