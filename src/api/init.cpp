// Context lifecycle and the stream constants derived from the configuration.
#include <cstdlib>
#include <cstring>

#include "state/context.h"
#include "state/export.h"
#include "api/band_weights.h"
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
extern const int16_t psy_band_long_steep[22], psy_band_short_steep[13], psy_band_long_tilt[22];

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
    if (!(*handle)->caller_block) std::free(*handle);
    *handle = nullptr;
    return 0;
}

namespace {

// Channel layout, rates and the choices of the configuration, as the stages
// read them.
void set_stream_params(const mp3_enc_config *cfg, FrameState *fs) {
    fs->mask_offset = kMaskOffset;
    fs->channels = static_cast<int16_t>(cfg->channels);
    fs->sample_rate = cfg->sample_rate;
    fs->bit_rate = cfg->bit_rate;
    fs->ms_enabled = static_cast<int16_t>(cfg->ms_enabled);
    fs->fixed_bitrate_index = cfg->vbr ? 0 : 14;
    fs->by_quality = 0;
    fs->vbr_quality = 0;
    fs->mean_debt_bits = 0;
    fs->vbr_min_index = 0;
    fs->vbr_max_index = 0;
    if (fs->ms_enabled == 0) fs->ms_candidate = 0;
}

// The bandwidth in short-block lines, 192 * 2 * bandwidth / sample_rate: the
// stages leave the lines above it empty.
int32_t short_line_limit(const mp3_enc_config *cfg) {
    const int32_t bandwidth = cfg->bandwidth < 0 ? 0 : cfg->bandwidth;
    if (static_cast<int64_t>(bandwidth) * 2 >= cfg->sample_rate) return 192;
    // b / rate < 1 here, so the Q12 ratio is below 4096 and times 3072 stays
    // below 2^24.
    const int32_t b = 2 * bandwidth;
    return (int_exp2(int_log2(b) + kLog2Q12 - int_log2(cfg->sample_rate)) * 3072) >> 16;
}

// Header fields and bitrate table of the sampling rate.
void select_rate_tables(const RateRow &rr, int row, FrameState *fs, SfbTables *sfb) {
    fs->version_id = rr.version_id;
    fs->sampling_frequency = rr.sampling_frequency;
    sfb->sfb_width_long = sfb_long_widths[row];
    fs->bitrate_table = rr.version_id == 3 ? bitrate_table_v1 : bitrate_table_v2;
}

// A fixed rate codes every frame at the smallest bitrate index that carries
// the requested rate (the largest when none does).
int16_t fixed_bitrate_index(const mp3_enc_config *cfg, const FrameState *fs) {
    for (int16_t i = 1; i <= 14; i++)
        if (cfg->bit_rate <= fs->bitrate_table[i]) return i;
    return 14;
}

// Granules, side information size, and per bitrate index the frame length
// and whether a padding byte is needed. K is the bytes per frame of 1 bit/s
// times the sampling rate (144 or 72), L the log2 of the sampling rate.
void frame_geometry(int32_t K, int32_t L, FrameState *fs) {
    if (fs->version_id == 3) {
        fs->granules = 2;
        fs->side_info_bits = fs->channels == 2 ? 288 : 168;
    } else {
        fs->granules = 1;
        fs->side_info_bits = fs->channels == 2 ? 168 : 104;
    }
    for (int i = 0; i < 15; i++) {
        // K <= 144 and the table's rates <= 320000: v < 2^26.
        const int32_t v = K * fs->bitrate_table[i];
        const int32_t n = int_exp2(int_log2(v) - L);  // bytes
        fs->frame_bits_by_index[i] = static_cast<int16_t>(n * 8);
        // n <= 1440 bytes and the rate <= 48000: the product stays below 2^27.
        fs->padding_by_index[i] = static_cast<int32_t>(static_cast<int16_t>(n)) * fs->sample_rate > v ? 1 : 0;
    }
}

// The budget from the configured rate itself; false when a frame would be
// too long for the rate arithmetic.
bool set_budget(const mp3_enc_config *cfg, int32_t K, int32_t L, FrameState *fs) {
    // The caller bounds K * bit_rate to 31 bits.
    const int32_t nominal_bytes = int_exp2(int_log2(K * cfg->bit_rate) - L);
    if (nominal_bytes >= kMaxNominalBits / 8) return false;
    const int32_t nominal = nominal_bytes * 8;
    fs->nominal_bits = nominal;
    fs->reservoir_bits = 0;
    fs->target_bits = nominal;
    fs->avg_spent_bits = nominal;
    fs->avg_target_bits = nominal;
    fs->spent_bits = nominal;
    fs->policy = rate_policy(0);
    fs->avg_main_written_bits = fs->avg_main_targeted_bits = nominal - fs->side_info_bits;
    return true;
}

// Short widths once per window, and the Q12 reciprocals of every width.
void band_tables(const int16_t *short_widths, SfbTables *sfb) {
    for (int k = 0; k < 13; k++)
        for (int w = 0; w < 3; w++) sfb->sfb_width_short[3 * k + w] = short_widths[k];
    for (int k = 0; k < 22; k++)
        sfb->sfb_recip_long[k] = static_cast<int16_t>(int_exp2(kLog2Q12 - int_log2(sfb->sfb_width_long[k])));
    for (int k = 0; k < 39; k++)
        sfb->sfb_recip_short[k] = static_cast<int16_t>(int_exp2(kLog2Q12 - int_log2(sfb->sfb_width_short[k])));
}

}  // namespace

void band_weights(const FrameState *fs, SfbTables *sfb) {
    // In 64 bits: any 16-bit policy value times the sample rate fits.
    const int64_t per_channel = fs->bit_rate / (fs->channels == 2 ? 2 : 1);
    const bool scarce = per_channel <= static_cast<int64_t>(fs->policy.lsf_steep_bits) * fs->sample_rate;
    if (fs->version_id == 2 && scarce) {
        sfb->psy_band_long = psy_band_long_steep;
        sfb->psy_band_short = psy_band_short_steep;
    } else if (fs->version_id == 3) {
        // Quality VBR sets its own budgets: bit_rate says nothing there.
        const bool tilt = fs->by_quality == 0 &&
                          8 * per_channel <= static_cast<int64_t>(fs->policy.v1_tilt_eighths) * fs->sample_rate;
        sfb->psy_band_long = tilt ? psy_band_long_tilt : psy_band_long_v1;
        sfb->psy_band_short = psy_band_short_v1;
    } else if (fs->version_id == 2) {
        sfb->psy_band_long = psy_band_long_v2;
        sfb->psy_band_short = psy_band_short_v2;
    } else {
        sfb->psy_band_long = psy_band_long_v25;
        sfb->psy_band_short = psy_band_short_v25;
    }
}

MP3_EXPORT int MP3_ENC_Init(const mp3_enc_config *cfg, mp3_enc_context *ctx) {
    if (ctx == nullptr) return 1;
    // Every field not set below relies on a zero fill; make that true even
    // for a context that was used before. Who owns the block stays known.
    const int32_t caller_block = ctx->caller_block;
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->caller_block = caller_block;
    if (cfg == nullptr) return 1;
    const int row = rate_row(cfg->sample_rate);
    if (row < 0 || (cfg->channels != 1 && cfg->channels != 2) || cfg->bit_rate <= 0) return 1;

    FrameState *fs = &ctx->fs;
    SpectralArea *sp = &ctx->sp;
    const RateRow &rr = kRates[row];
    const int32_t K = rr.version_id == 3 ? 144 : 72;
    if (cfg->bit_rate > INT32_MAX / K) return 1;

    initial_filter_bank(&ctx->fb);
    sp->zero_threshold_table = zero_threshold_table;
    sp->energy_shift = 0;
    fs->frame_count = 0;
    fs->main_data_begin = 0;
    fs->header_written = 0;

    set_stream_params(cfg, fs);
    fs->short_line_limit = short_line_limit(cfg);
    fs->band_line_limit = fs->short_line_limit;
    fs->strong_top_frames = 0;
    // The process-wide offset is written only when it changes, so that
    // encoders already running in other threads never see a write.
    if (__atomic_load_n(&mask_offset, __ATOMIC_RELAXED) != kMaskOffset) set_mask_offset(kMaskOffset);

    select_rate_tables(rr, row, fs, &ctx->sfb);
    if (cfg->vbr == 0) fs->fixed_bitrate_index = fixed_bitrate_index(cfg, fs);
    const int32_t L = int_log2(cfg->sample_rate);
    frame_geometry(K, L, fs);
    if (!set_budget(cfg, K, L, fs)) return 1;
    band_weights(fs, &ctx->sfb);
    band_tables(sfb_short_widths[rr.short_table], &ctx->sfb);

    bit_open(&ctx->bp);
    ctx->usable = 1;
    return 0;
}

MP3_EXPORT void MP3_ENC_SetOutput(mp3_enc_context *ctx, uint8_t *out_buf, uint32_t *out_len) {
    if (ctx == nullptr || !ctx->usable) return;
    ctx->bp.out_buf = out_buf;
    ctx->bp.out_len = out_len;
}

MP3_EXPORT int MP3_ENC_SetProfile(mp3_enc_context *ctx, int profile) {
    if (ctx == nullptr || !ctx->usable || ctx->fs.frame_count != 0) return 2;
    if (profile != 0 && profile != 1) return 1;
    FrameState *fs = &ctx->fs;
    fs->profile = static_cast<int16_t>(profile);
    fs->policy = rate_policy(profile);
    // The reference rate control has no VBR by quality.
    if (profile == 0) fs->by_quality = 0;
    fs->rate_bias = 1024;
    fs->avg_pe_log = kNoPeMean;
    fs->avg_spent_bits = fs->avg_target_bits = fs->target_bits = fs->nominal_bits;
    fs->avg_spent_frac = fs->avg_target_frac = 0;
    fs->avg_main_written_bits = fs->avg_main_targeted_bits = fs->nominal_bits - fs->side_info_bits;
    ctx->fb.attack_min_rise = fs->policy.attack_min_rise;
    band_weights(fs, &ctx->sfb);
    return 0;
}

MP3_EXPORT int MP3_ENC_SetCrc(mp3_enc_context *ctx, int on) {
    if (ctx == nullptr || !ctx->usable || ctx->fs.frame_count != 0) return 2;
    if (on != 0 && on != 1) return 1;
    FrameState *fs = &ctx->fs;
    // The check word takes 16 bits from every frame's main data.
    fs->side_info_bits += 16 * (on - fs->crc);
    fs->crc = static_cast<int16_t>(on);
    fs->avg_main_written_bits = fs->avg_main_targeted_bits = fs->nominal_bits - fs->side_info_bits;
    return 0;
}
