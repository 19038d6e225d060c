// NEON form of the detector's bit lengths: the 24 x 32 block of subband
// samples transposed in 4 x 4 tiles so that a vector holds one subband over
// four time slots, then band sums, scaling and bit lengths four slots at a
// time.
#include "psy/block_type.h"

#if defined(__aarch64__)
#include <arm_neon.h>

namespace {

// fast_log2 per lane: the bit length, 0 for x <= 0.
inline int32x4_t bit_length(int32x4_t x) {
    return vsubq_s32(vdupq_n_s32(32), vclzq_s32(vmaxq_s32(x, vdupq_n_s32(0))));
}

// Subbands col..col+3 of rows r[0..3] to c[j * stride] = subband col + j of
// the four rows.
inline void transpose4(const int32_t *const *r, int col, int32x4_t *c, int stride) {
    const int32x4x2_t p = vtrnq_s32(vld1q_s32(r[0] + col), vld1q_s32(r[1] + col));
    const int32x4x2_t q = vtrnq_s32(vld1q_s32(r[2] + col), vld1q_s32(r[3] + col));
    c[0] = vcombine_s32(vget_low_s32(p.val[0]), vget_low_s32(q.val[0]));
    c[stride] = vcombine_s32(vget_low_s32(p.val[1]), vget_low_s32(q.val[1]));
    c[2 * stride] = vcombine_s32(vget_high_s32(p.val[0]), vget_high_s32(q.val[0]));
    c[3 * stride] = vcombine_s32(vget_high_s32(p.val[1]), vget_high_s32(q.val[1]));
}

}  // namespace

int32_t detector_bit_lengths_neon(const int32_t *older, const int32_t *newer, int32_t (*b)[24]) {
    const int32_t *row[24];
    for (int t = 0; t < 12; ++t) {
        row[t] = older + 32 * t;
        row[12 + t] = newer + 32 * t;
    }
    int32x4_t col[32][6];  // col[j][v]: subband j of slots 4v..4v+3
    for (int v = 0; v < 6; ++v)
        for (int cb = 0; cb < 8; ++cb) transpose4(row + 4 * v, 4 * cb, &col[4 * cb][v], 6);

    int32x4_t s = col[0][0];
    for (int v = 1; v < 6; ++v) s = vaddq_s32(s, col[0][v]);
    int32_t L;
    const int32_t m = detector_offset(vaddvq_s32(s), &L);

    const int32x4_t mv = vdupq_n_s32(m);
    for (int v = 0; v < 6; ++v) vst1q_s32(&b[0][4 * v], bit_length(vabsq_s32(vsubq_s32(col[0][v], mv))));
    for (int k = 0; k < 10; ++k) {
        const DetectorBand &band = kDetectorBands[k];
        const int32x4_t mul = vdupq_n_s32(band.mul), sh = vdupq_n_s32(-band.shift);
        for (int v = 0; v < 6; ++v) {
            int32x4_t sum = vabsq_s32(col[band.first][v]);
            for (int i = 1; i < band.count; ++i) sum = vaddq_s32(sum, vabsq_s32(col[band.first + i][v]));
            vst1q_s32(&b[1 + k][4 * v], bit_length(vshlq_s32(vmulq_s32(sum, mul), sh)));
        }
    }
    return L;
}

#endif
