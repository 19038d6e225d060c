// Forward MDCT kernels. Each subband's 36 samples are windowed, folded into
// an 18-point DCT-IV (6-point for the three short windows) and transformed
// with the 1/18 (1/6) normalisation folded into the cosine constants.
#include "fixed/arith.h"
#include "transform/transform.h"
#include "transform/transform_tables.h"

namespace {

// z times a window value held as mask + q16 (see transform_tables.h).
inline int32_t windowed(int32_t z, int32_t mask, int32_t q) {
    return wrap_add(z & mask, mul_q16(z, q));
}

// Long transform of all 32 subbands with window row `kind` (0 normal,
// 1 start, 2 stop).
inline void mdct36(const int32_t *older, const int32_t *newer, int32_t *out, int kind) {
    const int32_t *wm = mdct_win_mask[kind];
    const int16_t *wq = mdct_win_q16[kind];
    for (int sb = 0; sb < 32; ++sb) {
        int32_t x[36];
#pragma GCC unroll 18
        for (int n = 0; n < 18; ++n) {
            x[n] = windowed(older[32 * n + sb], wm[n], wq[n]);
            x[18 + n] = windowed(newer[32 * n + sb], wm[18 + n], wq[18 + n]);
        }
        int32_t u[18];
#pragma GCC unroll 9
        for (int n = 0; n < 9; ++n) {
            u[n] = wrap_sub(0, wrap_add(x[26 - n], x[27 + n]));
            u[9 + n] = wrap_sub(x[n], x[17 - n]);
        }
        int32_t *X = out + 18 * sb;
#pragma GCC unroll 18
        for (int k = 0; k < 18; ++k) {
            const int16_t *c = mdct_cos18_q19[k];
            // Offsets most of the flooring of 18 products; below 8 so that
            // silence stays exactly zero.
            int32_t acc = 7;
#pragma GCC unroll 18
            for (int n = 0; n < 18; ++n) acc = wrap_add(acc, mul_q16(u[n], c[n]));
            X[k] = acc >> 3;
        }
    }
}

}  // namespace

void mdct36_fix_LL(const int32_t *older, const int32_t *newer, int32_t *out) {
    mdct36(older, newer, out, 0);
}

void mdct36_fix_LS(const int32_t *older, const int32_t *newer, int32_t *out, int flag) {
    mdct36(older, newer, out, flag == 0 ? 1 : 2);
}

void mdct12_fix(const int32_t *older, const int32_t *newer, int32_t *out) {
    for (int sb = 0; sb < 32; ++sb) {
        int32_t z[24];  // samples 6..29 of the 36
#pragma GCC unroll 12
        for (int n = 0; n < 12; ++n) {
            z[n] = older[32 * (6 + n) + sb];
            z[12 + n] = newer[32 * n + sb];
        }
#pragma GCC unroll 3
        for (int w = 0; w < 3; ++w) {
            const int32_t *y = z + 6 * w;
            int32_t x[12];
#pragma GCC unroll 12
            for (int n = 0; n < 12; ++n) x[n] = windowed(y[n], mdct_swin_mask[n], mdct_swin_q16[n]);
            int32_t u[6];
#pragma GCC unroll 3
            for (int n = 0; n < 3; ++n) {
                u[n] = wrap_sub(0, wrap_add(x[8 - n], x[9 + n]));
                u[3 + n] = wrap_sub(x[n], x[5 - n]);
            }
            int32_t *X = out + 192 * w + 6 * sb;
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) {
                // Q18 constants above 16 bits are split into a half-unit part
                // (u / 2, times -1, 0 or 1) and a 16-bit remainder.
                int32_t acc = 3;
#pragma GCC unroll 6
                for (int n = 0; n < 6; ++n) {
                    acc = wrap_add(acc, mul_q16(u[n], mdct_cos6_lo[k][n]));
                    acc = wrap_add(acc, (u[n] >> 1) * mdct_cos6_hi[k][n]);
                }
                X[k] = acc >> 2;
            }
        }
    }
}

int pos_mdct(SpectralArea *sp, FilterbankState *fb, int channels, int granules,
             const int32_t (*block_type)[2]) {
    for (int c = 0; c < channels; ++c) {
        const int r = fb->ring_index[c];
        for (int g = 0; g < granules; ++g) {
            const int32_t *older = &fb->subband_ring[c][(r + g - granules + 6) & 3][0][0];
            const int32_t *newer = &fb->subband_ring[c][(r + g - granules + 7) & 3][0][0];
            switch (block_type[c][g]) {
            case 0: mdct36_fix_LL(older, newer, sp->spectrum[c][g]); break;
            case 1: mdct36_fix_LS(older, newer, sp->spectrum[c][g], 0); break;
            case 2: mdct12_fix(older, newer, sp->short_scratch[c][g]); break;
            case 3: mdct36_fix_LS(older, newer, sp->spectrum[c][g], 1); break;
            default: break;
            }
        }
    }
    return 0;
}
