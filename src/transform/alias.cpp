// Alias reduction of long granules, reordering of short granules into band
// order, band limiting and the granule peaks, in one pass over the lines.
#include <cstring>

#include "fixed/arith.h"
#include "transform/transform.h"
#include "state/kernels.h"

namespace {

// Works on the 576 lines of a granule in one of two ways. Long granules are changed in place: a
// butterfly pass across each 18-line boundary, then clearing above the limit, with an AVX2 form
// chosen at run time where the CPU has it. Short granules are instead copied out of a separate
// scratch area, band by band. pos_alias picks the way per granule and stores the peaks. The
// bandwidth L counts lines of one short window, so a long granule keeps 3 * L lines: L = 100 keeps
// 300.
inline int32_t line_limit(int L) {
    return L <= 0 ? 0 : (L >= 192 ? 576 : 3 * L);
}

// wrap_abs leaves INT32_MIN negative, so that value never raises the peak.
inline int32_t max_abs(int32_t peak, int32_t v) {
    const int32_t a = wrap_abs(v);
    return a > peak ? a : peak;
}

// The eight butterflies across the boundary at line b = 18k; both outputs of
// a pair come from the pair's values before the butterfly.
inline void butterflies(int32_t *x, int b) {
    {
        const int32_t lo = x[b - 1], hi = x[b];
        x[b - 1] = wrap_add(wrap_add(wrap_sub(lo, hi), mul_q16(lo, cs[0])), mul_q16(hi, ca[0]));
        x[b] = wrap_sub(wrap_add(wrap_add(hi, lo), mul_q16(hi, cs[0])), mul_q16(lo, ca[0]));
    }
#define MP3_ALIAS_PAIR(j)                                                             \
    {                                                                                 \
        const int32_t lo = x[b - 1 - j], hi = x[b + j];                               \
        x[b - 1 - j] = wrap_add(wrap_add(lo, mul_q16(lo, cs[j])), mul_q16(hi, ca[j])); \
        x[b + j] = wrap_sub(wrap_add(hi, mul_q16(hi, cs[j])), mul_q16(lo, ca[j]));     \
    }
    MP3_ALIAS_PAIR(1)
    MP3_ALIAS_PAIR(2)
    MP3_ALIAS_PAIR(3)
    MP3_ALIAS_PAIR(4)
    MP3_ALIAS_PAIR(5)
    MP3_ALIAS_PAIR(6)
#undef MP3_ALIAS_PAIR
    {
        const int32_t lo = x[b - 8], hi = x[b + 7];
        x[b - 8] = wrap_add(lo, mul_q16(hi, ca[7]));
        x[b + 7] = wrap_sub(hi, mul_q16(lo, ca[7]));
    }
}

// Lines [s, e): those at or above lim are cleared, the others enter the peak.
template <bool kPeak>
inline int32_t limit_lines(int32_t *x, int s, int e, int lim, int32_t peak) {
    const int keep = lim < s ? s : (lim < e ? lim : e);
    if (kPeak)
        for (int i = s; i < keep; ++i) peak = max_abs(peak, x[i]);
    if (keep < e) std::memset(x + keep, 0, sizeof(int32_t) * (e - keep));
    return peak;
}

template <bool kPeak>
int32_t alias_pass(int32_t *x, int L) {
    const int lim = line_limit(L);
    int32_t peak = limit_lines<kPeak>(x, 0, 9, lim, 0);
    for (int k = 1; k <= 31; ++k) {
        const int s = 18 * k - 9;
        if (s >= lim) {
            // Everything from here on lies above the bandwidth.
            std::memset(x + s, 0, sizeof(int32_t) * (576 - s));
            return peak;
        }
        // Must run before the clearing, because lines above the limit still feed their mirror
        // lines below it.
        butterflies(x, 18 * k);
        peak = limit_lines<kPeak>(x, s, s + 18, lim, peak);
    }
    return limit_lines<kPeak>(x, 567, 576, lim, peak);
}

}  // namespace

int32_t alias_reduce_scalar(int32_t *lines, int L, bool peak) {
    return peak ? alias_pass<true>(lines, L) : alias_pass<false>(lines, L);
}

namespace {

inline int32_t alias_reduce(int32_t *lines, int L, bool peak) {
    return kernels().alias_reduce(lines, L, peak);
}

}  // namespace

int32_t long_pos_alias(int32_t *lines, int L) {
    return alias_reduce(lines, L, true);
}

int32_t real_pos_alias(int32_t *lines, int L) {
    alias_reduce(lines, L, false);
    return 0;
}

int32_t pos_reform(int32_t *out, const int32_t *scratch, const int16_t *widths, int L) {
    const int lim = L <= 0 ? 0 : (L >= 192 ? 192 : L);
    int32_t peak = 0;
    int o = 0, j0 = 0;
    for (int b = 0; b < 13 && j0 < 192; ++b) {
        int W = widths[3 * b];
        // Keeps src[j] inside its 192-line window and out within 576 lines, whatever the widths
        // add up to.
        if (W > 192 - j0) W = 192 - j0;
        if (W < 0) W = 0;
        for (int w = 0; w < 3; ++w) {
            const int32_t *src = scratch + 192 * w;
            for (int i = 0; i < W; ++i) {
                const int j = j0 + i;
                const int32_t v = j < lim ? src[j] : 0;
                out[o++] = v;
                peak = max_abs(peak, v);
            }
        }
        j0 += W;
    }
    if (o < 576) std::memset(out + o, 0, sizeof(int32_t) * (576 - o));
    return peak;
}

int pos_alias(SpectralArea *sp, const int32_t (*block_type)[2], const GranuleLayout (*layout)[2],
              int32_t (*granule_peak)[3], int short_line_limit, int channels, int granules) {
    for (int c = 0; c < channels; ++c) {
        // Carries the previous call's last granule into slot 0 before the loop overwrites it, so
        // the caller must keep the array between calls.
        granule_peak[c][0] = granule_peak[c][granules];
        for (int g = 0; g < granules; ++g) {
            int32_t peak;
            if (block_type[c][g] == 2)
                peak = pos_reform(sp->spectrum[c][g], sp->short_scratch[c][g], layout[c][g].width,
                                  short_line_limit);
            else
                peak = long_pos_alias(sp->spectrum[c][g], short_line_limit);
            granule_peak[c][1 + g] = peak;
        }
    }
    return 0;
}
