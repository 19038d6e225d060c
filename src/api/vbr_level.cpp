// Quality VBR: the level a VBR stream codes at instead of a mean rate.
#include "state/context.h"
#include "state/export.h"
#include "api/band_weights.h"

MP3_EXPORT int MP3_ENC_SetVbrQuality(mp3_enc_context *ctx, int level) {
    if (ctx == nullptr || !ctx->usable || ctx->fs.frame_count != 0) return 2;
    if (level < 0 || level > 9) return 1;
    // A fixed bitrate index leaves no room to follow the content; the
    // reference profile has one rate control only.
    if (ctx->fs.fixed_bitrate_index != 0 || ctx->fs.profile != 1) return 3;
    ctx->fs.by_quality = 1;
    ctx->fs.vbr_quality = static_cast<int16_t>(level);
    band_weights(&ctx->fs, &ctx->sfb);
    return 0;
}

MP3_EXPORT int MP3_ENC_SetVbrBounds(mp3_enc_context *ctx, int least_index, int greatest_index) {
    if (ctx == nullptr || !ctx->usable || ctx->fs.frame_count != 0) return 2;
    if (least_index < 1 || greatest_index > 14 || least_index > greatest_index) return 1;
    if (ctx->fs.fixed_bitrate_index != 0) return 3;
    ctx->fs.vbr_min_index = static_cast<int16_t>(least_index);
    ctx->fs.vbr_max_index = static_cast<int16_t>(greatest_index);
    return 0;
}
