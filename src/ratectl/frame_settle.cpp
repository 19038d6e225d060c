// Frame settlement: the closing step of quantization.
//
// Chooses the frame's bitrate index, and either lowers the budget so that the
// frame is coded again, or fixes its length, padding, main_data_begin,
// stuffing and the reservoir left to the next frame. It keeps the bit pool in
// step: a frame's main data plus stuffing never runs past the end of its own
// space, and with the one-frame pool (no queue_frames in the policy) always
// reaches the end of the previous frame's (so the frame's header is written
// during its own call).
#include "fixed/fixed.h"
#include "ratectl/ratectl.h"

namespace {

// The largest whole-byte reservoirs main_data_begin can express (9 or 8 bits).
constexpr int32_t kCeilingV1 = 511 * 8;
constexpr int32_t kCeilingV2 = 255 * 8;

// Budget cuts in log2_q18: the least, log2(256 / 255), doubled on each
// repetition up to the most, log2(256 / 192).
constexpr int32_t kLeastCut = 1480;
constexpr int kCutDoublings = 7;
constexpr int32_t kMostCut = 108800;

// libmpg123 (1.31) rejects a frame ("Can't rewind stream") when a non-empty
// granule-channel starts within about three bytes of the end of the frame's
// main data: it reads ahead from that start past the end of what it holds.
// Every non-empty granule-channel therefore starts at least this many bits
// before the end of its frame; seen failing up to 27 bits.
constexpr int32_t kTailGuard = 32;

}  // namespace

int32_t reservoir_ceiling(const FrameState *fs, int32_t frame) {
    const int32_t format = fs->version_id == 3 ? kCeilingV1 : kCeilingV2;
    const int32_t own = main_bits_of(fs, frame);
    // At a fixed rate the policy may let the reservoir span up to
    // kReservoirSpan whole frames' slots. With frames of at most 1440 bytes,
    // 36 of them side information, the frames pending after a call plus the
    // next one then never exceed the caller's buffer: one frame when the
    // reservoir lies in the last, else at most 511 + 14 * 36 + 2 * 547 bytes.
    // In VBR the next frame may be the longest, so the reservoir stays in the
    // frame's own space.
    const int32_t span = fs->policy.reservoir_span;
    int32_t limit = own;
    if (span > 1 && fs->fixed_bitrate_index != 0) limit = own * (span < kReservoirSpan ? span : kReservoirSpan);
    return limit < format ? limit : format;
}

namespace {

// The bits this frame must give from its own space: header, side information
// and main data in whole bytes, less what the previous frame left free; and
// at least kTailGuard bits past the last start of a non-empty granule-channel
// (positions in the frame's own space). *need gets the first alone.
int32_t frame_room(const FrameState *fs, int32_t *need) {
    int32_t p = 0;
    for (int gr = 0; gr < fs->granules; gr++)
        for (int ch = 0; ch < fs->channels; ch++) p += fs->part2_3_length[ch][gr];
    *need = ((fs->side_info_bits + p + 7) & ~7) - fs->reservoir_bits;
    int32_t room = *need;
    int32_t at = fs->side_info_bits - fs->reservoir_bits;
    for (int gr = 0; gr < fs->granules; gr++) {
        for (int ch = 0; ch < fs->channels; ch++) {
            const int32_t len = fs->part2_3_length[ch][gr];
            if (len > 0 && at + kTailGuard > room) room = at + kTailGuard;
            at += len;
        }
    }
    return room;
}

// The fixed index, or in VBR the smallest within the bounds whose frame
// holds `room` bits (the greatest when none does).
int32_t choose_index(const FrameState *fs, int32_t room) {
    int32_t index = fs->fixed_bitrate_index;
    if (index < 0 || index > 14) index = 14;
    if (index != 0) return index;
    const int32_t least = vbr_least_index(fs), most = vbr_greatest_index(fs);
    for (int32_t i = least; i < most; i++)
        if (room <= fs->frame_bits_by_index[i]) return i;
    return most;
}

// The next budget cut, as log2(256 / f), for a frame `room` bits long that
// must fit `frame`. The first is 256 * sqrt(F / room). Band steps only move
// once a target leaves a window around its cost, so a frame's size follows
// its targets weakly and in jumps, and can stay put for many small cuts; each
// later cut therefore closes the remaining excess at the rate the last cut
// achieved, doubles when the last cut changed nothing, and is never below
// 2^r / 256 on the r-th repetition. Never less than 1/256 (the loop ends),
// never more than a quarter.
int32_t next_cut(FrameState *fs, int32_t room, int32_t frame) {
    const int32_t excess = int_log2(room) - int_log2(frame);
    const int r = fs->settle_repeats < kCutDoublings ? fs->settle_repeats : kCutDoublings;
    int32_t p = 0;
    for (int gr = 0; gr < fs->granules; gr++)
        for (int ch = 0; ch < fs->channels; ch++) p += fs->part2_3_length[ch][gr];
    int32_t cut;
    if (fs->settle_repeats == 0 && fs->policy.first_cut_closes_overshoot && p - (room - frame) > p / 2) {
        // Budgets meant to fit the first time: an overshoot is a small miss
        // of the targets, closed at once by the bits it overshot.
        cut = int_log2(p) - int_log2(p - (room - frame) - kTailGuard);
    } else if (fs->settle_repeats == 0) {
        cut = -((int_log2(frame) - int_log2(room)) >> 1);
    } else {
        const int32_t gained = fs->settle_excess - excess;
        const int32_t most = 2 * fs->settle_cut;
        cut = most;
        if (gained > 0) {
            const int64_t c = (int64_t)excess * fs->settle_cut / gained;
            if (c < most) cut = (int32_t)c;
        }
    }
    const int32_t least = kLeastCut << r;
    if (cut < least) cut = least;
    if (cut > kMostCut) cut = kMostCut;
    fs->settle_excess = excess;
    fs->settle_cut = cut;
    if (fs->settle_repeats < 0x7fff) fs->settle_repeats++;
    return cut;
}

// Lowers the whole frame's budget by the next cut, for another coding.
void cut_budget(FrameState *fs, SpectralArea *sp, int32_t room, int32_t frame) {
    int32_t f = int_exp2(kLog2Q8 - next_cut(fs, room, frame));
    if (f > 255) f = 255;
    set_spread_bits(fs, scale_q8(spread_bits(fs), f));
    for (int gr = 0; gr < fs->granules; gr++)
        for (int ch = 0; ch < fs->channels; ch++) scale_granule_budget(fs, sp, ch, gr, f);
}

// Fixes the frame at `index`: its length, main_data_begin, the stuffing, and
// the reservoir left to the next frame.
void settle_at(FrameState *fs, int32_t index, int32_t need) {
    const int32_t frame = fs->frame_bits_by_index[index];
    const bool queued = fs->policy.queue_frames != 0;
    const int32_t ceiling = queued ? reservoir_ceiling(fs, frame) : fs->version_id == 3 ? kCeilingV1 : kCeilingV2;
    fs->settle_repeats = 0;
    fs->main_data_begin = fs->reservoir_bits >> 3;
    fs->frame_bits = frame;
    int32_t stuffing = 0;
    int32_t free_bits = frame - need;
    if (!queued && fs->side_info_bits > need) {
        // The previous reservoir holds more than this frame's main data: stuff
        // the rest of the previous frame's space so that this header follows
        // (the frame queue needs no such thing).
        stuffing = fs->side_info_bits - need;
        need = fs->side_info_bits;
        free_bits = frame - fs->side_info_bits;
    }
    if (free_bits > ceiling) {
        stuffing += free_bits - ceiling;
        need += free_bits - ceiling;
        free_bits = ceiling;
    }
    fs->reservoir_bits = free_bits;
    fs->stuffing_bits = stuffing;
    fs->spent_bits = free_bits + need;
    fs->bitrate_index = (int16_t)index;
    fs->frame_bitrate = fs->bitrate_table != nullptr ? fs->bitrate_table[index] : 0;
    fs->padding_bit = fs->padding_by_index[index];
}

}  // namespace

int32_t frame_settle(FrameState *fs, SpectralArea *sp) {
    int32_t need;
    const int32_t room = frame_room(fs, &need);
    const int32_t index = choose_index(fs, room);
    const int32_t frame = fs->frame_bits_by_index[index];
    if (room > frame) {
        cut_budget(fs, sp, room, frame);
        return 1;
    }
    settle_at(fs, index, need);
    for (int gr = 0; gr < fs->granules; gr++)
        for (int ch = 0; ch < fs->channels; ch++)
            granule_count1sign(reinterpret_cast<const uint16_t *>(sp->quant_mag[ch][gr]), sp->quant_sign[ch][gr],
                               fs->count1[ch][gr], fs->big_values[ch][gr]);
    return 0;
}

MP3_EXPORT void granule_count1sign(const uint16_t *q, int16_t *sign, int16_t count1, int16_t big_values) {
    int32_t from = 2 * big_values, to = from + 4 * count1;
    if (to > 576) to = 576;
    for (int32_t i = from; i < to; i++)
        if (q[i] == 0) sign[i] = 1;
}
