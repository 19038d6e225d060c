// Inverse MDCT kernels with overlap-add. The overlap is held folded: nine
// values per subband, 64 times the second half of the inverse transform (or
// 32 times where its window is already applied), windowed when consumed.
#include "fixed/arith.h"
#include "transform/transform.h"
#include "transform/transform_tables.h"

namespace {

inline int32_t windowed(int32_t z, int32_t mask, int32_t q) {
    return wrap_add(z & mask, mul_q16(z, q));
}

inline int32_t short_win(int32_t z, int i) {
    return windowed(z, mdct_swin_mask[i], mdct_swin_q16[i]);
}

// 32 times the 18-point DCT-IV of X. The input is scaled by 8 before the
// Q15 products so that their flooring costs little.
inline void idct18(const int32_t *X, int32_t *V) {
    int32_t x8[18];
#pragma GCC unroll 18
    for (int k = 0; k < 18; ++k) x8[k] = shl32(X[k], 3);
#pragma GCC unroll 18
    for (int n = 0; n < 18; ++n) {
        const int16_t *c = imdct_cos18_q15[n];
        int32_t acc = 0;
#pragma GCC unroll 18
        for (int k = 0; k < 18; ++k) acc = wrap_add(acc, mul_q16(x8[k], c[k]));
        V[n] = shl32(acc, 3);
    }
}

inline void idct6(const int32_t *X, int32_t *V) {
    int32_t x8[6];
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k) x8[k] = shl32(X[k], 3);
#pragma GCC unroll 6
    for (int n = 0; n < 6; ++n) {
        int32_t acc = 0;
#pragma GCC unroll 6
        for (int k = 0; k < 6; ++k) acc = wrap_add(acc, mul_q16(x8[k], imdct_cos6_q15[n][k]));
        V[n] = shl32(acc, 3);
    }
}

// 32 times the 12-point inverse transform of one short window.
inline void ishort(const int32_t *X, int32_t *y) {
    int32_t V[6];
    idct6(X, V);
#pragma GCC unroll 3
    for (int m = 0; m < 3; ++m) {
        y[m] = V[m + 3];
        y[3 + m] = wrap_sub(0, V[5 - m]);
        y[6 + m] = wrap_sub(0, V[2 - m]);
        y[9 + m] = wrap_sub(0, V[m]);
    }
}

// Overlap carried into a granule whose first half follows a long window
// (block types 0 and 1) or a short-window transition (types 2 and 3).
inline void carry_long(const int32_t *ov, int sb, int32_t *carry) {
#pragma GCC unroll 9
    for (int t = 0; t < 9; ++t) {
        carry[t] = mul_q16(ov[32 * t + sb], imdct_lhalf_q16[t]);
        carry[17 - t] = mul_q16(ov[32 * t + sb], imdct_lhalf_q16[17 - t]);
    }
}

inline void carry_short(const int32_t *ov, int sb, int32_t *carry) {
#pragma GCC unroll 6
    for (int t = 0; t < 6; ++t) {
        carry[t] = ov[32 * t + sb];
        carry[12 + t] = 0;
    }
#pragma GCC unroll 3
    for (int t = 6; t < 9; ++t) {
        carry[t] = mul_q16(ov[32 * t + sb], imdct_shalf_q16[t]);
        carry[17 - t] = mul_q16(ov[32 * t + sb], imdct_shalf_q16[17 - t]);
    }
}

// kind: 0 normal, 1 start, 2 stop (rows of the window tables).
inline void imdct36(int32_t *overlap, int32_t *ts, const int32_t *spectral, int kind) {
    const int32_t *wm = mdct_win_mask[kind];
    const int16_t *wq = mdct_win_q16[kind];
    for (int sb = 0; sb < 32; ++sb) {
        int32_t V[18];
        idct18(spectral + 18 * sb, V);
        int32_t carry[18];
        if (kind == 2)
            carry_short(overlap, sb, carry);
        else
            carry_long(overlap, sb, carry);
#pragma GCC unroll 9
        for (int t = 0; t < 9; ++t) {
            ts[32 * t + sb] = wrap_add(windowed(V[t + 9], wm[t], wq[t]), carry[t]);
            ts[32 * (9 + t) + sb] =
                wrap_add(windowed(wrap_sub(0, V[17 - t]), wm[9 + t], wq[9 + t]), carry[9 + t]);
        }
        // Second half y[18 + m] = -v[8 - m]; the start window is 1 on rows 0..5.
#pragma GCC unroll 9
        for (int m = 0; m < 9; ++m) {
            const int32_t y = wrap_sub(0, V[8 - m]);
            overlap[32 * m + sb] = (kind == 1 && m < 6) ? y : shl32(y, 1);
        }
    }
}

}  // namespace

void imdct36_fix_LL(int32_t *overlap, int32_t *time_subbands, int32_t *spectral) {
    imdct36(overlap, time_subbands, spectral, 0);
}

void imdct36_fix_LS(int32_t *overlap, int32_t *time_subbands, int32_t *spectral, int flag) {
    imdct36(overlap, time_subbands, spectral, flag == 0 ? 1 : 2);
}

void imdct12_fix(int32_t *overlap, int32_t *time_subbands, int32_t *spectral) {
    for (int sb = 0; sb < 32; ++sb) {
        int32_t y0[12], y1[12], y2[12];
        ishort(spectral + 6 * sb, y0);
        ishort(spectral + 192 + 6 * sb, y1);
        ishort(spectral + 384 + 6 * sb, y2);
        int32_t carry[18];
        carry_short(overlap, sb, carry);
        int32_t *ts = time_subbands + sb;
#pragma GCC unroll 6
        for (int t = 0; t < 6; ++t) {
            ts[32 * t] = carry[t];
            ts[32 * (6 + t)] = wrap_add(short_win(y0[t], t), carry[6 + t]);
            ts[32 * (12 + t)] = wrap_add(short_win(y0[6 + t], 6 + t), short_win(y1[t], t));
            overlap[32 * t + sb] = wrap_add(short_win(y1[6 + t], 6 + t), short_win(y2[t], t));
        }
#pragma GCC unroll 3
        for (int m = 6; m < 9; ++m) overlap[32 * m + sb] = shl32(y2[m], 1);
    }
}

int inv_mdct(SpectralArea *sp, FilterbankState *fb, int channels, int granules,
             const int32_t (*block_type)[2]) {
    InverseState *inv = fb->inverse;
    if (inv == nullptr) return -1;  // no inverse state attached
    for (int c = 0; c < channels; ++c) {
        int32_t *overlap = &inv->imdct_overlap[c][0][0];
        for (int g = 0; g < granules; ++g) {
            int32_t *ts = &inv->time_subbands[c][g][0][0];
            switch (block_type[c][g]) {
            case 0: imdct36_fix_LL(overlap, ts, sp->spectrum[c][g]); break;
            case 1: imdct36_fix_LS(overlap, ts, sp->spectrum[c][g], 0); break;
            case 2: imdct12_fix(overlap, ts, sp->short_scratch[c][g]); break;
            case 3: imdct36_fix_LS(overlap, ts, sp->spectrum[c][g], 1); break;
            default: break;
            }
        }
    }
    return 0;
}
