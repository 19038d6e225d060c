// Window switching. The detector judges, per detector band, how far the
// course of bit lengths over the 24 time slots that the short windows of a
// granule cover departs from a straight line; the attack history of three
// granules maps to the block type.
#include "psy/block_type.h"

#include "fixed/arith.h"
#include "fixed/fixed.h"
#include "state/kernels.h"

namespace {

constexpr const DetectorBand *kBands = kDetectorBands;

inline int32_t bits(int32_t v) {
    return (int32_t)fast_log2(v);
}

// Score of one band from its 24 bit lengths: residual of the straight-line
// fit through the eight group sums, weighted by the band's largest length.
// The group sums also go into lev when given.
inline int32_t band_score(const int32_t *b, int32_t *lev = nullptr) {
    int32_t G[8];
    int32_t mx = 0;
    for (int k = 0; k < 8; ++k) {
        G[k] = b[3 * k] + b[3 * k + 1] + b[3 * k + 2];
        for (int i = 0; i < 3; ++i)
            if (b[3 * k + i] > mx) mx = b[3 * k + i];
    }
    if (lev != nullptr)
        for (int k = 0; k < 8; ++k) lev[k] += G[k];
    return wrap_mul(lookline_24(G), mx);
}

}  // namespace

int32_t lookline_24(const int32_t *g) {
    int32_t S = 0, W = 0;
    for (int i = 0; i < 8; ++i) {
        S = wrap_add(S, g[i]);
        W = wrap_add(W, wrap_mul(i + 1, g[i]));
    }
    int32_t d[8];
    for (int i = 0; i < 8; ++i) d[i] = wrap_sub(S, wrap_mul(8, g[i]));
    const int32_t k = wrap_sub(wrap_mul(W, 6242) >> 15, wrap_mul(S, 28087) >> 15);
    int32_t R = 0, Q = 0;
    for (int i = 0; i < 8; ++i) {
        R = wrap_add(R, wrap_mul(8 * i - 36, d[i]));
        Q = wrap_add(Q, wrap_mul(d[i], d[i]));
    }
    const int32_t a = wrap_add(wrap_mul(k, 336), wrap_mul(2, R));
    return wrap_add(wrap_mul(a, k), wrap_mul(8, Q)) >> 9;
}

int32_t detector_offset(int32_t S, int32_t *L) {
    // S / 64 * 910 leaves 31 bits once |S| passes about 2^27 (a loud low tone
    // does), so the product takes 64 bits; m, a ninth of S, fits 32 again.
    const int32_t m = (int32_t)(((int64_t)(S >> 6) * 910) >> 7);
    *L = bits(wrap_abs(m));
    if (*L < 10) *L = 10;
    return m;
}

int32_t detector_bit_lengths_scalar(const int32_t *older, const int32_t *newer, int32_t (*b)[24]) {
    const int32_t *row[24];
    for (int t = 0; t < 12; ++t) {
        row[t] = older + 32 * t;
        row[12 + t] = newer + 32 * t;
    }

    // Subband 0 loses an offset of about a ninth of its sum, so that a
    // steady low-frequency level does not mask the course of the band.
    int32_t S = 0;
    for (int t = 0; t < 24; ++t) S = wrap_add(S, row[t][0]);
    int32_t L;
    const int32_t m = detector_offset(S, &L);

    for (int t = 0; t < 24; ++t) b[0][t] = bits(wrap_abs(wrap_sub(row[t][0], m)));
    for (int k = 0; k < 10; ++k) {
        const DetectorBand &band = kBands[k];
        for (int t = 0; t < 24; ++t) {
            int32_t sum = 0;
            for (int i = 0; i < band.count; ++i) sum = wrap_add(sum, wrap_abs(row[t][band.first + i]));
            b[1 + k][t] = bits(wrap_mul(sum, band.mul) >> band.shift);
        }
    }
    return L;
}

int32_t detector_score_scalar(const int32_t (*b)[24], int32_t *lev) {
    int32_t score = band_score(b[0]);
    for (int k = 1; k <= 10; ++k) score = wrap_add(score, band_score(b[k], lev));
    return score;
}

int32_t detector_bit_lengths(const int32_t *older, const int32_t *newer, int32_t (*b)[24]) {
    return kernels().detector_bit_lengths(older, newer, b);
}

namespace {

// Largest step up of the level course: over the eight groups of three time
// slots, how far a group's summed bit lengths rise above every group before it.
int32_t level_rise(const int32_t *lev) {
    int32_t top = lev[0], rise = 0;
    for (int k = 1; k < 8; ++k) {
        if (lev[k] - top > rise) rise = lev[k] - top;
        if (lev[k] > top) top = lev[k];
    }
    return rise;
}

// The detector: 0 no attack, 1 an attack, 2 one whose level rises by twice
// min_rise or more. When min_rise > 0, an attack only where the level of
// bands 1..10 steps up by at least min_rise summed bit lengths: the beating
// of steady partials bends a band's course as much as an onset does, but
// never lifts the level above what came before.
int detect_attack(const int32_t *older, const int32_t *newer, int32_t min_rise) {
    int32_t b[11][24];
    const int32_t L = detector_bit_lengths(older, newer, b);
    const int32_t U = 24 * L;
    // lev: the level course of bands 1..10, summed bit lengths per group of
    // three slots.
    int32_t lev[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const int32_t score = kernels().detector_score(b, lev);
    int32_t total_bits = 0;
    for (int k = 0; k < 8; ++k) total_bits += lev[k];

    const int32_t s = score >> 8;
    if (s < 31) return 0;
    const int32_t P = wrap_mul(s, total_bits);
    const int32_t T = U <= 399 ? 7200 * L : (U - 100) * U;
    if (P <= T) return 0;
    if (min_rise <= 0) return 1;
    const int32_t rise = level_rise(lev);
    return rise >= 2 * min_rise ? 2 : rise >= min_rise ? 1 : 0;
}

}  // namespace

int block_detect_sub_signal(const int32_t *older, const int32_t *newer) {
    return detect_attack(older, newer, 0);
}

namespace {

// Pushes one granule's attack decision into the channel's history; the last
// three decisions give the block type of the granule before, so that start
// and stop windows frame every short block.
int32_t push_attack(uint32_t &history, uint32_t attack) {
    history = 2 * history + attack;
    return block_mapping[history & 7];
}

}  // namespace

int block_type_detect(FilterbankState *fb, int32_t (*block_type)[2], int channels, int granules) {
    if (granules != 1 && granules != 2) return 0;
    for (int c = 0; c < channels; ++c) {
        // The granules of the frame and the one after them (the look-ahead),
        // each with the granule before it: slots behind ring_index.
        const int r = fb->ring_index[c];
        for (int g = 0; g < granules; ++g) {
            const int older = (r + 3 - granules + g) & 3, newer = (r + 4 - granules + g) & 3;
            // The window right after a strong attack (a rise of twice the
            // least) needs no rise of its own: the attack's energy still
            // spreads through it. Result 2 marks a strong attack, 1 any other.
            const int d = detect_attack(&fb->subband_ring[c][older][6][0], &fb->subband_ring[c][newer][0][0],
                                        fb->attack_strong[c] ? 0 : fb->attack_min_rise);
            fb->attack_strong[c] = d == 2;
            block_type[c][g] = push_attack(fb->attack_history[c], d != 0 ? 1u : 0u);
        }
    }
    return 0;
}

void block_type_force(FilterbankState *fb, int32_t (*block_type)[2], int channels, int granules,
                      const int16_t (*attack)[2]) {
    for (int c = 0; c < channels; ++c)
        for (int g = 0; g < granules && g < 2; ++g)
            block_type[c][g] = push_attack(fb->attack_history[c], attack[c][g] != 0 ? 1u : 0u);
}

void block_switch(FrameState *fs, SpectralArea *sp, mp3_enc_context *ctx) {
    const int channels = fs->channels, granules = fs->granules;
    const SfbTables &t = ctx->sfb;
    for (int gr = 0; gr < granules; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            const int32_t bt = fs->block_type[ch][gr];
            fs->window_switching_flag[ch][gr] = bt != 0;
            fs->mixed_block_flag[ch][gr] = 0;
            fs->kind_unchanged[ch][gr] = 0;
            GranuleLayout &lay = sp->layout[ch][gr];
            int16_t count;
            if (bt == 2) {
                lay.width = t.sfb_width_short;
                lay.recip = t.sfb_recip_short;
                lay.psy_band = t.psy_band_short;
                count = 39;
            } else {
                lay.width = t.sfb_width_long;
                lay.recip = t.sfb_recip_long;
                lay.psy_band = t.psy_band_long;
                count = 22;
            }
            const int16_t held = sp->layout[ch][gr == 0 ? granules - 1 : 0].sfb_count;
            if (count == held) fs->kind_unchanged[ch][gr] = 1;
            lay.sfb_count = count;
        }

    int16_t agree = channels == 2;
    for (int gr = 0; gr < granules; ++gr) {
        if (agree && fs->block_type[0][gr] != fs->block_type[1][gr]) agree = 0;
        // The policy may code short granules in mid/side too (both channels short).
        for (int ch = 0; ch < channels; ++ch)
            if (fs->block_type[ch][gr] == 2 && !fs->policy.ms_short_blocks) agree = 0;
    }
    fs->blocks_agree = agree;
}
