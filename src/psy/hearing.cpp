// The threshold in quiet: content below it is not heard however little else
// sounds, so a band's demand counts only its level above that threshold.
// The masking model's thresholds follow the signal down to any level; for a
// quiet passage or the top octave of soft music they lie far below what
// can be heard, and the demand they give would be spent on inaudible detail.
#include "fixed/fixed.h"
#include "psy/psy.h"
#include "state/export.h"

namespace {

constexpr int kStepHz = 125;

// Lowest threshold over the frequencies of lines [a, b) of a long granule
// (1152 lines per sampling frequency): the band is heard where any of its
// lines is. Line positions are below 576 and the rate below 2^17, so the
// products fit.
int32_t lowest_threshold(int a, int b, int32_t sample_rate) {
    int k = a * sample_rate / (1152 * kStepHz);
    int last = b * sample_rate / (1152 * kStepHz);
    if (last > kHearingSteps - 1) last = kHearingSteps - 1;
    if (k > last) k = last;
    int32_t t = hearing_threshold[k];
    for (k++; k <= last; k++)
        if (hearing_threshold[k] < t) t = hearing_threshold[k];
    // A half band narrower than the critical band is heard with its
    // neighbours: the noise the ear sums is that many times its own.
    const int32_t wide = critical_width[(a + b) / 2 * sample_rate / (2 * 1152 * kStepHz) < kHearingSteps - 1
                                            ? (a + b) / 2 * sample_rate / (2 * 1152 * kStepHz) : kHearingSteps - 1];
    const int32_t own = int_log2((b - a) * sample_rate / 1152 > 0 ? (b - a) * sample_rate / 1152 : 1);
    return wide > own ? t - (wide - own) : t;
}

}  // namespace

namespace {

// The lowest thresholds of a layout's 44 half-bands depend on the widths and
// the rate alone: worked out once per layout and rate and kept per thread.
struct HalfBandThresholds {
    int32_t rate = -1;
    int16_t width[22] = {};
    int32_t lowest[44] = {};
};

const int32_t *half_band_thresholds(const int16_t *width, int32_t sample_rate) {
    static MP3_THREAD_LOCAL HalfBandThresholds cache;
    bool same = cache.rate == sample_rate;
    for (int b = 0; b < 22 && same; b++) same = cache.width[b] == width[b];
    if (!same) {
        cache.rate = sample_rate;
        int pos = 0;
        for (int b = 0; b < 22; b++) {
            cache.width[b] = width[b];
            const int h = width[b] >> 1;
            for (int k = 0; k < 2; k++, pos += h) cache.lowest[2 * b + k] = lowest_threshold(pos, pos + h, sample_rate);
        }
    }
    return cache.lowest;
}

}  // namespace

void hearing_floor(const GranuleLayout *lay, const int32_t *E, int32_t sample_rate, int32_t quiet, int32_t *T) {
    const int32_t *lowest = half_band_thresholds(lay->width, sample_rate);
    for (int b = 0; b < 22; b++) {
        int32_t d = 0;
        for (int k = 0; k < 2; k++) {
            const int32_t e = E[2 * b + k];
            // Levels and thresholds lie within +-2^25 (log2_q18) and the
            // weight is at most 16 (Q4): the product fits.
            const int32_t over = e > 0 ? int_log2(e) - quiet - lowest[2 * b + k] : 0;
            if (over > 0) d += (over * lay->psy_band[b]) >> 4;
        }
        if (d < T[b]) T[b] = d;
    }
}
