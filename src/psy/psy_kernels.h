// The masking model's per-half-band pass, one kernel entry: levels, lower
// envelope, smoothed thresholds and demands of n half-bands (E read at every
// stride-th entry; w->L, w->N and w->c written, M updated). Returns the
// energy sum (wrapping) and the summed demand.
#pragma once

#include <cstdint>

#include "state/context.h"

// Range below the loudest half-band that counts as audible where the policy
// drops masked bands: log2_q18 of an energy ratio, 3 dB per unit.
constexpr int32_t kAudibleRange = 30 << 18;  // 90 dB

struct MaskingSums {
    int32_t energy;
    int32_t pe;
};

MaskingSums masking_levels_scalar(const int32_t *E, int32_t stride, int32_t n, PsyWork *w, int32_t *M,
                                  const int16_t *P);
// AVX2: eight half-bands a step, the ends and the last part group scalar.
MaskingSums masking_levels_avx2(const int32_t *E, int32_t stride, int32_t n, PsyWork *w, int32_t *M,
                                const int16_t *P);
