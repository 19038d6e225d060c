// Fast 32-point cosine transforms of the polyphase filterbanks, built from
// even/odd splits down to DCT-IV kernels, each DCT-IV computed by a complex
// FFT of half its length between two rotations (103 products per transform
// instead of 1024). The analysis matrixing is a DCT-III, the synthesis one a
// DCT-II; both share the DCT-IV, which is its own transpose.
//
// V is int32_t (analysis: every intermediate value is a partial sum of the
// output and so bounded by the output bound 1.76e8) or int64_t (synthesis,
// whose input is not bounded). All templates unroll to straight-line code.
#pragma once

#include <cstdint>

#include "fixed/arith.h"
#include "transform/filterbank.h"

namespace fbdct {

// x * cos(k*pi/64), k = 0..32: the flooring product of mul_q16 with the
// constant in Q19 rather than Q16 (2^-20 precision), one shift instead of
// two; |8x| must fit 32 bits.
static inline int32_t cos_mul(int32_t x, int k) {
    return (int32_t)(((int64_t)x * filter_cos_q19[k]) >> 19);
}
static inline int64_t cos_mul(int64_t x, int k) {
    return (x * filter_cos_q19[k]) >> 19;
}

template <typename V> struct Cx {
    V re, im;
};

// (a + ib) * e^(-i k pi/64), k = 1..31.
template <typename V> static inline Cx<V> rotate(V a, V b, int k) {
    if (k == 16) return {cos_mul(a + b, 16), cos_mul(b - a, 16)};
    return {cos_mul(a, k) + cos_mul(b, 32 - k), cos_mul(b, k) - cos_mul(a, 32 - k)};
}

// Radix-2 decimation-in-time DFT of M <= 8 points read at stride ST:
// out[p] = sum over m of in[m] e^(-2 pi i m p / M).
template <typename V, int M, int ST>
static inline void dft(const Cx<V> *in, Cx<V> *out) {
    if constexpr (M == 1) {
        out[0] = in[0];
    } else {
        Cx<V> ev[M / 2], od[M / 2];
        dft<V, M / 2, 2 * ST>(in, ev);
        dft<V, M / 2, 2 * ST>(in + ST, od);
#pragma GCC unroll 8
        for (int p = 0; p < M / 2; ++p) {
            const int k = 128 * p / M;  // twiddle angle in units of pi/64
            const V re = od[p].re, im = od[p].im;
            Cx<V> t;
            if (k == 0) {
                t = {re, im};
            } else if (k == 32) {
                t = {im, -re};
            } else if (k == 16) {
                t = {cos_mul(re + im, 16), cos_mul(im - re, 16)};
            } else {  // k == 48
                t = {cos_mul(im - re, 16), -cos_mul(re + im, 16)};
            }
            out[p] = {ev[p].re + t.re, ev[p].im + t.im};
            out[p + M / 2] = {ev[p].re - t.re, ev[p].im - t.im};
        }
    }
}

// DCT-IV: out[k*OST] = sum over n of in[n*IST] cos(pi (2n+1)(2k+1) / (4N)).
template <typename V, int N, int IST, int OST>
static inline void dct4(const V *in, V *out) {
    if constexpr (N == 1) {
        out[0] = cos_mul(in[0], 16);
    } else if constexpr (N == 2) {
        out[0] = cos_mul(in[0], 8) + cos_mul(in[IST], 24);
        out[OST] = cos_mul(in[0], 24) - cos_mul(in[IST], 8);
    } else {
        constexpr int M = N / 2;
        Cx<V> z[M], Z[M];
        // Pair x[2m] with x[N-1-2m] as one complex value, pre-rotated by pi m / N.
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m) {
            const V a = in[2 * m * IST], b = in[(N - 1 - 2 * m) * IST];
            z[m] = m == 0 ? Cx<V>{a, b} : rotate(a, b, 64 * m / N);
        }
        dft<V, M, 1>(z, Z);
        // Post-rotation by pi (4p+1) / (4N): even outputs are the real parts,
        // the mirrored odd ones the negated imaginary parts.
#pragma GCC unroll 8
        for (int p = 0; p < M; ++p) {
            const Cx<V> r = rotate(Z[p].re, Z[p].im, (4 * p + 1) * 16 / N);
            out[2 * p * OST] = r.re;
            out[(N - 1 - 2 * p) * OST] = -r.im;
        }
    }
}

// DCT-III: out[m] = sum over n of in[n*IST] cos(pi (2m+1) n / (2N)).
template <typename V, int N, int IST>
static inline void dct3(const V *in, V *out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        V e[N / 2], o[N / 2];
        dct3<V, N / 2, 2 * IST>(in, e);
        dct4<V, N / 2, 2 * IST, 1>(in + IST, o);
#pragma GCC unroll 16
        for (int m = 0; m < N / 2; ++m) {
            out[m] = e[m] + o[m];
            out[N - 1 - m] = e[m] - o[m];
        }
    }
}

// DCT-II: out[n*OST] = sum over k of in[k] cos(pi n (2k+1) / (2N)).
template <typename V, int N, int OST>
static inline void dct2(const V *in, V *out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        V a[N / 2], b[N / 2];
#pragma GCC unroll 16
        for (int n = 0; n < N / 2; ++n) {
            a[n] = in[n] + in[N - 1 - n];
            b[n] = in[n] - in[N - 1 - n];
        }
        dct2<V, N / 2, 2 * OST>(a, out);
        dct4<V, N / 2, 1, 2 * OST>(b, out + OST);
    }
}

}  // namespace fbdct
