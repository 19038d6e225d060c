// Context lifecycle and the stream constants derived from the configuration.
#include <cstdlib>
#include <cstring>

#include "state/context.h"
#include "state/export.h"
#include "bitstream/bitstream.h"
#include "fixed/fixed.h"
#include "psy/psy.h"
#include "quant/quant.h"
#include "transform/transform.h"

extern const int32_t stream_rates[9];
extern const int16_t sfb_long_widths[9][22];
extern const int16_t sfb_short_widths[9][13];
extern const int32_t bitrate_table_v1[16];
extern const int32_t bitrate_table_v2[16];
extern const int16_t psy_band_long_v1[22], psy_band_short_v1[13];
extern const int16_t psy_band_long_v2[22], psy_band_short_v2[13];
extern const int16_t psy_band_long_v25[22], psy_band_short_v25[13];

namespace {

struct RateRow {
    int16_t version_id;
    int16_t sampling_frequency;
    int16_t short_table;  // row of sfb_short_widths
};

// Rows in the order of stream_rates: 44.1, 48, 32, 22.05, 24, 16, 11.025, 12, 8 kHz.
// 11.025 and 12 kHz take the 16 kHz short widths.
constexpr RateRow kRates[9] = {
    {3, 0, 0}, {3, 1, 1}, {3, 2, 2}, {2, 0, 3}, {2, 1, 4},
    {2, 2, 5}, {0, 0, 5}, {0, 1, 5}, {0, 2, 8},
};

constexpr int32_t kMaskOffset = 0x180000;

// Largest nominal frame the rate arithmetic supports: four times the budget,
// shifted left by 12, must stay inside 31 bits.
constexpr int32_t kMaxNominalBits = 1 << 17;

int rate_row(int32_t sample_rate) {
    for (int i = 0; i < 9; i++)
        if (stream_rates[i] == sample_rate) return i;
    return -1;
}

}  // namespace

MP3_EXPORT int MP3_ENC_MemoryAlloc(mp3_enc_context **handle) {
    if (handle == nullptr) return 1;
    *handle = static_cast<mp3_enc_context *>(std::calloc(1, sizeof(mp3_enc_context)));
    return *handle == nullptr ? 1 : 0;
}

MP3_EXPORT int MP3_ENC_MemoryFree(mp3_enc_context **handle) {
    if (handle == nullptr || *handle == nullptr) return 0;
    std::free(*handle);
    *handle = nullptr;
    return 0;
}

MP3_EXPORT int MP3_ENC_Init(const mp3_enc_config *cfg, mp3_enc_context *ctx) {
    if (ctx == nullptr) return 1;
    // Every field not set below relies on a zero fill; make that true even
    // for a context that was used before.
    std::memset(ctx, 0, sizeof(*ctx));
    if (cfg == nullptr) return 1;
    const int row = rate_row(cfg->sample_rate);
    if (row < 0 || (cfg->channels != 1 && cfg->channels != 2) || cfg->bit_rate <= 0) return 1;

    FrameState *fs = &ctx->fs;
    SpectralArea *sp = &ctx->sp;
    SfbTables *sfb = &ctx->sfb;
    const RateRow &rr = kRates[row];
    const int32_t K = rr.version_id == 3 ? 144 : 72;
    if (cfg->bit_rate > INT32_MAX / K) return 1;

    // 1, 2: filterbank and buffers.
    initial_filter_bank(&ctx->fb);
    sp->zero_threshold_table = zero_threshold_table;
    sp->energy_shift = 0;
    fs->frame_count = 0;
    fs->main_data_begin = 0;
    fs->header_written = 0;

    // 3.
    fs->mask_offset = kMaskOffset;
    fs->channels = static_cast<int16_t>(cfg->channels);
    fs->sample_rate = cfg->sample_rate;
    fs->bit_rate = cfg->bit_rate;
    fs->ms_enabled = static_cast<int16_t>(cfg->ms_enabled);
    fs->fixed_bitrate_index = cfg->vbr ? 0 : 14;

    // 4: bandwidth in short-block lines, 192 * 2 * bandwidth / sample_rate.
    const int32_t bandwidth = cfg->bandwidth < 0 ? 0 : cfg->bandwidth;
    if (static_cast<int64_t>(bandwidth) * 2 < cfg->sample_rate) {
        const int32_t b = 2 * bandwidth;
        fs->short_line_limit =
            (int_exp2(int_log2(b) + 0x300000 - int_log2(cfg->sample_rate)) * 3072) >> 16;
    } else {
        fs->short_line_limit = 192;
    }

    // 5: the process-wide offset is written only when it changes, so that
    // encoders already running in other threads never see a write.
    if (__atomic_load_n(&mask_offset, __ATOMIC_RELAXED) != kMaskOffset) set_mask_offset(kMaskOffset);
    if (fs->ms_enabled == 0) fs->ms_candidate = 0;

    // 6.
    fs->version_id = rr.version_id;
    fs->sampling_frequency = rr.sampling_frequency;
    sfb->sfb_width_long = sfb_long_widths[row];
    fs->bitrate_table = rr.version_id == 3 ? bitrate_table_v1 : bitrate_table_v2;
    if (rr.version_id == 3) {
        sfb->psy_band_long = psy_band_long_v1;
        sfb->psy_band_short = psy_band_short_v1;
    } else if (rr.version_id == 2) {
        sfb->psy_band_long = psy_band_long_v2;
        sfb->psy_band_short = psy_band_short_v2;
    } else {
        sfb->psy_band_long = psy_band_long_v25;
        sfb->psy_band_short = psy_band_short_v25;
    }
    const int16_t *short_widths = sfb_short_widths[rr.short_table];

    // 7, 8.
    const int32_t L = int_log2(cfg->sample_rate);
    if (cfg->vbr == 0) {
        int16_t idx = 14;
        for (int16_t i = 1; i <= 14; i++) {
            if (cfg->bit_rate <= fs->bitrate_table[i]) {
                idx = i;
                break;
            }
        }
        fs->fixed_bitrate_index = idx;
    }

    // 9: frame geometry.
    if (rr.version_id == 3) {
        fs->granules = 2;
        fs->side_info_bits = fs->channels == 2 ? 288 : 168;
    } else {
        fs->granules = 1;
        fs->side_info_bits = fs->channels == 2 ? 168 : 104;
    }
    for (int i = 0; i < 15; i++) {
        const int32_t v = K * fs->bitrate_table[i];
        const int32_t n = int_exp2(int_log2(v) - L);  // bytes
        fs->frame_bits_by_index[i] = static_cast<int16_t>(n * 8);
        fs->padding_by_index[i] = static_cast<int32_t>(static_cast<int16_t>(n)) * fs->sample_rate > v ? 1 : 0;
    }

    // 10: budget from the configured rate itself.
    const int32_t nominal_bytes = int_exp2(int_log2(K * cfg->bit_rate) - L);
    if (nominal_bytes >= kMaxNominalBits / 8) return 1;
    const int32_t nominal = nominal_bytes * 8;
    fs->nominal_bits = nominal;
    fs->reservoir_bits = 0;
    fs->target_bits = nominal;
    fs->avg_spent_bits = nominal;
    fs->avg_target_bits = nominal;
    fs->spent_bits = nominal;

    // 11: short widths per window and Q12 reciprocals.
    for (int k = 0; k < 13; k++)
        for (int w = 0; w < 3; w++) sfb->sfb_width_short[3 * k + w] = short_widths[k];
    for (int k = 0; k < 22; k++)
        sfb->sfb_recip_long[k] =
            static_cast<int16_t>(int_exp2(0x300000 - int_log2(sfb->sfb_width_long[k])));
    for (int k = 0; k < 39; k++)
        sfb->sfb_recip_short[k] =
            static_cast<int16_t>(int_exp2(0x300000 - int_log2(sfb->sfb_width_short[k])));

    // 12.
    bit_open(&ctx->bp);
    ctx->usable = 1;
    return 0;
}

MP3_EXPORT void MP3_ENC_SetOutput(mp3_enc_context *ctx, uint8_t *out_buf, uint32_t *out_len) {
    if (ctx == nullptr || !ctx->usable) return;
    ctx->bp.out_buf = out_buf;
    ctx->bp.out_len = out_len;
}
