// The encoder context: every piece of state of one stream, in one block that
// MP3_ENC_MemoryAlloc zero-fills. Stages receive pointers to the sub-records
// they work on. Arrays indexed [ch][gr] always have room for two channels and
// two granules; MPEG-2 and MPEG-2.5 use granule 0 only.
//
// Storage: the short-block MDCT output shares the storage of the
// quantization buffers (free from the transform until the spectrum
// preparation); the mid/side spectrum, the mid/side band peaks and the
// masking work area have storage of their own. The state of the inverse
// path (which the encoder never runs) is not part of the context: a user of
// that path attaches its own record to the filterbank state.
#pragma once

#include <cstdint>

#include "mp3_enc.h"

// The most bits per line a band's target may ask for (Q18): 12 bits, or the
// policy's max_line_target (line_target_cap). No cap may pass kMaxLineCap:
// the mid/side split adds two targets.
constexpr int32_t kMaxLineTarget = 12 << 18;
constexpr int32_t kMaxLineCap = 16 << 18;

// Scalefactor-band tables of the configured sampling frequency.
struct SfbTables {
    const int16_t *sfb_width_long;   // 22 widths (constant table)
    int16_t sfb_width_short[39];     // 13 short widths, each three times (band, window)
    int16_t sfb_recip_long[22];      // Q12 reciprocals, round(4096 / width)
    int16_t sfb_recip_short[39];
    const int16_t *psy_band_long;    // 22 masking weights, Q4
    const int16_t *psy_band_short;   // 13 masking weights, Q4
};

// How the rate control, block switching and stereo coding decide, one record
// per profile (rate_policy), copied into the frame state by
// MP3_ENC_SetProfile and read by the stages. A zero-filled record is profile
// 0's: the reference behaviour.
enum class FrameBudget : int16_t {
    // bit_rate_control steers target_bits for the next frame from running
    // means of whole frames targeted and spent.
    kRunningMean = 0,
    // Each frame's budget from its PE against the running mean and from the
    // reservoir (onsets and short blocks borrow, steady frames refill), times
    // the bias of main data targeted over main data written.
    kPerFrame = 1,
};
enum class GranuleRecode : int16_t {
    kScaleFrameBudget = 0,  // a granule-channel coded again scales the frame's budget by its own factor
    kSubtractCut = 1,       // ... lowers the frame's budget by the bits its allocation lost
};
enum class MsBandRule : int16_t {
    kVote = 0,   // the band vote gives a band wholly to mid or to side, or leaves it to both
    kSplit = 1,  // every band keeps both channels, its targets split by their peaks
};

struct RatePolicy {
    // Bit allocation. What a band target counts: the whole frame's budget
    // (0) or only its main data (1; the side information is never coded
    // from the targets). Bands that start above the low-pass get no target.
    int16_t targets_count_main_data;
    int16_t drop_out_of_band;
    FrameBudget frame_budget;
    // kPerFrame: how far onsets may borrow from the reservoir. A frame whose
    // PE rises above the running mean by more than onset_rise (log2_q18)
    // borrows the spare reservoir in proportion to the excess, all of it at
    // onset_rise + full_borrow; a frame with a short block borrows at least
    // the share short_borrow (log2_q18, 0x40000 = all); none takes more than
    // onset_most_means mean frames.
    int32_t onset_rise;
    int32_t full_borrow;
    int32_t short_borrow;
    int16_t onset_most_means;
    // kPerFrame: how steady frames refill: a 2^-refill_shift part of the way
    // to the level (refill_level_shift), at most a 2^-refill_most_shift part
    // of the mean frame.
    int16_t refill_shift;
    int16_t refill_most_shift;
    // How many frames' slots the reservoir may span at a fixed rate (0 or 1:
    // the frame's own space; at most kReservoirSpan).
    int16_t reservoir_span;
    // Settlement. Granule ceilings keep the frame within its room, so that it
    // fits the first time; the first cut of a frame that does not closes its
    // overshoot at once (else the square root of the excess); how a
    // granule-channel coded again changes the frame's budget.
    int16_t fit_frame_first;
    int16_t first_cut_closes_overshoot;
    GranuleRecode granule_recode;
    // Frames wait in a queue until main data has filled their slots, so the
    // reservoir may span several (else a one-frame pool: a frame is
    // delivered once the next one's main data reaches its end).
    int16_t queue_frames;
    // Rate-distortion loop: the global step of a steady band is held from
    // the channel's previous granule of the same kind.
    int16_t hold_global_step;
    // Stereo: how mid/side splits a band, and whether granules with short
    // blocks are coded in mid/side too.
    MsBandRule ms_band_rule;
    int16_t ms_short_blocks;
    // Psychoacoustic model: bands wholly under their threshold get no demand.
    int16_t drop_masked;
    // The attack rule: the level step an attack needs on top of the
    // detector's shape test (0: none); see FilterbankState.
    int32_t attack_min_rise;
    // Stereo: a frame the band vote leaves in left/right still goes mid/side
    // when that costs clearly fewer bits at the targeted noise level.
    int16_t ms_by_cost;
    // Quantization: bands coded at this many quarter bits per line or more
    // are written with exact step multipliers (0: all with those of the
    // 8-bit table the searches use). Their error of up to 0.3 % is a gain
    // error heard on loud tones; far below the noise of coarser bands.
    int16_t exact_step_gains;
    // Psychoacoustic model at the MPEG-2 rates (16-24 kHz): at most this
    // many bits per sample and channel (0: never), masking weights falling
    // to 0 at the top band (psy_band_*_steep) in place of the flat ones. The
    // half rates keep theirs: their top bands lie at 3-6 kHz.
    int16_t lsf_steep_bits;
    // Quality VBR: log2_q18 of a band energy of 0 dB SPL at the transform's
    // scale, the level the threshold in quiet is placed from (0: no such
    // threshold).
    int32_t vbr_hearing_level;
    // Scalefactors: a long granule-channel that pre-emphasis would push past
    // the largest codable value goes without it.
    int16_t preemphasis_keeps_peaks;
    // kPerFrame: the level steady frames refill the reservoir toward, all
    // but a 2^-refill_level_shift part of it (0 or 1: half full).
    int16_t refill_level_shift;
    // Bit allocation: the most bits per line a band's target may ask for
    // at the MPEG-1 rates outside quality VBR (Q18; 0: kMaxLineTarget).
    // Above 12 bits a loud tone's band can take the noise down to the
    // source's own 16-bit floor where the frame has the room; every other
    // band's target still follows its demand.
    int32_t max_line_target;
    // Psychoacoustic model at the MPEG-1 rates: at most this many eighths
    // of a bit per sample and channel (0: never), long-block masking
    // weights falling from band 9 to 3/16 at the top band
    // (psy_band_long_tilt) in place of the flat ones, which let the quiet
    // high bands take the bits the loud tonal bands below them need. With
    // more bits the flat ones score better on some music.
    int16_t v1_tilt_eighths;
    // Quality VBR: how far (log2_q18) each level above 0 raises the masking
    // thresholds the demands are measured from.
    int32_t vbr_level_margin;
    // Band edge: a steady frame whose largest line lies from one subband
    // below the low-pass up, as in the frame before it, is coded over the
    // whole band (0: never). A strong tone at or just under
    // the edge is the signal, not hiss to save bits on; cutting it (or its
    // leakage beside it) is heard.
    int16_t keep_strong_top;
    // Stream defaults: the low-pass of a mono stream at 16-24 kHz and at
    // most 32 kbit/s is the one for this many thirds of its rate (0: the
    // rate itself).
    int16_t mono_lsf_lowpass_thirds;
};

// The cap of band targets a policy sets (Q18).
inline int32_t line_target_cap(const RatePolicy *p) {
    if (p->max_line_target <= 0) return kMaxLineTarget;
    return p->max_line_target < kMaxLineCap ? p->max_line_target : kMaxLineCap;
}

// The record of a profile (0 or 1); profile 0's for any other value.
RatePolicy rate_policy(int profile);

// FrameState::avg_pe_log before the first frame: below every log2 (they are
// at least 0), so that a stream opening in silence (PE 0, log2 0) keeps 0 as
// its mean and its first onset is seen rising.
constexpr int32_t kNoPeMean = -1;

// Stream parameters, rate control and the frame's side information. Budget
// fields count bits: "whole frame" includes the header, check word and side
// information, "main data" is what part2_3_length counts.
struct FrameState {
    int32_t frame_count;        // calls of MP3_ENC_EncoderProcess so far
    int32_t main_data_begin;    // bytes, side information
    int32_t mask_offset;        // 0x180000, handed to set_mask_offset
    int32_t frame_bitrate;      // bit/s of the current frame's bitrate index
    int32_t sample_rate;
    int32_t bit_rate;
    int32_t header_written;     // current frame's header and side info are in the pool
    int32_t frame_bits;         // current frame length in bits
    int32_t reservoir_bits;     // bits of the current frame left for the next frame's main data
    int32_t side_info_bits;     // header + check word + side information
    int32_t target_bits;        // whole frame: the budget of the frame being coded
    int32_t nominal_bits;       // whole frame at the configured bit rate
    int32_t avg_spent_bits;     // whole frames: running mean of spent_bits (kRunningMean)
    int32_t avg_target_bits;    // whole frames: running mean of target_bits (kRunningMean)
    int32_t pe_log[2][2];       // log2_q18 of the granule-channel's PE
    int32_t max_bits[2][2];     // main data: the most part2_3_length a granule-channel may take
    int32_t alloc_bits[2][2];   // main data: the granule-channel's share of the budget
    int32_t spent_bits;         // whole frame: the settled frame's length
    int32_t stuffing_bits;
    int32_t short_line_limit;   // short-block lines (of 192) inside the bandwidth
    int16_t frame_bits_by_index[15];
    int16_t padding_by_index[15];
    int16_t preflag[2][2];
    int16_t version_id;         // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5 (header ID bits)
    int16_t granules;           // 2 or 1
    int16_t bitrate_index;
    int16_t fixed_bitrate_index; // 0 in VBR
    int16_t padding_bit;
    int16_t sampling_frequency; // header index 0..2
    int16_t channels;
    int16_t mode;               // 0 stereo, 1 joint stereo, 3 single channel
    int16_t mode_extension;     // 0, or 2 with mid/side
    const int32_t *bitrate_table; // 16 entries of the version
    int16_t ms_enabled;
    int16_t ms_candidate;       // mid/side allowed for this frame
    int16_t ms_on;              // mid/side chosen for this frame
    int16_t blocks_agree;

    // Side information ([ch][gr]); global_gain holds the bitstream value - 110.
    int32_t part2_3_length[2][2];
    int16_t big_values[2][2];
    int16_t count1[2][2];
    int16_t global_gain[2][2];
    int16_t scalefac_compress[2][2];
    int16_t scalefac_scale[2][2];
    int16_t window_switching_flag[2][2];
    int16_t count1table_select[2][2];
    int16_t subblock_gain[2][2][3];
    int16_t region0_count[2][2];
    int16_t region1_count[2][2];
    int16_t table_select[2][2][3];
    int16_t region_lines[2][2][3];
    int16_t scfsi[2][4];
    int16_t scfsi_used[2];
    int32_t block_type[2][2];   // 0 normal, 1 start, 2 short, 3 stop
    int32_t mixed_block_flag[2][2];

    // Block-type bookkeeping and granule peaks.
    int16_t kind_unchanged[2][2]; // band layout kind equals the channel's previous granule
    int32_t granule_peak[2][3];   // [ch][0] last granule of previous frame, [ch][1+gr] this frame
    // Budget cuts of the frame being settled (reset once it fits).
    int16_t settle_repeats;       // times the current frame was sent back by the settlement
    int32_t settle_excess;        // log2(need / frame size) of the last attempt sent back, log2_q18
    int32_t settle_cut;           // log2 of the budget cut applied then, log2_q18
    // Fractions (1/256 bit) of avg_spent_bits and avg_target_bits, so that
    // the running averages follow changes smaller than 256 bits.
    int32_t avg_spent_frac;
    int32_t avg_target_frac;
    // The profile chosen (MP3_ENC_SetProfile); the stages read its policy.
    int16_t profile;              // 0 reference rate control, 1 bits where they are heard
    // kPerFrame only.
    int32_t avg_pe_log;           // running mean of log2 frame PE, log2_q18; kNoPeMean before the first frame
    int32_t rate_bias;            // main data targeted per bit written, Q10 (from the running means)
    // Perceptual entropy of the frame as the psychoacoustic model summed it.
    int32_t frame_pe;
    // Quality VBR: on (1) or the budget follows the mean rate (0, also in a
    // cleared state), and its level, 0 (best) .. 9.
    int16_t by_quality;
    int16_t vbr_quality;
    // Mean-rate VBR under kPerFrame, whole frames: settled frame lengths less
    // nominal frames so far.
    int32_t mean_debt_bits;
    // Frames carry the 16-bit check after the header (MP3_ENC_SetCrc); it
    // is counted in side_info_bits.
    int16_t crc;
    // The profile's policy (MP3_ENC_SetProfile).
    RatePolicy policy;
    // kPerFrame: running means of the main data written and targeted, whose
    // ratio is rate_bias.
    int32_t avg_main_written_bits;
    int32_t avg_main_targeted_bits;
    // VBR: the least and greatest bitrate index a frame takes
    // (MP3_ENC_SetVbrBounds); 0 when not bounded (1 and 14).
    int16_t vbr_min_index;
    int16_t vbr_max_index;
    // short_line_limit as configured; the frame's own may be wider
    // (RatePolicy::keep_strong_top).
    int32_t band_line_limit;
    // Frames in a row whose top was strong (RatePolicy::keep_strong_top).
    int16_t strong_top_frames;
};

// Band layout of one granule-channel (long or short kind).
struct GranuleLayout {
    const int16_t *width;     // sfb_width_long (22) or sfb_width_short (39)
    const int16_t *recip;     // matching Q12 reciprocals
    const int16_t *psy_band;  // psy_band_long or psy_band_short
    int16_t sfb_count;        // 22 long, 39 short
};

// What the quantization loop keeps between codings of one frame (the
// settlement and the granule ceilings send a frame back with smaller
// targets, and most bands land on the steps they took before). Valid only
// from a frame's first coding to its last; quantization() clears it.
//
// The costs a band's step search found at one rounding class, each in the
// entry of the lowest two bits of its step in grid units (a search rarely
// tries two steps that share them).
struct StepCostMemo {
    int32_t cost[4];
    int16_t qmax[4];
    int16_t step[4];     // kNoStep: empty
    int8_t round_class;  // the rounding class of the costs (-1: none)
};

// One granule-channel's coding: the band steps it came from and what it
// produced, and per band the quantization its lines hold.
struct GranuleMemo {
    int16_t valid;
    int16_t keyed;            // quant_key holds something
    int16_t global_step;
    int16_t steps[39];        // band steps before the scalefactors
    uint8_t zero[39];
    uint8_t round_class[39];  // rounding class of each coded band
    int16_t scalefac[39];     // the scalefactors derived from the steps
    int16_t preflag, scalefac_scale, scalefac_compress;
    int16_t big_values, count1, count1table_select;
    int16_t region0_count, region1_count;
    int16_t table_select[3];
    int16_t region_lines[3];
    int32_t part2_3_length;
    int32_t quant_key[39];    // step and rounding of the band's lines (kNoQuantKey: unknown)
};

struct RecodeMemo {
    StepCostMemo band[2][2][39];
    GranuleMemo granule[2][2];
};

// Spectral buffers and per-band data.
struct SpectralArea {
    int32_t spectrum[2][2][576];       // MDCT lines, then magnitudes, then |x|^(3/4) Q8
    // The short-block MDCT output in window order, read by the alias stage,
    // occupies the quantization buffers, which the spectrum preparation
    // fills only after it (and the bitstream reads before the next frame).
    union {
        int32_t short_scratch[2][2][576];
        struct {
            int16_t quant_mag[2][2][576];
            int16_t quant_sign[2][2][576];  // 0 negative, 2 zero/positive, 1 zero in count1
        };
    };
    // Half-band energies (long: [2b], [2b + 1]; short: [6b + k], [6b + 3 + k]
    // for band b, window k), then repacked in the same row to one per band
    // (long [b], short [3b + k]); rows never overlap.
    int32_t sfb_energy[2][2][78];
    int16_t scalefac[2][2][39];        // long: band; short: 3*band + window
    int16_t max_line_index[2][2][39];
    int32_t sfb_threshold[2][2][39];   // band demand, then bit target per line (Q18, at most line_target_cap())
    int16_t energy_shift;
    GranuleLayout layout[2][2];
    const int32_t *zero_threshold_table;
    // Mid/side lines are read by the stereo decision alone, before the
    // quantization loop, which keeps its memo in their place.
    union {
        int32_t ms_spectrum[2][2][576];    // [0] mid, [1] side
        RecodeMemo recode;
    };
    int32_t ms_band_peak[2][2][39];    // [0] largest |mid|, [1] largest |side|
    int32_t mask_memory[2][44];        // [ch]: thresholds of the channel's last masking-loop call
    int16_t peak_band[2][2];
    int16_t peak_band_start[2][2];
    int16_t ref_band[2][2];
    int16_t ref_band_start[2][2];
    // Band steps of coded granule-channels: [ch][0] the last granule of the
    // previous frame, [ch][1 + gr] this frame; count = the granule's
    // sfb_count (0: nothing held). The policy may hold a steady band's step.
    int16_t step_memory[2][3][39];
    int16_t step_memory_count[2][3];
    int16_t step_memory_ref[2][3];     // reference band of the same granules
};

static_assert(sizeof(RecodeMemo) <= sizeof(SpectralArea::ms_spectrum), "the memo lives in the mid/side lines");

// The inverse path's state (alias restoration, inverse MDCT, synthesis
// filterbank): 17.9 KB that the encoder never touches, so it lives outside
// the encoder context, in a record of whoever runs the inverse path.
struct InverseState {
    int32_t synthesis_fifo[2][16][32];
    int32_t synthesis_pos[2];
    int32_t imdct_overlap[2][18][32];
    int32_t time_subbands[2][2][18][32];
};

// Analysis filterbank history, the inverse path's state (attached) and the
// transient detector's history.
struct FilterbankState {
    int32_t analysis_fifo[2][16][32];
    int32_t fifo_pos[2];
    int32_t subband_ring[2][4][18][32];
    int32_t ring_index[2];
    InverseState *inverse;             // the inverse path's state; none in an encoder
    uint32_t attack_history[2];
    int32_t attack_min_rise;      // level step an attack needs (0: none); the policy's attack rule
    int32_t attack_strong[2];     // the channel's last window was an attack of twice that step
};

// Frames the frame queue (RatePolicy::queue_frames) holds at most: the oldest incomplete one, up to
// kReservoirSpan whose slots lie wholly in the reservoir, and the frame being
// written; and room for their main data, which is less than one call may
// deliver.
constexpr int32_t kReservoirSpan = 14;

constexpr int32_t kQueueFrames = kReservoirSpan + 2;
constexpr int32_t kQueueMainBytes = MP3_ENC_OUT_BUF_BYTES;
// Header, check word and side information of the largest frame (MPEG-1
// stereo): 4 + 2 + 32 bytes.
constexpr int32_t kQueueHeadBytes = 38;

// One-frame output pool; also the bit reservoir.
struct BitPool {
    uint32_t pool[720];
    int32_t bits_left;     // free bits in the current byte, 1..8
    int32_t byte_pos;      // completed bytes in the pool
    int32_t frame_stop;    // byte count at which the frame is complete
    uint8_t *out_buf;
    uint32_t *out_len;
    uint32_t delivered;    // bytes delivered to out_buf during the current call
    int32_t pending;       // the pool holds a frame that has not been delivered
    // Under the policy's queue_frames the frames wait in a queue instead: the
    // pool codes one frame's header and side information, then its main
    // data, and both move out here. A
    // frame leaves once main data has filled all of its slots, so the
    // reservoir may span several frames (bounded by the settlement so that
    // kQueueFrames and the caller's buffer always suffice).
    uint8_t main_data[kQueueMainBytes]; // slot bytes written, from the oldest queued frame's first
    int32_t main_data_count;
    int32_t queued;                     // frames in the queue, oldest first
    uint8_t queue_head[kQueueFrames][kQueueHeadBytes]; // header, check word and side information
    int16_t queue_head_bytes[kQueueFrames];
    int16_t queue_frame_bytes[kQueueFrames];
};

// Region search record of the big-values region division.
struct RegionSearch {
    int32_t acc[30];
    int16_t prefix_bits[17];
    int16_t prefix_index[17];
    int16_t suffix_bits[23];
    int16_t suffix_index[23];
    // Long blocks: region 2 may start at this band only with region 1's
    // table (0: anywhere). Set by the caller before each search.
    int16_t shared_table_band;
};

// Work area of one masking-loop call. psy_model sets flag (smooth against the
// stored thresholds) and offset (the call's effective masking offset, derived
// from mask_offset) before each call, so the process-wide mask_offset is only
// ever read while encoding.
struct PsyWork {
    int32_t flag;
    int32_t offset;
    int32_t L[44];
    int32_t c[44];
    int32_t N[44];
    int32_t drop_masked;  // bands wholly under their threshold get no demand (from the policy)
};

// Test-only switches, zero after MP3_ENC_Init: every decision is then the
// encoder's own. Tests set them between calls to reach paths real audio
// seldom takes; nothing in the library sets them.
struct TestSwitches {
    int16_t force_attacks;  // nonzero: attack[ch][gr] replaces the transient detector
    int16_t attack[2][2];   // [ch][gr] of the next frame: 1 an attack, 0 none
    int16_t force_ms;       // 0 the band vote decides, 1 left/right, 2 mid/side (on a candidate frame)
};

// Psychoacoustic and quantization working state (scratch within a frame).
struct WorkState {
    PsyWork psy;
    uint16_t band_zero[39];
    int32_t band_cost[39];
    uint16_t band_cost_table[39][30];
    RegionSearch region_search;
    int16_t ms_band_vote[2][39];       // [gr][band]: 1 mid, -1 side, 0 neither dominates
    uint32_t quant_frame_repeats;      // frames coded again by the settlement (running count)
    uint32_t quant_granule_repeats;    // granule-channels coded again over their ceiling (running count)
    TestSwitches test;
    int16_t exact_step_gains;          // the policy's, for final_quant (quarter bits per line)
};

struct mp3_enc_context {
    SfbTables sfb;
    FrameState fs;
    SpectralArea sp;
    FilterbankState fb;
    BitPool bp;
    WorkState work;
    int32_t usable;      // MP3_ENC_Init succeeded
    int32_t caller_block; // the block is the caller's (MP3_ENC_MemoryInit): never freed here
};
