// Quality VBR's levels as noise allowed above the masking thresholds: each
// level raises every band's threshold by the same factor, so that a band
// whose level stands far above its threshold (a tone) keeps most of its
// demand while one standing just above it (noise, masked by itself) gives
// up the larger share. Scaling every demand alike instead takes the most
// bits per line from the tonal bands, whose noise then rises the most.
#include "psy/psy.h"

void level_margin(const GranuleLayout *lay, int32_t margin, int32_t *T) {
    for (int b = 0; b < lay->sfb_count; b++) {
        if (T[b] <= 0) continue;
        // A band value sums two half bands, each weighted by at most 16
        // (Q4); margins stay below 2^24, so the product fits.
        int32_t t = T[b] - ((2 * margin * lay->psy_band[b < 22 ? b : 21]) >> 4);
        // What is left keeps the band coded at a quarter of its demand.
        if (t < T[b] / 4) t = T[b] / 4;
        T[b] = t;
    }
}
