// Quality VBR: each frame's budget follows its own perceptual demand instead
// of a long-term mean rate.
//
// The psychoacoustic demand of a band measures, in the log domain, how far
// its level stands above its masking threshold; the bits a frame needs to
// keep its noise a given distance under the thresholds grow with it. The
// level allows more noise in two ways: the masking model measures the
// demands from thresholds raised by the level's margin (the policy's
// vbr_level_margin, which takes the most from bands just above their
// threshold), and the budget is the frame's demand times a ratio that
// falls a little with each level. The frame settlement then gives each
// frame the smallest bitrate index its coded bits fit, so the index follows
// the content.
#include "fixed/fixed.h"
#include "ratectl/ratectl.h"

namespace {

// The budget at a reference demand, log2_q18 (the demand of a typical
// granule-channel, 2^24.7, gets about 1830 bits at level 0), and the step per
// level, 2^-0.125: the budget is the demand times a ratio that falls by that
// step per level.
constexpr int32_t kLevel0LogBits = 2841641;   // log2(1833) = 10.84
constexpr int32_t kLogBitsStep = 32768;       // 0.125
constexpr int32_t kReferenceDemand = 6475000; // 24.7

// Bits kept free below what the frame can carry, for byte rounding and the
// settlement's guard on the last granule-channel's start.
constexpr int32_t kFitMargin = 64;

}  // namespace

int32_t vbr_quality_log_bits(int32_t level) { return kLevel0LogBits - level * kLogBitsStep; }

namespace {

// Demand of the frame as the bands now hold it. The mid/side decision hands
// a band it gives wholly to mid (or side) the demand of both channels; that
// one channel needs about what each of the two needed alone (the same level
// over the same threshold), so such a band counts half. It is the band of a
// mid/side frame with exactly one channel at zero.
int32_t coded_demand(const FrameState *fs, const SpectralArea *sp) {
    int64_t total = 0;
    for (int gr = 0; gr < fs->granules; gr++) {
        for (int ch = 0; ch < fs->channels; ch++) {
            const GranuleLayout &lay = sp->layout[ch][gr];
            const int32_t *v = sp->sfb_threshold[ch][gr];
            const int32_t *other = sp->sfb_threshold[1 - ch][gr];
            for (int b = 0; b < lay.sfb_count; b++) {
                int64_t d = static_cast<int64_t>(lay.width[b]) * v[b];
                if (fs->channels == 2 && fs->ms_on != 0 && (v[b] == 0) != (other[b] == 0)) d >>= 1;
                total += d >> 6;
            }
        }
    }
    return total > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(total);
}

}  // namespace

int32_t vbr_quality_main_bits(const FrameState *fs, const SpectralArea *sp) {
    const int32_t coded = coded_demand(fs, sp);
    // When mid/side was a candidate the model already turned the demands
    // into targets for the budget it saw, scaled by target / demand; undo
    // that scale to get back to demand.
    int32_t demand_log = int_log2(coded);
    if (fs->blocks_agree != 0 && fs->ms_enabled != 0 && fs->frame_pe > 0)
        demand_log += int_log2(fs->frame_pe) - int_log2(fs->target_bits << 12);  // target < 2^19
    const int32_t log_bits = demand_log + vbr_quality_log_bits(fs->vbr_quality) - kReferenceDemand;
    int32_t bits = coded > 0 ? int_exp2(log_bits) : 0;
    // No frame holds more than the largest frame plus what the previous
    // frames left in the reservoir; a larger budget would only be cut again.
    // Half the reservoir stays for the frames after it, so that a run of
    // frames that all want the largest size does not alternate between
    // draining the reservoir and a frame left with none.
    const int32_t most =
        fs->frame_bits_by_index[vbr_greatest_index(fs)] - fs->side_info_bits + fs->reservoir_bits / 2 - kFitMargin;
    if (bits > most) bits = most;
    const int32_t least = fs->frame_bits_by_index[vbr_least_index(fs)] - fs->side_info_bits - kFitMargin;
    if (bits < least) bits = least;
    return bits;
}
