// The long-block region division in 16-bit saturating lanes, shared by the
// vector forms (region_simd.cpp for AVX2, region_neon.cpp for NEON). V holds
// the 30 costs of a band in 32 lanes and supplies:
//   Lanes; zero(); load(costs) (lanes 30 and 31 at 65535); add_sat(a, b);
//   usable(a, steps): lanes the capacity scan cannot reach set to 65535;
//   lane_min(u): the smallest lane; eq_mask(u, m): bit k for lane k == m.
// Included by each form's file inside its instruction-set region.
//
// Why saturation is exact here: a sum saturates at 65535 only when its true
// value is at least 65535, so a sum is still at or above HCB_IMPOSSIBLE
// exactly when its true value is, and a minimum below 65535 is the true
// minimum. A candidate division is taken only when its total is below the
// starting best of 32767, which no saturated minimum can reach. Cost indexes
// come from lanes equal to an unsaturated minimum (exact), and otherwise, and
// for the winner's region 1, from the 32-bit scan over the true sums.
#pragma once

#include "huffman/huffman.h"

namespace region_vector {

// Bit k: index k is a step of the capacity scan (see find_minbits_S).
inline uint32_t scan_steps() {
    uint32_t bits = 1;
    for (int k = 1; k <= 28; k++)
        if (HCB_capacity[k] != HCB_capacity[k + 1]) bits |= 1u << k;
    return bits;
}

// Cheapest table of the bands [from, to) from the true sums.
inline int32_t exact_min(const uint16_t (*costs)[30], int32_t from, int32_t to, int32_t *acc, int16_t *index) {
    sum_refbits_S(costs, acc, (int16_t)from, (int16_t)to);
    uint16_t i;
    const int32_t bits = find_minbits_S(acc, &i);
    *index = (int16_t)i;
    return bits;
}

// Minimum of the usable sums (saturated at 65535).
template <class V> __attribute__((always_inline)) inline uint32_t region_min(typename V::Lanes a, uint32_t steps) {
    return V::lane_min(V::usable(a, steps));
}

// Minimum and its cost index (the highest lane holding it) of the bands
// [from, to) summed in a; both from the 32-bit scan when the minimum
// saturated.
template <class V>
__attribute__((always_inline)) inline int32_t region_min_index(typename V::Lanes a, uint32_t steps,
                                                               const uint16_t (*costs)[30], int32_t from, int32_t to,
                                                               int32_t *acc, int16_t *index) {
    const typename V::Lanes u = V::usable(a, steps);
    const uint32_t m = V::lane_min(u);
    if (m >= 65535) return exact_min(costs, from, to, acc, index);
    *index = (int16_t)(31 - __builtin_clz(V::eq_mask(u, m)));
    return (int32_t)m;
}

// A prefix or suffix table entry: the minimum held at HCB_IMPOSSIBLE.
template <class V>
inline int16_t region_entry(typename V::Lanes a, uint32_t steps, const uint16_t (*costs)[30], int32_t from, int32_t to,
                            int32_t *acc, int16_t *index) {
    const int32_t bits = region_min_index<V>(a, steps, costs, from, to, acc, index);
    return (int16_t)(bits < HCB_IMPOSSIBLE ? bits : HCB_IMPOSSIBLE);
}

template <class V>
int32_t region_long(const uint16_t (*costs)[30], int16_t nb, RegionSearch *search) {
    static const uint32_t steps = scan_steps();
    typename V::Lanes band[22];
    // floor[i]: the sum of the cheapest cost of each band below i, a lower
    // bound of what any one table costs for a run of bands (a saturated
    // minimum is 65535, above every bound that can still win).
    int32_t floor[23];
    floor[0] = 0;
    for (int b = 0; b < nb; b++) {
        band[b] = V::load(costs[b]);
        floor[b + 1] = floor[b] + (int32_t)V::lane_min(band[b]);
    }
    const typename V::Lanes zero = V::zero();

    const int32_t m = nb < 16 ? nb : 16;
    typename V::Lanes a = zero;
    for (int32_t i = 1; i <= m; i++) {
        a = V::add_sat(a, band[i - 1]);
        search->prefix_bits[i] = region_entry<V>(a, steps, costs, 0, i, search->acc, &search->prefix_index[i]);
    }
    a = zero;
    for (int32_t j = nb - 1; j >= 1; j--) {
        a = V::add_sat(a, band[j]);
        search->suffix_bits[j] = region_entry<V>(a, steps, costs, j, nb, search->acc, &search->suffix_index[j]);
    }
    search->suffix_bits[nb] = 0;
    search->suffix_index[nb] = 0;

    const int32_t shared = search->shared_table_band;
    int32_t best = 32767, b0 = 0, b1 = 0;
    for (int32_t r0 = 1; r0 <= m; r0++) {
        const int32_t rest = nb - r0, l = rest < 8 ? rest : 8;
        if (l == 0) {
            if (search->prefix_bits[r0] < best) {
                best = search->prefix_bits[r0];
                b0 = r0;
                b1 = 0;
            }
            continue;
        }
        a = band[r0];
        for (int32_t r1 = 1; r1 <= l; r1++) {
            if (r1 > 1) a = V::add_sat(a, band[r0 + r1 - 1]);
            // Region 1 costs at least nothing: a division whose other two
            // regions reach the best already cannot replace it.
            // Nor can one whose region 1 cannot cost less than the sum of
            // its bands' cheapest tables: the outcome is the same, fewer
            // minima are searched.
            const int32_t end = r0 + r1;
            const int32_t outer = search->prefix_bits[r0] + search->suffix_bits[end];
            if (outer + floor[end] - floor[r0] >= best) continue;
            int32_t t;
            if (end == shared && end != nb) {
                // A coded region 2 from this band must use region 1's table.
                int16_t i1;
                t = outer + (int32_t)region_min_index<V>(a, steps, costs, r0, end, search->acc, &i1);
                if (HCB_order[search->suffix_index[end]] != HCB_order[i1]) continue;
            } else {
                t = outer + (int32_t)region_min<V>(a, steps);
            }
            if (t < best) {
                best = t;
                b0 = r0;
                b1 = r1;
            }
        }
    }
    int16_t x0 = 0, x1 = 0, x2 = 0;
    if (b0 > 0) {
        x0 = search->prefix_index[b0];
        if (b1 > 0) {
            exact_min(costs, b0, b0 + b1, search->acc, &x1);
            // An empty region 2 at the shared band takes region 1's table.
            x2 = b0 + b1 == shared && b0 + b1 == nb ? x1 : search->suffix_index[b0 + b1];
        }
    }
    int32_t *acc = search->acc;
    acc[0] = b0;
    acc[1] = b1;
    acc[2] = HCB_order[x0];
    acc[3] = HCB_order[x1];
    acc[4] = HCB_order[x2];
    return best;
}

}  // namespace region_vector
