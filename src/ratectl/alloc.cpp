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

// Largest part2_3_length the granule-channel may take at this rate: what the
// 12-bit field holds, and at 48 and 44.1 kHz half the main data of the
// longest frame (320 kbit/s, 1152 samples, padding averaged in, stereo side
// information): (7680 - 288) / 2 = 3696 and (8359 - 288) / 2 = 4035. At
// 32 kHz that half (5616) is above the field's limit. 24 kHz takes the
// 48 kHz value, as the reference does.
constexpr int32_t kPart23Field = (1 << 12) - 1;
constexpr int32_t kLongestFrameBits = 320000 * 1152;  // bits per second times seconds per frame, over the rate
constexpr int32_t kStereoSideBits = 288;
constexpr int32_t half_longest_main(int32_t rate) { return (kLongestFrameBits / rate - kStereoSideBits) / 2; }
static_assert(half_longest_main(48000) == 3696 && half_longest_main(44100) == 4035);
static_assert(half_longest_main(32000) > kPart23Field);

int32_t granule_limit(int32_t sample_rate) {
    if (sample_rate == 48000 || sample_rate == 24000) return half_longest_main(48000);
    if (sample_rate == 44100) return half_longest_main(44100);
    return kPart23Field;
}

// A band that starts at or above the low-pass holds only zeros after
// spectrum preparation, so a target there is never spent.
void drop_out_of_band(const FrameState *fs, SpectralArea *sp) {
    for (int gr = 0; gr < fs->granules; gr++) {
        for (int ch = 0; ch < fs->channels; ch++) {
            const GranuleLayout &lay = sp->layout[ch][gr];
            int32_t *v = sp->sfb_threshold[ch][gr];
            int32_t start = 0;
            if (lay.sfb_count == 39) {
                // Short bands: widths per window, three windows a band.
                for (int b = 0; b < 13; b++) {
                    if (start >= fs->short_line_limit) v[3 * b] = v[3 * b + 1] = v[3 * b + 2] = 0;
                    start += lay.width[3 * b];
                }
            } else {
                for (int b = 0; b < lay.sfb_count; b++) {
                    if (start >= 3 * fs->short_line_limit) v[b] = 0;
                    start += lay.width[b];
                }
            }
        }
    }
}

// Every granule-channel of the frame has only zero lines (granule_peak
// holds the log2 of the largest line).
bool frame_silent(const FrameState *fs) {
    for (int gr = 0; gr < fs->granules; gr++)
        for (int ch = 0; ch < fs->channels; ch++)
            if (fs->granule_peak[ch][1 + gr] > 0) return false;
    return true;
}

bool frame_has_short(const FrameState *fs) {
    for (int gr = 0; gr < fs->granules; gr++)
        for (int ch = 0; ch < fs->channels; ch++)
            if (fs->block_type[ch][gr] == 2) return true;
    return false;
}

// Bits kept free below what the frame can carry, for byte rounding and the
// settlement's guard on the last granule-channel's start.
constexpr int32_t kFitMargin = 64;

// Main-data bits a kPerFrame budget means this frame to write: the mean,
// more for an onset or a short block (borrowed from the reservoir), or the
// mean moved towards the policy's reservoir level (see RatePolicy).
int32_t main_budget(FrameState *fs, int32_t pe_log) {
    const RatePolicy &pol = fs->policy;
    const int32_t idx = fs->fixed_bitrate_index;
    const int32_t frame = idx > 0 && idx <= 14 ? fs->frame_bits_by_index[idx] : fs->nominal_bits;
    // The level steady frames hold the reservoir around is set by the
    // frame's own space where that is below the reservoir's limit: a level
    // several frames deep would starve the frames that refill it.
    const int32_t own = main_bits_of(fs, frame);
    const int32_t limit = reservoir_ceiling(fs, frame);
    const int32_t rmax = own < limit ? own : limit;
    const int32_t res = fs->reservoir_bits;
    const int32_t mean = main_bits_of(fs, fs->nominal_bits);

    // A silent frame's demand is the masking offset alone, often above a
    // strike's: it enters the running mean as no demand, so that an onset
    // after silence rises above it.
    const int32_t heard = frame_silent(fs) ? 0 : pe_log;
    if (fs->avg_pe_log == kNoPeMean) fs->avg_pe_log = heard;
    const int32_t rise = heard - fs->avg_pe_log;
    fs->avg_pe_log += (heard - fs->avg_pe_log) >> 3;

    int64_t want;
    int32_t share = rise > pol.onset_rise ? rise - pol.onset_rise : 0;
    if (frame_has_short(fs) && share < pol.short_borrow) share = pol.short_borrow;
    if (share > 0) {
        if (share > pol.full_borrow) share = pol.full_borrow;
        const int32_t spare = res - rmax / 8 > 0 ? res - rmax / 8 : 0;
        want = mean + (((int64_t)spare * share) >> 18);
        if (want > (int64_t)pol.onset_most_means * mean) want = (int64_t)pol.onset_most_means * mean;
    } else {
        // Divisions, not shifts: the step rounds towards zero either way.
        const int32_t level = pol.refill_level_shift > 1 ? rmax - (rmax >> pol.refill_level_shift) : rmax / 2;
        int32_t step = (res - level) / (1 << pol.refill_shift);
        const int32_t most_step = mean / (1 << pol.refill_most_shift);
        if (step > most_step) step = most_step;
        if (step < -most_step) step = -most_step;
        want = mean + step;
    }
    const int32_t most = main_bits_of(fs, frame) + res - kFitMargin;
    if (want > most) want = most;
    if (want < mean / 4) want = mean / 4;
    return (int32_t)want;
}

}  // namespace

int32_t demand_scale(const FrameState *fs, int32_t pe_total) {
    const int32_t lt = int_log2(pe_total < 0 ? 0x7fffffff : pe_total);
    return int_exp2(int_log2(shl32(spread_bits(fs), 12)) - lt + kLog2Q10);
}

void demands_to_targets(const FrameState *fs, SpectralArea *sp, int ch, int gr, int32_t scale) {
    // The MPEG-2 and MPEG-2.5 rates and quality VBR keep the 12-bit cap:
    // an onset granule asking for more overshoots its ceiling (at the lower
    // rates it has half the room) and is coded again far coarser; in
    // quality VBR the noise bursts of attacks lost 3 dB of SNR with it.
    const bool raised = fs->version_id == 3 && fs->by_quality == 0;
    const int32_t cap = raised ? line_target_cap(&fs->policy) : kMaxLineTarget;
    int32_t *v = sp->sfb_threshold[ch][gr];
    for (int b = 0; b < sp->layout[ch][gr].sfb_count; b++) {
        const int32_t t = wrap_mul(v[b] >> 8, scale) >> 2;
        v[b] = t > cap ? cap : t;
    }
}

MP3_EXPORT int PE_alloc(FrameState *fs, SpectralArea *sp) {
    if (fs->policy.drop_out_of_band) drop_out_of_band(fs, sp);
    int32_t total = 0;
    for (int gr = 0; gr < fs->granules; gr++) {
        for (int ch = 0; ch < fs->channels; ch++) {
            int32_t pe = granule_pe(&sp->layout[ch][gr], sp->sfb_threshold[ch][gr]);
            fs->pe_log[ch][gr] = int_log2(pe < 0 ? 0x7fffffff : pe);
            total = wrap_add(total, pe);
        }
    }
    const int32_t lt = int_log2(total < 0 ? 0x7fffffff : total);
    if (fs->policy.frame_budget == FrameBudget::kPerFrame) {
        // The budget in main data, corrected by how many bits the coding
        // really writes per bit targeted; the bias is at most 2 and the
        // budget under 2^15, so the product fits.
        int32_t main;
        if (fs->by_quality != 0) {
            main = vbr_quality_main_bits(fs, sp);
        } else {
            main = (main_budget(fs, lt) * fs->rate_bias) >> 10;
            if (fs->fixed_bitrate_index == 0) main = vbr_mean_main_bits(fs, main);
        }
        fs->target_bits = frame_bits_of(fs, main);
    }
    const int32_t r = demand_scale(fs, total);

    const int32_t limit = granule_limit(fs->sample_rate);
    for (int gr = 0; gr < fs->granules; gr++) {
        for (int ch = 0; ch < fs->channels; ch++) {
            demands_to_targets(fs, sp, ch, gr, r);
            // Proportional share of the main-data bits, raised by a quarter. A
            // granule-channel's PE is part of the total, so its share is at most
            // 1024 (Q10); only a wrapped sum could claim more. The target stays
            // below four times the largest nominal frame Init accepts (2^17
            // bits), so both products keep below 2^29.
            int32_t share = int_exp2(fs->pe_log[ch][gr] + kLog2Q10 - lt);
            if (share > 1024) share = 1024;
            int32_t a = (main_bits_of(fs, fs->target_bits) * share) >> 10;
            a = (a * 80) >> 6;
            if (a < 100) a = 100;
            if (a > limit) a = limit;
            fs->max_bits[ch][gr] = limit;
            // Quality VBR: a granule-channel may take up to its ceiling, and
            // one over it is cut back to just under it (the share above is in
            // bits targeted, which the coding can exceed by half).
            fs->alloc_bits[ch][gr] = fs->by_quality != 0 ? limit : a;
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

// kPerFrame: the bias between the main-data bits targeted and those written,
// from 31/32 running averages (a second or so), so that targets follow the
// coding's response within a few frames. Frames that wrote under a quarter of
// their target had nothing more to code and say nothing about the bias.
void follow_written_bits(FrameState *fs) {
    int32_t written = 0;
    for (int gr = 0; gr < fs->granules; gr++)
        for (int ch = 0; ch < fs->channels; ch++) written += fs->part2_3_length[ch][gr];
    const int32_t targeted = main_bits_of(fs, fs->target_bits);
    if (targeted > 0 && written > targeted / 4) {
        fs->avg_main_written_bits += (written - fs->avg_main_written_bits) >> 5;
        fs->avg_main_targeted_bits += (targeted - fs->avg_main_targeted_bits) >> 5;
    }
    int32_t q = int_exp2(int_log2(fs->avg_main_targeted_bits) + kLog2Q10 - int_log2(fs->avg_main_written_bits));
    if (q < 128) q = 128;
    if (q > 2048) q = 2048;
    fs->rate_bias = q;
    // What the mid/side decision sees before the next frame's allocation.
    fs->target_bits = frame_bits_of(fs, (main_bits_of(fs, fs->nominal_bits) * q) >> 10);
}

}  // namespace

MP3_EXPORT void bit_rate_control(FrameState *fs) {
    if (fs->policy.frame_budget == FrameBudget::kPerFrame) {
        follow_written_bits(fs);
        if (fs->fixed_bitrate_index == 0) vbr_mean_follow(fs);
        return;
    }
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
