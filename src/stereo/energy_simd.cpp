// The line loop of MS_energy: one half band's left and right energies, its
// mid and side lines and their peaks, in a portable, an AVX2 and a NEON form;
// and the AVX2 form of the band energy the mid/side decision recomputes.
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "fixed/arith.h"
#include "stereo/stereo.h"
#include "state/kernels.h"

namespace {

// One line; the sums wrap (absurd input only), so their order is free.
inline void ms_line(int32_t L, int32_t R, int32_t *mid, int32_t *side, int shift, int32_t *acc) {
    const int32_t vl = L >> shift, vr = R >> shift;
    acc[0] = wrap_add(acc[0], wrap_mul(vl, vl));
    acc[1] = wrap_add(acc[1], wrap_mul(vr, vr));
    // (L +- R) * 46341 / 65536, i.e. divided by sqrt(2).
    const int32_t s = wrap_add(L, R), d = wrap_sub(L, R);
    const int32_t m = wrap_add(s, mul_q16(s, -19195));
    const int32_t q = wrap_add(d, mul_q16(d, -19195));
    *mid = m;
    *side = q;
    const int32_t am = wrap_abs(m), aq = wrap_abs(q);
    if (am > acc[2]) acc[2] = am;
    if (aq > acc[3]) acc[3] = aq;
}

#if defined(__x86_64__)
// mul_q16 per lane: bits 16..47 of the 64-bit product.
__attribute__((target("avx2"))) inline __m256i mul_q16_x8(__m256i x, __m256i c) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, c), 16);
    const __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), c), 16);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// Mid and side of 8 lines, stored whole or under the tail mask; m and q
// return them for the caller's peaks.
__attribute__((target("avx2"))) inline void ms_store_x8(__m256i L, __m256i R, __m256i c, int32_t *mid, int32_t *side,
                                                        bool whole, __m256i keep, __m256i *m, __m256i *q) {
    const __m256i s = _mm256_add_epi32(L, R), d = _mm256_sub_epi32(L, R);
    *m = _mm256_add_epi32(s, mul_q16_x8(s, c));
    *q = _mm256_add_epi32(d, mul_q16_x8(d, c));
    if (whole) {
        _mm256_storeu_si256((__m256i *)mid, *m);
        _mm256_storeu_si256((__m256i *)side, *q);
    } else {
        _mm256_maskstore_epi32(mid, keep, *m);
        _mm256_maskstore_epi32(side, keep, *q);
    }
}

__attribute__((target("avx2"))) inline int32_t hsum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

__attribute__((target("avx2"))) inline int32_t hmax(__m256i v) {
    __m128i s = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_max_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_max_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}
#endif

}  // namespace

void ms_half_band_scalar(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, int n, int shift,
                         int32_t *acc) {
    acc[0] = acc[1] = acc[2] = acc[3] = 0;
    for (int i = 0; i < n; i++) ms_line(left[i], right[i], mid + i, side + i, shift, acc);
}

#if defined(__x86_64__)
// Eight lines per step, the last ones by masked loads and stores (the lanes
// past the band load as 0 and add nothing). A lane's absolute value of
// INT32_MIN stays negative, as wrap_abs's does, and never raises a peak.
__attribute__((target("avx2"))) void ms_half_band_avx2(const int32_t *left, const int32_t *right, int32_t *mid,
                                                       int32_t *side, int n, int shift, int32_t *acc) {
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m256i c = _mm256_set1_epi32(-19195), lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i el = _mm256_setzero_si256(), er = el, pm = el, ps = el;
    for (int i = 0; i < n; i += 8) {
        const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lane);
        const bool whole = n - i >= 8;
        const __m256i L = whole ? _mm256_loadu_si256((const __m256i *)(left + i)) : _mm256_maskload_epi32(left + i, keep);
        const __m256i R = whole ? _mm256_loadu_si256((const __m256i *)(right + i)) : _mm256_maskload_epi32(right + i, keep);
        const __m256i vl = _mm256_sra_epi32(L, sh), vr = _mm256_sra_epi32(R, sh);
        el = _mm256_add_epi32(el, _mm256_mullo_epi32(vl, vl));
        er = _mm256_add_epi32(er, _mm256_mullo_epi32(vr, vr));
        __m256i m, q;
        ms_store_x8(L, R, c, mid + i, side + i, whole, keep, &m, &q);
        pm = _mm256_max_epi32(pm, _mm256_abs_epi32(m));
        ps = _mm256_max_epi32(ps, _mm256_abs_epi32(q));
    }
    acc[0] = hsum(el);
    acc[1] = hsum(er);
    acc[2] = hmax(pm);
    acc[3] = hmax(ps);
}

namespace {

// Running sums of eight lanes, on top of the carry (the total so far in
// every lane).
__attribute__((target("avx2"))) inline __m256i running_sum(__m256i x, __m256i carry) {
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    // The low half's total added to the high half.
    const __m256i last = _mm256_shuffle_epi32(x, 0xFF);
    x = _mm256_add_epi32(x, _mm256_permute2x128_si256(last, last, 0x08));
    return _mm256_add_epi32(x, carry);
}

// Mid and side of n lines, and the running sums of the left and right
// energies (sum_l[i]: lines 0..i); the lanes past n load as 0.
__attribute__((target("avx2"))) void ms_lines_avx2(const int32_t *left, const int32_t *right, int32_t *mid,
                                                   int32_t *side, int n, int shift, int32_t *sum_l,
                                                   int32_t *sum_r) {
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m256i c = _mm256_set1_epi32(-19195), lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i top = _mm256_set1_epi32(7);
    __m256i cl = _mm256_setzero_si256(), cr = cl;
    for (int i = 0; i < n; i += 8) {
        const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lane);
        const bool whole = n - i >= 8;
        const __m256i L = whole ? _mm256_loadu_si256((const __m256i *)(left + i)) : _mm256_maskload_epi32(left + i, keep);
        const __m256i R = whole ? _mm256_loadu_si256((const __m256i *)(right + i)) : _mm256_maskload_epi32(right + i, keep);
        const __m256i vl = _mm256_sra_epi32(L, sh), vr = _mm256_sra_epi32(R, sh);
        cl = running_sum(_mm256_mullo_epi32(vl, vl), cl);
        cr = running_sum(_mm256_mullo_epi32(vr, vr), cr);
        _mm256_storeu_si256((__m256i *)(sum_l + i), cl);
        _mm256_storeu_si256((__m256i *)(sum_r + i), cr);
        cl = _mm256_permutevar8x32_epi32(cl, top);
        cr = _mm256_permutevar8x32_epi32(cr, top);
        __m256i m, q;
        ms_store_x8(L, R, c, mid + i, side + i, whole, keep, &m, &q);
    }
}

// The largest |mid| and |side| of w lines (at least 0), read up to
// `readable` lines. |INT32_MIN| stays negative, as wrap_abs's does.
__attribute__((target("avx2"))) void band_peaks_avx2(const int32_t *mid, const int32_t *side, int w, int readable,
                                                     int32_t *peak) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i pm = _mm256_setzero_si256(), ps = pm;
    int i = 0;
    for (; i + 8 <= w; i += 8) {
        pm = _mm256_max_epi32(pm, _mm256_abs_epi32(_mm256_loadu_si256((const __m256i *)(mid + i))));
        ps = _mm256_max_epi32(ps, _mm256_abs_epi32(_mm256_loadu_si256((const __m256i *)(side + i))));
    }
    if (i < w) {
        const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(w - i), lane);
        const bool whole = i + 8 <= readable;
        const __m256i m = whole ? _mm256_loadu_si256((const __m256i *)(mid + i)) : _mm256_maskload_epi32(mid + i, keep);
        const __m256i q = whole ? _mm256_loadu_si256((const __m256i *)(side + i)) : _mm256_maskload_epi32(side + i, keep);
        pm = _mm256_max_epi32(pm, _mm256_and_si256(_mm256_abs_epi32(m), keep));
        ps = _mm256_max_epi32(ps, _mm256_and_si256(_mm256_abs_epi32(q), keep));
    }
    peak[0] = hmax(pm);
    peak[1] = hmax(ps);
}

}  // namespace

__attribute__((target("avx2"))) void ms_bands_avx2(const int32_t *left, const int32_t *right, int32_t *mid,
                                                   int32_t *side, const int16_t *widths, int nb, int shift,
                                                   int32_t (*energy)[4], int32_t (*peak)[2]) {
    int n = 0;
    for (int b = 0; b < nb; b++) n += 2 * (widths[b] >> 1);
    // Whole vectors of running sums: up to seven lanes past n.
    int32_t sum_l[576 + 8], sum_r[576 + 8];
    ms_lines_avx2(left, right, mid, side, n, shift, sum_l, sum_r);
    int pos = 0;
    int32_t before_l = 0, before_r = 0;
    for (int b = 0; b < nb; b++) {
        const int h = widths[b] >> 1;
        for (int half = 0; half < 2; half++) {
            const int32_t end_l = h > 0 ? sum_l[pos + (half + 1) * h - 1] : before_l;
            const int32_t end_r = h > 0 ? sum_r[pos + (half + 1) * h - 1] : before_r;
            energy[b][half] = wrap_sub(end_l, before_l);
            energy[b][2 + half] = wrap_sub(end_r, before_r);
            before_l = end_l;
            before_r = end_r;
        }
        band_peaks_avx2(mid + pos, side + pos, 2 * h, n - pos, peak[b]);
        pos += 2 * h;
    }
}

// Eight lines per step; the lanes past the end load as 0 and add nothing.
// The sum wraps, as the portable one does, so the order is free.
__attribute__((target("avx2"))) int32_t line_energy_avx2(const int32_t *x, int n, int shift) {
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i e = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_sra_epi32(_mm256_loadu_si256((const __m256i *)(x + i)), sh);
        e = _mm256_add_epi32(e, _mm256_mullo_epi32(v, v));
    }
    if (i < n) {
        const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lane);
        const __m256i v = _mm256_sra_epi32(_mm256_maskload_epi32(x + i, keep), sh);
        e = _mm256_add_epi32(e, _mm256_mullo_epi32(v, v));
    }
    return hsum(e);
}
#endif

#if defined(__aarch64__)
namespace {

// mul_q16 in every lane: the 64-bit products shifted and narrowed.
inline int32x4_t mul_q16_x4(int32x4_t x, int32x4_t c) {
    const int64x2_t lo = vmull_s32(vget_low_s32(x), vget_low_s32(c)), hi = vmull_high_s32(x, c);
    return vcombine_s32(vshrn_n_s64(lo, 16), vshrn_n_s64(hi, 16));
}

}  // namespace

// Four lines per step, the last ones line by line on the reduced sums (the
// sums wrap and the peaks are maxima, so the order does not matter). A
// lane's absolute value of INT32_MIN stays negative, as wrap_abs's does.
void ms_half_band_neon(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, int n, int shift,
                       int32_t *acc) {
    const int32x4_t sh = vdupq_n_s32(-shift), c = vdupq_n_s32(-19195);
    int32x4_t el = vdupq_n_s32(0), er = el, pm = el, ps = el;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const int32x4_t L = vld1q_s32(left + i), R = vld1q_s32(right + i);
        const int32x4_t vl = vshlq_s32(L, sh), vr = vshlq_s32(R, sh);
        el = vmlaq_s32(el, vl, vl);
        er = vmlaq_s32(er, vr, vr);
        const int32x4_t s = vaddq_s32(L, R), d = vsubq_s32(L, R);
        const int32x4_t m = vaddq_s32(s, mul_q16_x4(s, c)), q = vaddq_s32(d, mul_q16_x4(d, c));
        vst1q_s32(mid + i, m);
        vst1q_s32(side + i, q);
        pm = vmaxq_s32(pm, vabsq_s32(m));
        ps = vmaxq_s32(ps, vabsq_s32(q));
    }
    acc[0] = vaddvq_s32(el);
    acc[1] = vaddvq_s32(er);
    acc[2] = vmaxvq_s32(pm);
    acc[3] = vmaxvq_s32(ps);
    for (; i < n; i++) ms_line(left[i], right[i], mid + i, side + i, shift, acc);
}
#endif

namespace {

template <class HalfBand>
void ms_bands_with(HalfBand half_band, const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side,
                   const int16_t *widths, int nb, int shift, int32_t (*energy)[4], int32_t (*peak)[2]) {
    int pos = 0;
    for (int b = 0; b < nb; b++) {
        const int h = widths[b] >> 1;
        peak[b][0] = peak[b][1] = 0;
        for (int half = 0; half < 2; half++) {
            int32_t acc[4];
            half_band(left + pos, right + pos, mid + pos, side + pos, h, shift, acc);
            energy[b][half] = acc[0];
            energy[b][2 + half] = acc[1];
            if (acc[2] > peak[b][0]) peak[b][0] = acc[2];
            if (acc[3] > peak[b][1]) peak[b][1] = acc[3];
            pos += h;
        }
    }
}

}  // namespace

void ms_bands_scalar(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, const int16_t *widths,
                     int nb, int shift, int32_t (*energy)[4], int32_t (*peak)[2]) {
    ms_bands_with(ms_half_band_scalar, left, right, mid, side, widths, nb, shift, energy, peak);
}

#if defined(__aarch64__)
void ms_bands_neon(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, const int16_t *widths,
                   int nb, int shift, int32_t (*energy)[4], int32_t (*peak)[2]) {
    ms_bands_with(ms_half_band_neon, left, right, mid, side, widths, nb, shift, energy, peak);
}
#endif

void ms_half_band(const int32_t *left, const int32_t *right, int32_t *mid, int32_t *side, int n, int shift,
                  int32_t *acc) {
    kernels().ms_half_band(left, right, mid, side, n, shift, acc);
}
