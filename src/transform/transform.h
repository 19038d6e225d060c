// Analysis transform (filterbank, MDCT, alias reduction) and its inverse.
#pragma once

#include "api/context.h"

MP3_EXPORT int initial_filter_bank(FilterbankState *fb);
MP3_EXPORT int pos_transform(const int16_t *pcm, FrameState *fs, FilterbankState *fb,
                             SpectralArea *sp, mp3_enc_context *ctx);
