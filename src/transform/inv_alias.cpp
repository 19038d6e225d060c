// Inverse of the analysis transform's last stage: alias restoration of long
// granules and the return of short granules to window order.
#include <cstring>

#include "fixed/arith.h"
#include "transform/transform.h"

namespace {

// Transposed butterflies across the boundary at line b = 18k.
inline void inv_butterflies(int32_t *x, int b) {
    {
        // cs[j] holds the own-side weight minus one and ca[0] the cross weight plus one, so the
        // bare lo and hi terms make up the difference: with q = ca[0] / 65536, hi enters the lower
        // line as hi * (1 - q).
        const int32_t lo = x[b - 1], hi = x[b];
        x[b - 1] = wrap_sub(wrap_add(wrap_add(lo, hi), mul_q16(lo, cs[0])), mul_q16(hi, ca[0]));
        x[b] = wrap_add(wrap_add(wrap_sub(hi, lo), mul_q16(hi, cs[0])), mul_q16(lo, ca[0]));
    }
#define MP3_INV_ALIAS_PAIR(j)                                                          \
    {                                                                                  \
        const int32_t lo = x[b - 1 - j], hi = x[b + j];                                \
        x[b - 1 - j] = wrap_sub(wrap_add(lo, mul_q16(lo, cs[j])), mul_q16(hi, ca[j])); \
        x[b + j] = wrap_add(wrap_add(hi, mul_q16(hi, cs[j])), mul_q16(lo, ca[j]));      \
    }
    MP3_INV_ALIAS_PAIR(1)
    MP3_INV_ALIAS_PAIR(2)
    MP3_INV_ALIAS_PAIR(3)
    MP3_INV_ALIAS_PAIR(4)
    MP3_INV_ALIAS_PAIR(5)
    MP3_INV_ALIAS_PAIR(6)
#undef MP3_INV_ALIAS_PAIR
    {
        // The outermost pair takes its own-side weight as exactly 1, so cs[7] is not used here.
        const int32_t lo = x[b - 8], hi = x[b + 7];
        x[b - 8] = wrap_sub(lo, mul_q16(hi, ca[7]));
        x[b + 7] = wrap_add(hi, mul_q16(lo, ca[7]));
    }
}

inline void clear_from(int32_t *x, int s, int e, int lim) {
    // Clamping lim into [s, e] makes a limit at or below s clear the whole range and one at or
    // above e clear nothing.
    const int keep = lim < s ? s : (lim < e ? lim : e);
    if (keep < e) std::memset(x + keep, 0, sizeof(int32_t) * (e - keep));
}

}  // namespace

int long_inv_alias(int32_t *lines, int L) {
    const int lim = L <= 0 ? 0 : (L >= 192 ? 576 : 3 * L);
    clear_from(lines, 0, 9, lim);
    for (int k = 1; k <= 31; ++k) {
        const int s = 18 * k - 9;
        if (s >= lim) {
            std::memset(lines + s, 0, sizeof(int32_t) * (576 - s));
            return 0;
        }
        // The butterflies come before the clearing because lines below lim still need their
        // partners above it. With L = 10, lim is 30: boundary 36 is restored in full, then 30..44
        // are zeroed, and the next pass zeroes 45..575.
        inv_butterflies(lines, 18 * k);
        clear_from(lines, s, s + 18, lim);
    }
    clear_from(lines, 567, 576, lim);
    return 0;
}

int inv_reform(const int32_t *lines, int32_t *out, const int16_t *widths, int L) {
    const int lim = L <= 0 ? 0 : (L >= 192 ? 192 : L);
    std::memset(out, 0, sizeof(int32_t) * 576);
    int o = 0, j0 = 0;
    for (int b = 0; b < 13 && j0 < 192; ++b) {
        int W = widths[3 * b];
        if (W > 192 - j0) W = 192 - j0;
        if (W < 0) W = 0;
        for (int w = 0; w < 3; ++w) {
            int32_t *dst = out + 192 * w;
            for (int i = 0; i < W; ++i, ++o) {
                const int j = j0 + i;
                // o advances even past lim, keeping later reads aligned with their bands; skipped
                // lines stay zero from the memset.
                if (j < lim) dst[j] = lines[o];
            }
        }
        j0 += W;
    }
    return 0;
}

int inv_alias(SpectralArea *sp, const int32_t (*block_type)[2], const GranuleLayout (*layout)[2],
              int short_line_limit, int channels, int granules) {
    for (int c = 0; c < channels; ++c)
        for (int g = 0; g < granules; ++g) {
            // Short granules land in short_scratch, where inv_mdct reads them; the others are
            // restored in place.
            if (block_type[c][g] == 2)
                inv_reform(sp->spectrum[c][g], sp->short_scratch[c][g], layout[c][g].width,
                           short_line_limit);
            else
                long_inv_alias(sp->spectrum[c][g], short_line_limit);
        }
    return 0;
}

