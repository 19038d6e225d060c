// Forward MDCT kernels. Each subband's 36 samples are windowed and folded
// into an 18-point DCT-IV (6-point for each of the three short windows). The
// long DCT-IV pairs its inputs into complex values, rotates them, takes a
// 9-point complex DFT and rotates the result: 96 products per subband
// instead of 324. The 1/18 normalisation is split between the two
// rotations, so every intermediate value stays within a few times the
// output range.
//
// The subbands are independent, so several of them are computed at once in
// integer vectors as wide as the target's (the ring holds the 32 subbands of
// a time slot side by side). The same code runs in every instruction set; on
// x86-64 the library carries an AVX2 build of the kernels besides the
// baseline one, and the kernel table picks one. Products are mul_q16 products, formed from the upper and
// lower 16 bits of the value so that they need only 32-bit multiplies.
#include "fixed/arith.h"
#include "transform/transform.h"
#include "transform/transform_tables.h"
#include "state/kernels.h"

// The vector helpers are always inlined, so the argument-passing ABI of
// 32-byte vectors without AVX, which this warning is about, never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Lanes per vector: eight on x86-64 (two SSE2 registers, or one AVX2
// register in the AVX2 build), four where the target has 128-bit integer
// vectors, one elsewhere. Wider generic vectors than the target's registers
// lower to scalar code that is several times larger (a small core's code
// memory) with a kilobytes-deep stack frame, for no gain in speed.
#if defined(__x86_64__)
constexpr int kLanes = 8;
#elif defined(__SSE2__) || defined(__ARM_NEON) || defined(__ALTIVEC__) || defined(__VEC__)
constexpr int kLanes = 4;
#else
constexpr int kLanes = 1;
#endif

typedef int32_t vec __attribute__((vector_size(4 * kLanes)));
typedef uint32_t uvec __attribute__((vector_size(4 * kLanes)));

#define ALWAYS_INLINE inline __attribute__((always_inline))

// Sums that may wrap go through the unsigned lanes.
ALWAYS_INLINE vec add(vec a, vec b) { return (vec)((uvec)a + (uvec)b); }
ALWAYS_INLINE vec sub(vec a, vec b) { return (vec)((uvec)a - (uvec)b); }

// mul_q16 in every lane: floor(x * c / 65536) = hi * c + floor(lo * c / 65536)
// with x = hi * 65536 + lo, lo unsigned 16-bit; neither product leaves 32
// bits for |c| <= 32768.
ALWAYS_INLINE vec mq16(vec x, int32_t c) {
    return (x >> 16) * c + (((x & 0xFFFF) * c) >> 16);
}

// The four constant forms of the DFT constants (see the generator).
ALWAYS_INLINE vec mul_p1(vec x, int32_t c) { return add(x, mq16(x, c)); }  // 1 + c/65536
ALWAYS_INLINE vec mul_m1(vec x, int32_t c) { return sub(mq16(x, c), x); }  // -1 + c/65536
ALWAYS_INLINE vec mul_q17(vec x, int32_t c) { return mq16(x, c) >> 1; }

ALWAYS_INLINE vec load(const int32_t *p) {
    vec v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// z * window with the window held as mask + q16 (see transform_tables.h).
ALWAYS_INLINE vec windowed(vec z, int32_t mask, int32_t q) { return add(z & mask, mq16(z, q)); }

struct cx {
    vec re, im;
};

// 3-point DFT: y0 = x0 + x1 + x2, y1,2 = x0 - (x1 + x2)/2 -/+ i sin(pi/3) (x1 - x2).
ALWAYS_INLINE void dft3(cx x0, cx x1, cx x2, cx &y0, cx &y1, cx &y2) {
    const int32_t s60 = mdct_dft_const[6];
    const vec sr = add(x1.re, x2.re), si = add(x1.im, x2.im);
    y0 = {add(x0.re, sr), add(x0.im, si)};
    const vec tr = sub(x0.re, sr >> 1), ti = sub(x0.im, si >> 1);
    const vec dr = mul_p1(sub(x1.re, x2.re), s60), di = mul_p1(sub(x1.im, x2.im), s60);
    y1 = {add(tr, di), sub(ti, dr)};
    y2 = {sub(tr, di), add(ti, dr)};
}

// (a + ib) (c - is), the constants Q16 (Q18 when shift = 2).
template <int shift> ALWAYS_INLINE cx rotate(vec a, vec b, const int16_t *cs) {
    return {add(mq16(a, cs[0]), mq16(b, cs[1])) >> shift, sub(mq16(b, cs[0]), mq16(a, cs[1])) >> shift};
}

// 18-point DCT-IV of u scaled by 1/18: X[k] = sum u[n] cos(pi/18 (n+1/2)(k+1/2)) / 18.
ALWAYS_INLINE void dct4_18(const vec *u, vec *X) {
    // Pair u[2m] + i u[17-2m], rotate by -pi (4m+1)/72, scale 1/9.
    cx v[9];
#pragma GCC unroll 9
    for (int m = 0; m < 9; ++m) {
        v[m] = rotate<2>(u[2 * m], u[17 - 2 * m], mdct18_pre_q18[m]);
    }
    // 9-point DFT as 3 x 3: columns m2, then twiddles W9^(m2 k1), then rows.
    cx A[3][3];
#pragma GCC unroll 3
    for (int m2 = 0; m2 < 3; ++m2) dft3(v[m2], v[m2 + 3], v[m2 + 6], A[m2][0], A[m2][1], A[m2][2]);
    const int16_t *d = mdct_dft_const;
    {
        // W9^1 and W9^2 = cos - i sin of 2pi/9 and 4pi/9; W9^4 of 8pi/9.
        cx &a11 = A[1][1], &a12 = A[1][2], &a21 = A[2][1], &a22 = A[2][2];
        cx t;
        t = {add(mul_p1(a11.re, d[0]), mul_p1(a11.im, d[1])), sub(mul_p1(a11.im, d[0]), mul_p1(a11.re, d[1]))};
        a11 = t;
        t = {add(mul_q17(a12.re, d[2]), mul_p1(a12.im, d[3])), sub(mul_q17(a12.im, d[2]), mul_p1(a12.re, d[3]))};
        a12 = t;
        t = {add(mul_q17(a21.re, d[2]), mul_p1(a21.im, d[3])), sub(mul_q17(a21.im, d[2]), mul_p1(a21.re, d[3]))};
        a21 = t;
        t = {add(mul_m1(a22.re, d[4]), mq16(a22.im, d[5])), sub(mul_m1(a22.im, d[4]), mq16(a22.re, d[5]))};
        a22 = t;
    }
    cx V[9];
#pragma GCC unroll 3
    for (int k1 = 0; k1 < 3; ++k1) dft3(A[0][k1], A[1][k1], A[2][k1], V[k1], V[k1 + 3], V[k1 + 6]);
    // Rotate by -pi k/18, scale 1/2: X[2k] = Re, X[17-2k] = -Im.
    X[0] = V[0].re >> 1;
    X[17] = sub(vec{}, V[0].im >> 1);
#pragma GCC unroll 8
    for (int k = 1; k < 9; ++k) {
        const cx w = rotate<0>(V[k].re, V[k].im, mdct18_post_q16[k - 1]);
        X[2 * k] = w.re;
        X[17 - 2 * k] = sub(vec{}, w.im);
    }
}

// 6-point DCT-IV scaled by 1/6, directly: with only six inputs the errors
// of a factorised form would not average out. The Q18 constants above 16
// bits are split into a half-unit part (u / 2, times -1, 0 or 1) and a
// 16-bit remainder.
ALWAYS_INLINE void dct4_6(const vec *u, vec *X) {
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k) {
        // Offsets most of the flooring; below 4 so that silence stays zero.
        vec acc = vec{} + 3;
#pragma GCC unroll 6
        for (int n = 0; n < 6; ++n) {
            acc = add(acc, mq16(u[n], mdct_cos6_lo[k][n]));
            acc = add(acc, (u[n] >> 1) * mdct_cos6_hi[k][n]);
        }
        X[k] = acc >> 2;
    }
}

// Stores X[k] of lane j at out[stride * j + k].
template <int K> ALWAYS_INLINE void scatter(const vec *X, int32_t *out, int stride) {
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j)
#pragma GCC unroll 18
        for (int k = 0; k < K; ++k) out[stride * j + k] = X[k][j];
}

// Long transform of all 32 subbands with window row `kind` (0 normal,
// 1 start, 2 stop).
ALWAYS_INLINE void mdct36_body(const int32_t *older, const int32_t *newer, int32_t *out, int kind) {
    const int32_t *wm = mdct_win_mask[kind];
    const int16_t *wq = mdct_win_q16[kind];
    for (int sb = 0; sb < 32; sb += kLanes) {
        vec x[36];
#pragma GCC unroll 18
        for (int n = 0; n < 18; ++n) {
            x[n] = windowed(load(older + 32 * n + sb), wm[n], wq[n]);
            x[18 + n] = windowed(load(newer + 32 * n + sb), wm[18 + n], wq[18 + n]);
        }
        vec u[18];
#pragma GCC unroll 9
        for (int n = 0; n < 9; ++n) {
            u[n] = sub(vec{}, add(x[26 - n], x[27 + n]));
            u[9 + n] = sub(x[n], x[17 - n]);
        }
        vec X[18];
        dct4_18(u, X);
        scatter<18>(X, out + 18 * sb, 18);
    }
}

ALWAYS_INLINE void mdct12_body(const int32_t *older, const int32_t *newer, int32_t *out) {
    for (int sb = 0; sb < 32; sb += kLanes) {
        vec z[24];  // samples 6..29 of the 36, windowed per short window below
#pragma GCC unroll 12
        for (int n = 0; n < 12; ++n) {
            z[n] = load(older + 32 * (6 + n) + sb);
            z[12 + n] = load(newer + 32 * n + sb);
        }
#pragma GCC unroll 3
        for (int w = 0; w < 3; ++w) {
            const vec *y = z + 6 * w;
            vec x[12];
#pragma GCC unroll 12
            for (int n = 0; n < 12; ++n) x[n] = windowed(y[n], mdct_swin_mask[n], mdct_swin_q16[n]);
            vec u[6];
#pragma GCC unroll 3
            for (int n = 0; n < 3; ++n) {
                u[n] = sub(vec{}, add(x[8 - n], x[9 + n]));
                u[3 + n] = sub(x[n], x[5 - n]);
            }
            vec X[6];
            dct4_6(u, X);
            scatter<6>(X, out + 192 * w + 6 * sb, 6);
        }
    }
}

}  // namespace

// The same code built for the baseline instruction set and, on x86-64, for
// AVX2 (one vector per eight lanes).
void mdct36_portable(const int32_t *older, const int32_t *newer, int32_t *out, int kind) {
    mdct36_body(older, newer, out, kind);
}
void mdct12_portable(const int32_t *older, const int32_t *newer, int32_t *out) { mdct12_body(older, newer, out); }
#if defined(__x86_64__)
__attribute__((target("avx2"))) void mdct36_avx2(const int32_t *older, const int32_t *newer, int32_t *out,
                                                 int kind) {
    mdct36_body(older, newer, out, kind);
}
__attribute__((target("avx2"))) void mdct12_avx2(const int32_t *older, const int32_t *newer, int32_t *out) {
    mdct12_body(older, newer, out);
}
#endif

void mdct36_fix_LL(const int32_t *older, const int32_t *newer, int32_t *out) {
    kernels().mdct36(older, newer, out, 0);
}

void mdct36_fix_LS(const int32_t *older, const int32_t *newer, int32_t *out, int flag) {
    kernels().mdct36(older, newer, out, flag == 0 ? 1 : 2);
}

void mdct12_fix(const int32_t *older, const int32_t *newer, int32_t *out) { kernels().mdct12(older, newer, out); }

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
