// Mean-rate VBR: the stream's mean follows the configured rate by what the
// frames really occupy.
//
// Each frame takes the smallest bitrate index that holds it, so its length
// runs above what it coded by the rounding to an index, and below when the
// content needs less than the budget; neither shows in the bits written.
// The lengths themselves are what the mean is made of: their running excess
// over the nominal frame is fed back into the next budgets, spread over
// kSpreadShift frames so that single frames still get what they need.
#include "ratectl/ratectl.h"

namespace {

constexpr int kSpreadShift = 4;  // 16 frames
// The excess is held within 32 nominal frames either way, so that a long
// stretch the content could not fill (or a burst it could not hold back)
// is not paid for later at the quality of whatever follows.
constexpr int32_t kDebtFrames = 32;

}  // namespace

int32_t vbr_mean_main_bits(const FrameState *fs, int32_t main_bits) {
    int32_t bits = main_bits - (fs->mean_debt_bits >> kSpreadShift);
    const int32_t most = fs->frame_bits_by_index[14] - fs->side_info_bits + fs->reservoir_bits - 64;
    if (bits > most) bits = most;
    if (bits < 0) bits = 0;
    return bits;
}

void vbr_mean_follow(FrameState *fs) {
    // Frames are below 2^14 bits and the debt is held within 32 nominal
    // frames, so the sum stays far inside 32 bits.
    int32_t debt = fs->mean_debt_bits + fs->spent_bits - fs->nominal_bits;
    const int32_t bound = kDebtFrames * fs->nominal_bits;
    if (debt > bound) debt = bound;
    if (debt < -bound) debt = -bound;
    fs->mean_debt_bits = debt;
}
