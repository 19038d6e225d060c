// Budget cuts: when a granule-channel or a whole frame comes out too big, its
// bit allocation and every band's bit target shrink by one factor before it
// is coded again.
#include "ratectl/ratectl.h"

void scale_granule_budget(FrameState *fs, SpectralArea *sp, int ch, int gr, int32_t f) {
    fs->alloc_bits[ch][gr] = scale_q8(fs->alloc_bits[ch][gr], f);
    int32_t *thr = sp->sfb_threshold[ch][gr];
    int n = sp->layout[ch][gr].sfb_count;
    if (n > 39) n = 39;
    for (int b = 0; b < n; b++) thr[b] = scale_q8(thr[b], f);
}
