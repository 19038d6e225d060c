// The threshold in quiet: content below it is not heard however little else
// sounds, so a band's demand counts only its level above that threshold.
// The masking model's thresholds follow the signal down to any level; for a
// quiet passage or the top octave of soft music they lie far below what
// can be heard, and the demand they give would be spent on inaudible detail.
#include "fixed/fixed.h"
#include "psy/psy.h"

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

void hearing_floor(const GranuleLayout *lay, const int32_t *E, int32_t sample_rate, int32_t quiet, int32_t *T) {
    int pos = 0;
    for (int b = 0; b < 22; b++) {
        const int h = lay->width[b] >> 1;
        int32_t d = 0;
        for (int k = 0; k < 2; k++) {
            const int32_t e = E[2 * b + k];
            // Levels and thresholds lie within +-2^25 (log2_q18) and the
            // weight is at most 16 (Q4): the product fits.
            const int32_t over = e > 0 ? int_log2(e) - quiet - lowest_threshold(pos, pos + h, sample_rate) : 0;
            if (over > 0) d += (over * lay->psy_band[b]) >> 4;
            pos += h;
        }
        if (d < T[b]) T[b] = d;
    }
}
