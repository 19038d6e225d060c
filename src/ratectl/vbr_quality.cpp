// Quality VBR: each frame's budget follows its own perceptual demand instead
// of a long-term mean rate.
//
// The psychoacoustic demand of a band measures, in the log domain, how far
// its level stands above its masking threshold; the bits a band needs to keep
// its noise a given distance under that threshold grow with it. A fixed
// bits-per-demand ratio therefore holds the noise-to-mask distance steady from
// frame to frame, and the quality level sets that ratio: level 0 allows the
// least noise, each level above it allows about 1.1 dB more. The frame
// settlement then gives each frame the smallest bitrate index its coded bits
// fit, so the index follows the content.
#include "fixed/fixed.h"
#include "ratectl/ratectl.h"

namespace {

// log2 of the bits-per-demand ratio (Q10, log2_q18) at level 0, and the step
// per level: 2^-0.18 per level, about 0.88, so level 9 spends a third of
// level 0's bits on the same demand.
constexpr int32_t kLevel0LogRatio = 2031616;
constexpr int32_t kLogRatioStep = 55050;

// PE scaled by a Q10 ratio is 2^22 times the frame's main-data bits (the
// demand is in log2_q18 units per line, summed with widths >> 6).
constexpr int32_t kPeToBits = 22 << 18;

}  // namespace

int32_t vbr_quality_log_ratio(int32_t level) { return kLevel0LogRatio - level * kLogRatioStep; }

void vbr_quality_budget(FrameState *fs) {
    const int32_t pe = fs->frame_pe < 0 ? 0x7fffffff : fs->frame_pe;
    int32_t main_bits = pe > 0 ? int_exp2(int_log2(pe) + vbr_quality_log_ratio(fs->vbr_quality) - kPeToBits) : 0;
    // No frame holds more than the largest frame plus what the previous
    // frames left in the reservoir; a larger budget would only be cut again.
    const int32_t most = fs->frame_bits_by_index[14] - fs->side_info_bits + fs->reservoir_bits;
    if (main_bits > most) main_bits = most;
    const int32_t least = fs->frame_bits_by_index[1] - fs->side_info_bits;
    if (main_bits < least) main_bits = least;
    fs->target_bits = fs->side_info_bits + main_bits;
}
