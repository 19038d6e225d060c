// The frame's energy scale, mid/side candidacy and the half-band energies the
// masking model works on.
//
// Energies are sums of squares of lines shifted right so that the frame's
// largest line keeps about 12 significant bits; each band yields two
// half-band energies per window. Long granules store band b's halves at
// [2b] and [2b + 1]; short granules store band b, window k at [6b + k] and
// [6b + 3 + k].
#include "fixed/arith.h"
#include "fixed/fixed.h"
#include "stereo/stereo.h"
#include "state/kernels.h"

namespace {

// Right shift that keeps the largest line of the frame near 12 bits.
int energy_line_shift(const SpectralArea *sp) {
    int s = sp->energy_shift - 12;
    return s > 0 ? s : 0;
}

void long_energy(const FrameState *fs, const GranuleLayout *lay, const int32_t *x,
                 int32_t *E, int shift) {
    int32_t budget = 3 * fs->short_line_limit;
    int b = 0;
    for (; b < 22; b++) {
        if (budget < 1) break;
        int h = lay->width[b] >> 1;
        E[2 * b] = line_energy(x, h, shift);
        E[2 * b + 1] = line_energy(x + h, h, shift);
        budget -= 2 * h;
        x += 2 * h;
    }
    for (; b < 22; b++) E[2 * b] = E[2 * b + 1] = 0;
}

// Short granule: half-band energies per window and the proposed subblock
// gains (one unit per factor 16 of energy by which a window is weaker than
// the strongest).
void short_energy(const FrameState *fs, const GranuleLayout *lay, const int32_t *x,
                  int32_t *E, int16_t *gain, int shift) {
    int32_t budget = fs->short_line_limit;
    int32_t total[3] = {0, 0, 0};
    for (int b = 0; b < 13; b++) {
        int w = lay->width[3 * b];
        int h = w >> 1;
        if (budget >= 0) {
            for (int k = 0; k < 3; k++) {
                const int32_t *win = x + k * w;
                // Line 0 of band 0 is the window's DC-like line; it is left out.
                int first = b == 0 ? 1 : 0;
                int32_t lo = line_energy(win + first, h - first, shift);
                int32_t hi = line_energy(win + h, h, shift);
                E[6 * b + k] = lo;
                E[6 * b + 3 + k] = hi;
                total[k] = wrap_add(total[k], wrap_add(lo, hi));
            }
            budget -= w;
        } else {
            for (int k = 0; k < 6; k++) E[6 * b + k] = 0;
        }
        x += 3 * w;
    }
    int32_t lg[3];
    int32_t lmax = 0;
    for (int k = 0; k < 3; k++) {
        // A wrapped total can only come from absurd input; treat it as full scale.
        lg[k] = int_log2(total[k] < 0 ? 0x7fffffff : total[k]);
        if (lg[k] > lmax) lmax = lg[k];
    }
    for (int k = 0; k < 3; k++) {
        int32_t g = (0x40000 - lg[k] + lmax) >> 20;
        gain[k] = (int16_t)(g < 7 ? g : 7);
    }
}

}  // namespace

// Sum of (x >> shift)^2 over n lines. The scale keeps a half band well inside
// 31 bits; the sum still wraps rather than overflowing on absurd input.
int32_t line_energy_scalar(const int32_t *x, int n, int shift) {
    int32_t e = 0;
    for (int i = 0; i < n; i++) {
        int32_t v = x[i] >> shift;
        e = wrap_add(e, wrap_mul(v, v));
    }
    return e;
}

int32_t line_energy(const int32_t *x, int n, int shift) {
    return kernels().line_energy(x, n, shift);
}

MP3_EXPORT int LR_energy(FrameState *fs, SpectralArea *sp) {
    int shift = energy_line_shift(sp);
    for (int ch = 0; ch < fs->channels; ch++) {
        for (int gr = 0; gr < fs->granules; gr++) {
            const GranuleLayout *lay = &sp->layout[ch][gr];
            if (fs->block_type[ch][gr] != 2)
                long_energy(fs, lay, sp->spectrum[ch][gr], sp->sfb_energy[ch][gr], shift);
            else
                short_energy(fs, lay, sp->spectrum[ch][gr], sp->sfb_energy[ch][gr],
                             fs->subblock_gain[ch][gr], shift);
        }
    }
    return 0;
}

// Only called when both channels share one long block type in every granule.
// The stored energies stay left/right; the mid/side spectrum and the per-band
// mid and side peaks are prepared for the mid/side decision.
MP3_EXPORT int MS_energy(FrameState *fs, SpectralArea *sp) {
    int shift = energy_line_shift(sp);
    const auto bands = kernels().ms_bands;
    for (int gr = 0; gr < fs->granules; gr++) {
        const GranuleLayout *lay = &sp->layout[0][gr];
        const int32_t *left = sp->spectrum[0][gr];
        const int32_t *right = sp->spectrum[1][gr];
        int32_t *mid = sp->ms_spectrum[0][gr];
        int32_t *side = sp->ms_spectrum[1][gr];
        int32_t *El = sp->sfb_energy[0][gr];
        int32_t *Er = sp->sfb_energy[1][gr];
        int32_t budget = 3 * fs->short_line_limit;
        int nb = lay->sfb_count;
        // Half-band entries: long [2b + half]; short, band j = 3k + window
        // w: [6k + w + 3 * half].
        const bool is_short = nb == 39;
        auto half_at = [&](int j, int half) { return is_short ? 6 * (j / 3) + j % 3 + 3 * half : 2 * j + half; };
        // The bands that start within the budget, in one call.
        int coded = 0;
        for (int32_t rest = budget; coded < nb && rest >= 1; coded++) rest -= 2 * (lay->width[coded] >> 1);
        int32_t energy[39][4], peak[39][2];
        bands(left, right, mid, side, lay->width, coded, shift, energy, peak);
        int b = 0;
        for (; b < coded; b++) {
            El[half_at(b, 0)] = energy[b][0];
            El[half_at(b, 1)] = energy[b][1];
            Er[half_at(b, 0)] = energy[b][2];
            Er[half_at(b, 1)] = energy[b][3];
            sp->ms_band_peak[0][gr][b] = peak[b][0];
            sp->ms_band_peak[1][gr][b] = peak[b][1];
        }
        for (; b < nb; b++) {
            El[half_at(b, 0)] = El[half_at(b, 1)] = 0;
            Er[half_at(b, 0)] = Er[half_at(b, 1)] = 0;
            sp->ms_band_peak[0][gr][b] = 0;
            sp->ms_band_peak[1][gr][b] = 0;
        }
    }
    return 0;
}

MP3_EXPORT int spec_scale(FrameState *fs, SpectralArea *sp) {
    int32_t peak = 0;
    for (int gr = 0; gr < fs->granules; gr++) {
        for (int ch = 0; ch < fs->channels; ch++) {
            int32_t lg = int_log2(fs->granule_peak[ch][1 + gr]);
            fs->granule_peak[ch][1 + gr] = lg;
            if (lg > peak) peak = lg;
        }
    }
    int16_t shift = (int16_t)((peak + 0x7FFFF) >> 18);
    // The stored masking thresholds refer to the old scale once it grows.
    if (shift > sp->energy_shift) {
        fs->kind_unchanged[0][0] = 0;
        fs->kind_unchanged[1][0] = 0;
    }
    sp->energy_shift = shift;

    if (fs->blocks_agree != 0 && fs->ms_enabled != 0) {
        fs->ms_candidate = 1;
    } else {
        fs->ms_candidate = 0;
        fs->ms_on = 0;
    }
    for (int ch = 0; ch < 2; ch++)
        for (int gr = 0; gr < 2; gr++)
            for (int k = 0; k < 3; k++) fs->subblock_gain[ch][gr][k] = 0;

    if (fs->ms_candidate == 1)
        MS_energy(fs, sp);
    else
        LR_energy(fs, sp);
    return 0;
}
