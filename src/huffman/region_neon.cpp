// NEON form of the long-block region division: the search of
// region_vector.h on four 8-lane registers of 16-bit saturating sums.
#include "huffman/huffman.h"

#if defined(__aarch64__)
#include <arm_neon.h>

#include <cstring>

#include "huffman/region_vector.h"

namespace {

struct Neon {
    // The 30 costs of a band in lanes 0..29; lanes 30 and 31 hold 65535 so
    // that they never win a minimum and stay saturated under every addition.
    struct Lanes {
        uint16x8_t v[4];
    };

    static Lanes zero() { return {{vdupq_n_u16(0), vdupq_n_u16(0), vdupq_n_u16(0), vdupq_n_u16(0)}}; }

    static Lanes load(const uint16_t *c) {
        uint16_t last[8] = {0, 0, 0, 0, 0, 0, 65535, 65535};
        std::memcpy(last, c + 24, 6 * sizeof(uint16_t));  // a band has 30 costs
        return {{vld1q_u16(c), vld1q_u16(c + 8), vld1q_u16(c + 16), vld1q_u16(last)}};
    }

    static Lanes add_sat(Lanes a, Lanes b) {
        return {{vqaddq_u16(a.v[0], b.v[0]), vqaddq_u16(a.v[1], b.v[1]), vqaddq_u16(a.v[2], b.v[2]),
                 vqaddq_u16(a.v[3], b.v[3])}};
    }

    // Bit k of the result: lane k of the four compare masks (all ones or
    // zero): narrowed to bytes, one weight bit per byte, summed per eight.
    static uint32_t lane_mask(const uint16x8_t *c) {
        static const uint8_t w[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t weights = vld1q_u8(w);
        const uint8x16_t lo = vandq_u8(vcombine_u8(vmovn_u16(c[0]), vmovn_u16(c[1])), weights);
        const uint8x16_t hi = vandq_u8(vcombine_u8(vmovn_u16(c[2]), vmovn_u16(c[3])), weights);
        return (uint32_t)vaddv_u8(vget_low_u8(lo)) | (uint32_t)vaddv_u8(vget_high_u8(lo)) << 8 |
               (uint32_t)vaddv_u8(vget_low_u8(hi)) << 16 | (uint32_t)vaddv_u8(vget_high_u8(hi)) << 24;
    }

    static Lanes usable(Lanes a, uint32_t steps) {
        const uint16x8_t imp = vdupq_n_u16(HCB_IMPOSSIBLE);
        const uint16x8_t at_or_above[4] = {vcgeq_u16(a.v[0], imp), vcgeq_u16(a.v[1], imp), vcgeq_u16(a.v[2], imp),
                                           vcgeq_u16(a.v[3], imp)};
        const uint32_t brk = lane_mask(at_or_above) & steps;
        const uint16x8_t first = vdupq_n_u16((uint16_t)(brk ? 32 - __builtin_clz(brk) : 0));
        static const uint16_t idx[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        const uint16x8_t i0 = vld1q_u16(idx);
        Lanes u;
        for (int r = 0; r < 4; r++)
            u.v[r] = vorrq_u16(a.v[r], vcltq_u16(vaddq_u16(i0, vdupq_n_u16((uint16_t)(8 * r))), first));
        return u;
    }

    static uint32_t lane_min(Lanes u) {
        return vminvq_u16(vminq_u16(vminq_u16(u.v[0], u.v[1]), vminq_u16(u.v[2], u.v[3])));
    }

    static uint32_t eq_mask(Lanes u, uint32_t m) {
        const uint16x8_t v = vdupq_n_u16((uint16_t)m);
        const uint16x8_t eq[4] = {vceqq_u16(u.v[0], v), vceqq_u16(u.v[1], v), vceqq_u16(u.v[2], v),
                                  vceqq_u16(u.v[3], v)};
        return lane_mask(eq);
    }
};

}  // namespace

int32_t region_long_neon(const uint16_t (*costs)[30], int16_t nb, RegionSearch *search) {
    return region_vector::region_long<Neon>(costs, nb, search);
}

#endif
