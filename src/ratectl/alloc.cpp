// Bit allocation from perceptual entropy, and the long-term rate control that
// sets the next frame's budget.
#include "fixed/arith.h"
#include "fixed/fixed.h"
#include "ratectl/ratectl.h"

namespace {

// Sum of (width * value) >> 6 over the granule-channel's bands.
int32_t granule_pe(const GranuleLayout *lay, const int32_t *v) {
    int32_t pe = 0;
    for (int b = 0; b < lay->sfb_count; b++) pe = wrap_add(pe, wrap_mul(lay->width[b], v[b]) >> 6);
    return pe;
}

// Largest part2_3_length the granule-channel may take at this rate.
int32_t granule_limit(int32_t sample_rate) {
    if (sample_rate == 48000 || sample_rate == 24000) return 3696;
    if (sample_rate == 44100) return 4035;
    return 4095;
}

}  // namespace

int32_t demand_scale(const FrameState *fs, int32_t pe_total) {
    const int32_t lt = int_log2(pe_total < 0 ? 0x7fffffff : pe_total);
    return int_exp2(int_log2(shl32(fs->target_bits, 12)) - lt + kLog2Q10);
}

void demands_to_targets(SpectralArea *sp, int ch, int gr, int32_t scale) {
    int32_t *v = sp->sfb_threshold[ch][gr];
    for (int b = 0; b < sp->layout[ch][gr].sfb_count; b++) {
        const int32_t t = wrap_mul(v[b] >> 8, scale) >> 2;
        v[b] = t > kMaxLineTarget ? kMaxLineTarget : t;
    }
}

MP3_EXPORT int PE_alloc(FrameState *fs, SpectralArea *sp) {
    int32_t total = 0;
    for (int gr = 0; gr < fs->granules; gr++) {
        for (int ch = 0; ch < fs->channels; ch++) {
            int32_t pe = granule_pe(&sp->layout[ch][gr], sp->sfb_threshold[ch][gr]);
            fs->pe_log[ch][gr] = int_log2(pe < 0 ? 0x7fffffff : pe);
            total = wrap_add(total, pe);
        }
    }
    const int32_t lt = int_log2(total < 0 ? 0x7fffffff : total);
    const int32_t r = demand_scale(fs, total);

    const int32_t limit = granule_limit(fs->sample_rate);
    for (int gr = 0; gr < fs->granules; gr++) {
        for (int ch = 0; ch < fs->channels; ch++) {
            demands_to_targets(sp, ch, gr, r);
            // Proportional share of the main-data bits, raised by a quarter. A
            // granule-channel's PE is part of the total, so its share is at most
            // 1024 (Q10); only a wrapped sum could claim more. The target stays
            // below four times the largest nominal frame Init accepts (2^17
            // bits), so both products keep below 2^29.
            int32_t share = int_exp2(fs->pe_log[ch][gr] + kLog2Q10 - lt);
            if (share > 1024) share = 1024;
            int32_t a = ((fs->target_bits - fs->side_info_bits) * share) >> 10;
            a = (a * 80) >> 6;
            if (a < 100) a = 100;
            if (a > limit) a = limit;
            fs->max_bits[ch][gr] = limit;
            fs->alloc_bits[ch][gr] = a;
        }
    }
    return 0;
}

namespace {

// One step of the 255/256 running average held as whole bits plus 1/256 bits.
// Averages stay below 2^19 bits, so the Q8 value fits 32 bits.
inline void running_average(int32_t *avg, int32_t *frac, int32_t x) {
    int32_t q8 = *avg * 256 + *frac;
    q8 = q8 - (q8 >> 8) + x;
    *avg = q8 >> 8;
    *frac = q8 & 255;
}

}  // namespace

MP3_EXPORT void bit_rate_control(FrameState *fs) {
    // avg = (255 avg + x) / 256, kept with 8 fractional bits: flooring to whole
    // bits would leave the average unmoved whenever x lies within 255 bits
    // above it, which at low rates is a third of a frame, and the mean rate
    // would drift that far above the request.
    running_average(&fs->avg_spent_bits, &fs->avg_spent_frac, fs->spent_bits);
    running_average(&fs->avg_target_bits, &fs->avg_target_frac, fs->target_bits);
    int32_t q = int_exp2(int_log2(fs->avg_target_bits) + kLog2Q10 - int_log2(fs->avg_spent_bits));
    if (q > 4096) q = 4096;
    // q <= 2^12 and the nominal frame < 2^17 bits (Init refuses more): < 2^29.
    int32_t t = (q * fs->nominal_bits) >> 10;
    fs->target_bits = t > fs->frame_bits_by_index[1] ? t : fs->frame_bits_by_index[1];
}
