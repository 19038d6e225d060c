// Transform driver: filterbank, block-type decision, MDCT, alias reduction.
#include "psy/block_type.h"
#include "transform/filterbank.h"
#include "transform/transform.h"

// Turns the PCM of one frame into spectra in sp, one step feeding the next through fb, fs and sp.
// The block types must be written before pos_mdct, which picks the kernel and the destination
// array of each granule by them.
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
    pos_alias(sp, fs->block_type, sp->layout, fs->granule_peak, fs->short_line_limit, channels,
              granules);
    return 0;
}
