// Decoder-side inverse of the analysis transform: alias restoration, inverse
// MDCT with overlap-add, synthesis filterbank.
#include "transform/filterbank.h"
#include "transform/transform.h"

int inv_transform(int16_t *pcm, FrameState *fs, FilterbankState *fb, SpectralArea *sp) {
    const int channels = fs->channels, granules = fs->granules;
    if (fb->inverse == nullptr) return -1;  // no inverse state attached
    inv_alias(sp, fs->block_type, sp->layout, fs->short_line_limit, channels, granules);
    inv_mdct(sp, fb, channels, granules, fs->block_type);
    synthesis_filter(pcm, fb, channels, granules);
    return 0;
}
