// The profiles' rate policies. Profile 0 is the reference behaviour; profile
// 1 spends the bits where they are heard.
#include "state/context.h"

namespace {

// Quality VBR's threshold in quiet is placed for a full-scale sine played at
// 108 dB SPL, loud playback: placed for 96 dB it took the -70 dBFS noise
// between the claps of the synthetic clap item (ODG -0.12 to -0.50). Such a sine's band energy at the transform's scale is 2^50.3
// (measured from the transform: 2^43.7 at -20 dBFS, 2^30.4 at -60).
constexpr int32_t kFullScaleSineLevel = 13185843;  // 50.3 << 18
constexpr int32_t kFullScaleSpl = 9405140;         // 108 dB / 3.0103 dB per unit

// Profile 1. A frame whose PE rises above the running mean by more than a
// factor 1.41 (0x20000 in log2_q18) borrows from the reservoir, all that is
// spare at a factor 2 beyond that; a frame with a short block borrows at least
// half. At most twice the mean: a reservoir of several frames would otherwise
// go to one onset and leave the frames after it starved. Steady frames move
// the reservoir a quarter of the way to 7/8 of the frame's own space (of the
// format's limit where that is smaller), at most an eighth of the mean frame:
// where it spans several frames a quarter of it would starve (or flood)
// them. At 7/8 an onset finds nearly a second mean frame to borrow; half full
// left castanet-like onsets 4 dB more pre-echo than the peers', and a level
// several frames deep cost steady music (0.05 ODG at 96 kbit/s) and the low
// rates' SNR (0.3-0.6 dB). The attack rule: the summed bit lengths of
// detector bands 1..10 over three time slots (30 values) must rise by 50
// above every earlier group of the detection window, about 1.7 bits (10 dB)
// per band, so that beating partials, which only bend the level, stay long.
// At the MPEG-2 rates with at most 2 bits per sample and channel the masking
// weights fall to 0 at the top band: the flat ones spread the few bits evenly
// and left the loud low bands 8 dB noisier than they need be; with more bits
// the flat ones score better. At the MPEG-1 rates with at most 1.125 bits
// (96 kbit/s stereo at 44.1 kHz) the long-block weights fall from band 9 to
// 3/16 at the top for the same reason: tonal items gained up to 0.47 there,
// while at 128 kbit/s one music item lost 0.31. A steady frame whose largest
// line lies at or just under the low-pass, as in the frame before, is coded
// over the whole band: a sweep or a high tone is the signal there, and the
// cut cost a linear sweep 0.3 at 128 kbit/s and 1.5 at 24 kHz 64 kbit/s.
constexpr RatePolicy kProfile1 = {
    .targets_count_main_data = 1,
    .drop_out_of_band = 1,
    .frame_budget = FrameBudget::kPerFrame,
    .onset_rise = 0x20000,
    .full_borrow = 0x40000,
    .short_borrow = 0x20000,
    .onset_most_means = 2,
    .refill_shift = 2,
    .refill_most_shift = 3,
    .reservoir_span = kReservoirSpan,
    .fit_frame_first = 1,
    .first_cut_closes_overshoot = 1,
    .granule_recode = GranuleRecode::kSubtractCut,
    .queue_frames = 1,
    .hold_global_step = 1,
    .ms_band_rule = MsBandRule::kSplit,
    .ms_short_blocks = 1,
    .drop_masked = 1,
    .attack_min_rise = 50,
    .ms_by_cost = 1,
    .exact_step_gains = 32,
    .lsf_steep_bits = 2,
    .vbr_hearing_level = kFullScaleSineLevel - kFullScaleSpl,
    .preemphasis_keeps_peaks = 1,
    .refill_level_shift = 3,
    .max_line_target = 16 << 18,
    .v1_tilt_eighths = 9,
    .vbr_level_margin = 1 << 17,  // 1.5 dB per level
    .keep_strong_top = 1,
    .mono_lsf_lowpass_thirds = 2,
};

// The frame queue and the caller's buffer are sized for kReservoirSpan.
static_assert(kProfile1.reservoir_span <= kReservoirSpan);

}  // namespace

RatePolicy rate_policy(int profile) { return profile == 1 ? kProfile1 : RatePolicy{}; }
