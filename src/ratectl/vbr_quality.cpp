// Quality VBR: each frame's budget follows its own perceptual demand instead
// of a long-term mean rate.
//
// The psychoacoustic demand of a band measures, in the log domain, how far
// its level stands above its masking threshold; the bits a band needs to keep
// its noise a given distance under that threshold grow with it. A fixed
// bits-per-demand ratio therefore holds the noise-to-mask distance steady from
// frame to frame, and the quality level sets that ratio: level 0 allows the
// least noise, each level above it a little more. The frame settlement then
// gives each frame the smallest bitrate index its coded bits fit, so the
// index follows the content.
#include "fixed/fixed.h"
#include "ratectl/ratectl.h"

namespace {

// log2 of the bits-per-demand ratio (Q10, log2_q18) at level 0, and the step
// per level: 2^-0.21 per level, so level 9 spends about a quarter of level
// 0's bits on the same demand.
constexpr int32_t kLevel0LogRatio = 2031616;
constexpr int32_t kLogRatioStep = 55050;

// Demand scaled by a Q10 ratio is 2^22 times the main-data bits (demand in
// log2_q18 units per line, summed with widths >> 6).
constexpr int32_t kDemandToBits = 22 << 18;

// Bits kept free below what the frame can carry, for byte rounding and the
// settlement's guard on the last granule-channel's start.
constexpr int32_t kFitMargin = 64;

}  // namespace

int32_t vbr_quality_log_ratio(int32_t level) { return kLevel0LogRatio - level * kLogRatioStep; }

int32_t vbr_quality_main_bits(const FrameState *fs, int32_t lt) {
    // When mid/side was a candidate the model already turned the demands
    // into targets for the budget it saw, scaled by target / demand; undo
    // that scale to get back to demand.
    int32_t demand_log = lt;
    if (fs->blocks_agree != 0 && fs->ms_enabled != 0 && fs->frame_pe > 0)
        demand_log += int_log2(fs->frame_pe) - int_log2(fs->target_bits << 12);  // target < 2^19
    int32_t bits = lt > 0 ? int_exp2(demand_log + vbr_quality_log_ratio(fs->vbr_quality) - kDemandToBits) : 0;
    // No frame holds more than the largest frame plus what the previous
    // frames left in the reservoir; a larger budget would only be cut again.
    const int32_t most = fs->frame_bits_by_index[14] - fs->side_info_bits + fs->reservoir_bits - kFitMargin;
    if (bits > most) bits = most;
    const int32_t least = fs->frame_bits_by_index[1] - fs->side_info_bits - kFitMargin;
    if (bits < least) bits = least;
    return bits;
}
