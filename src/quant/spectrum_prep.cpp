// Spectrum preparation: signs split off, band maxima and reference bands,
// magnitudes turned into Q8 |x|^(3/4).
#include <cstring>

#include "fixed/arith.h"
#include "quant/quant.h"
#include "quant/quant_simd.h"
#include "state/kernels.h"

// Splits the signs of one block of w lines (w even) and returns the index of
// its first largest magnitude; *max receives that magnitude.
int32_t scan_block_scalar(int32_t *x, int16_t *sign, int32_t w, int32_t shift, int32_t *max) {
    int32_t m = -255, pos = 0;
    for (int32_t i = 0; i < w; i += 2) {
        // Lines are handled in pairs, hence the even w; an odd one would touch a line of the next
        // block. The shift comes before the magnitude is taken, so the stored values and the
        // maximum are both scaled.
        int32_t a = shl32(x[i], shift), b = shl32(x[i + 1], shift);
        if (a < 0) { a = wrap_abs(a); sign[i] = 0; } else { sign[i] = 2; }
        if (b < 0) { b = wrap_abs(b); sign[i + 1] = 0; } else { sign[i + 1] = 2; }
        x[i] = a;
        x[i + 1] = b;
        // Strictly larger, so the earliest of equal magnitudes keeps its place.
        if (a > m) { m = a; pos = i; }
        if (b > m) { m = b; pos = i + 1; }
    }
    *max = m;
    return pos;
}

void scan_bands_scalar(int32_t *x, int16_t *sign, const int16_t *widths, int32_t nb, int16_t *mli, int32_t *max) {
    int32_t first = 0;
    for (int32_t b = 0; b < nb; b++) {
        mli[b] = (int16_t)scan_block_scalar(x + first, sign + first, widths[b], 0, &max[b]);
        first += widths[b];
    }
}

MP3_EXPORT int spec_idx_L(const int16_t *widths, int32_t budget, SpecScanRecord *rec) {
    const int32_t *energy = rec->energy;
    int16_t *mli = rec->max_line_index;
    // The bands that start within the budget, scanned in one call.
    int32_t nb = 0;
    for (int32_t left = budget; nb < 22 && left > 0; nb++) left -= widths[nb];
    int32_t max[22];
    kernels().scan_bands(rec->spectrum, rec->sign, widths, nb, mli, max);
    for (int32_t b = nb; b < 22; b++) mli[b] = 0;
    int32_t peak = -255, best_energy = -255, first = 0;
    // With nothing scanned (no bandwidth) band 0 at line 0 stands in: the
    // spectrum is all zero then.
    rec->peak_band = rec->peak_band_start = rec->ref_band = rec->ref_band_start = 0;
    for (int32_t b = 0; b < nb; b++) {
        const int32_t w = widths[b], m = max[b];
        if (m > peak) {
            peak = m;
            rec->peak_band = b;
            rec->peak_band_start = first;
        }
        if (b <= 20 && energy[b] > best_energy) {
            best_energy = energy[b];
            rec->ref_band = b;
            rec->ref_band_start = first;
        }
        first += w;
    }
    return 0;
}

MP3_EXPORT int spec_idx_S(const int16_t *widths, int32_t budget, SpecScanRecord *rec, const int32_t *shifts) {
    // The band scan, taken once rather than looked up per band.
    const auto scan_block = kernels().scan_block;
    int32_t *x = rec->spectrum;
    int16_t *sign = rec->sign;
    const int32_t *energy = rec->energy;
    int16_t *mli = rec->max_line_index;
    int32_t peak = -255, best_energy = -255, first = 0;
    rec->peak_band = rec->peak_band_start = rec->ref_band = rec->ref_band_start = 0;
    for (int32_t j = 0; j < 39; j += 3) {
        if (budget <= 0) {
            for (int32_t k = j; k < 39; k++) mli[k] = 0;
            break;
        }
        int32_t w = widths[j];
        for (int32_t k = 0; k < 3; k++) {
            int32_t m;
            mli[j + k] = (int16_t)scan_block(x + first, sign + first, w, shifts[k], &m);
            if (m > peak) {
                peak = m;
                rec->peak_band = j + k;
                rec->peak_band_start = first;
            }
            if (j + k <= 35 && energy[j + k] > best_energy) {
                best_energy = energy[j + k];
                rec->ref_band = j + k;
                rec->ref_band_start = first;
            }
            first += w;
        }
        budget -= 3 * w;
    }
    return 0;
}

// Has to run before spec_pow34, which overwrites the magnitudes this leaves in the spectrum.
MP3_EXPORT int spec_idx(FrameState *fs, SpectralArea *sp) {
    const int32_t budget = 3 * fs->short_line_limit;
    for (int gr = 0; gr < fs->granules; gr++) {
        for (int ch = 0; ch < fs->channels; ch++) {
            SpecScanRecord rec;
            rec.spectrum = sp->spectrum[ch][gr];
            rec.sign = sp->quant_sign[ch][gr];
            rec.energy = sp->sfb_energy[ch][gr];
            rec.max_line_index = sp->max_line_index[ch][gr];
            if (fs->block_type[ch][gr] == 2) {
                int32_t shifts[3];
                // One step of subblock_gain is a factor of 4 in amplitude, hence two bits: a gain
                // of 3 shifts its window left by 6.
                for (int k = 0; k < 3; k++) shifts[k] = 2 * fs->subblock_gain[ch][gr][k];
                spec_idx_S(sp->layout[ch][gr].width, budget, &rec, shifts);
            } else {
                spec_idx_L(sp->layout[ch][gr].width, budget, &rec);
            }
            sp->peak_band[ch][gr] = (int16_t)rec.peak_band;
            sp->peak_band_start[ch][gr] = (int16_t)rec.peak_band_start;
            sp->ref_band[ch][gr] = (int16_t)rec.ref_band;
            sp->ref_band_start[ch][gr] = (int16_t)rec.ref_band_start;
        }
    }
    return 0;
}

MP3_EXPORT void int_vector_q34(int32_t *data, int32_t n) {
    kernels().pow34(data, n);
}

MP3_EXPORT int spec_pow34(FrameState *fs, SpectralArea *sp) {
    for (int gr = 0; gr < fs->granules; gr++) {
        for (int ch = 0; ch < fs->channels; ch++) {
            // Long blocks are converted only up to the bandwidth limit, and lines beyond it keep
            // their values; short blocks are converted in full.
            int32_t n = fs->block_type[ch][gr] == 2 ? 576 : 3 * fs->short_line_limit;
            int_vector_q34(sp->spectrum[ch][gr], n);
        }
    }
    return 0;
}
