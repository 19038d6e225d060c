// A context prepared the way initialisation and the block-type decision leave
// it, for the band-energy, masking and allocation tests: 44.1 kHz band tables,
// MPEG-1 masking weights, layouts following the block types.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "state/context.h"

namespace psyfix {

inline const int16_t kLong441[22] = {4,  4,  4,  4,  4,  4,  6,  6,  8,  8,  10,
                                     12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158};
inline const int16_t kShort441[13] = {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56};
inline const int16_t kPsyLong1[22] = {16, 16, 16, 16, 16, 16, 16, 15, 15, 15, 15,
                                      15, 14, 14, 14, 13, 13, 12, 12, 11, 10, 8};
inline const int16_t kPsyShort1[13] = {16, 16, 16, 16, 15, 15, 15, 14, 14, 13, 12, 11, 8};

struct Ctx {
    std::unique_ptr<mp3_enc_context> owner{new mp3_enc_context()};  // zero-filled
    mp3_enc_context *c = owner.get();
    FrameState *fs = &c->fs;
    SpectralArea *sp = &c->sp;
    WorkState *work = &c->work;
};

// Sets the stream fields the stages read and the layout of every granule
// from fs->block_type (filled by the caller before, or all long).
inline void setup(Ctx &x, int channels, int granules, int ms_enabled = 1) {
    mp3_enc_context *c = x.c;
    c->sfb.sfb_width_long = kLong441;
    for (int k = 0; k < 39; k++) c->sfb.sfb_width_short[k] = kShort441[k / 3];
    c->sfb.psy_band_long = kPsyLong1;
    c->sfb.psy_band_short = kPsyShort1;
    FrameState *fs = x.fs;
    fs->sample_rate = 44100;
    fs->channels = (int16_t)channels;
    fs->granules = (int16_t)granules;
    fs->ms_enabled = (int16_t)ms_enabled;
    fs->short_line_limit = 192;
    fs->side_info_bits = channels == 2 ? 288 : 168;
    fs->nominal_bits = fs->target_bits = 3344;
    int agree = channels == 2;
    for (int ch = 0; ch < 2; ch++) {
        for (int gr = 0; gr < 2; gr++) {
            GranuleLayout &l = x.sp->layout[ch][gr];
            bool is_short = fs->block_type[ch][gr] == 2;
            l.width = is_short ? c->sfb.sfb_width_short : c->sfb.sfb_width_long;
            l.recip = is_short ? c->sfb.sfb_recip_short : c->sfb.sfb_recip_long;
            l.psy_band = is_short ? c->sfb.psy_band_short : c->sfb.psy_band_long;
            l.sfb_count = is_short ? 39 : 22;
            if (ch < channels && gr < granules) {
                if (is_short) agree = 0;
                if (channels == 2 && fs->block_type[0][gr] != fs->block_type[1][gr]) agree = 0;
            }
        }
    }
    fs->blocks_agree = (int16_t)agree;
}

// First line of long band b (44.1 kHz).
inline int long_start(int b) {
    int s = 0;
    for (int i = 0; i < b; i++) s += kLong441[i];
    return s;
}

// First line of short band b, window k, in the interleaved band order.
inline int short_start(int b, int k) {
    int s = 0;
    for (int i = 0; i < b; i++) s += 3 * kShort441[i];
    return s + k * kShort441[b];
}

// Deterministic pseudo-random numbers for test signals.
struct Lcg {
    uint32_t s;
    explicit Lcg(uint32_t seed) : s(seed) {}
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    int32_t range(int32_t lo, int32_t hi) { return lo + (int32_t)(next() % (uint32_t)(hi - lo + 1)); }
};

}  // namespace psyfix
