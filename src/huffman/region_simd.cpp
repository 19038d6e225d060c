// AVX2 form of the long-block region division: the same search as the scalar
// one in region.cpp, with every sum held in 16-bit saturating lanes.
//
// Why saturation is exact here: a sum saturates at 65535 only when its true
// value is at least 65535, so a sum is still at or above HCB_IMPOSSIBLE
// exactly when its true value is, and a minimum below 65535 is the true
// minimum. A candidate division is taken only when its total is below the
// starting best of 32767, which no saturated minimum can reach. Cost indexes
// come from lanes equal to an unsaturated minimum (exact), and otherwise, and
// for the winner's region 1, from the 32-bit scan over the true sums.
#include "huffman/huffman.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

// Bit k: index k is a step of the capacity scan (see find_minbits_S).
uint32_t scan_steps() {
    uint32_t bits = 1;
    for (int k = 1; k <= 28; k++)
        if (HCB_capacity[k] != HCB_capacity[k + 1]) bits |= 1u << k;
    return bits;
}

// The 30 costs of a band in lanes 0..29; lanes 30 and 31 hold 65535 so that
// they never win a minimum and stay saturated under every addition.
struct Lanes {
    __m256i lo, hi;
};

__attribute__((target("avx2"))) inline Lanes load_band(const uint16_t *c) {
    const __m256i first7 = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
    const __m256i pad = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, -1);
    return {_mm256_loadu_si256((const __m256i *)c),
            _mm256_or_si256(_mm256_maskload_epi32((const int *)(c + 16), first7), pad)};
}

__attribute__((target("avx2"))) inline Lanes add_sat(Lanes a, Lanes b) {
    return {_mm256_adds_epu16(a.lo, b.lo), _mm256_adds_epu16(a.hi, b.hi)};
}

// Bit k of the result: lane k of the two 16-lane compare masks.
__attribute__((target("avx2"))) inline uint32_t lane_mask(__m256i lo, __m256i hi) {
    return (uint32_t)_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(lo, hi), 0xD8));
}

// Sets the lanes the capacity scan cannot reach to 65535 (see
// find_minbits_S: nothing at or below the highest impossible step).
__attribute__((target("avx2"))) inline Lanes usable(Lanes a, uint32_t steps) {
    const __m256i imp = _mm256_set1_epi16((short)HCB_IMPOSSIBLE);
    const uint32_t brk = lane_mask(_mm256_cmpeq_epi16(_mm256_max_epu16(a.lo, imp), a.lo),
                                   _mm256_cmpeq_epi16(_mm256_max_epu16(a.hi, imp), a.hi)) &
                         steps;
    const int first = brk ? 32 - __builtin_clz(brk) : 0;
    const __m256i f = _mm256_set1_epi16((short)first);
    const __m256i idx_lo = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i idx_hi = _mm256_add_epi16(idx_lo, _mm256_set1_epi16(16));
    return {_mm256_or_si256(a.lo, _mm256_cmpgt_epi16(f, idx_lo)), _mm256_or_si256(a.hi, _mm256_cmpgt_epi16(f, idx_hi))};
}

__attribute__((target("avx2"))) inline uint32_t lane_min(Lanes u) {
    const __m256i m = _mm256_min_epu16(u.lo, u.hi);
    const __m128i h = _mm_min_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    return (uint32_t)_mm_cvtsi128_si32(_mm_minpos_epu16(h)) & 0xFFFF;
}

// Minimum of the usable sums (saturated at 65535).
__attribute__((target("avx2"))) inline uint32_t region_min(Lanes a, uint32_t steps) {
    return lane_min(usable(a, steps));
}

// Cheapest table of the bands [from, to) from the true sums.
int32_t exact_min(const uint16_t (*costs)[30], int32_t from, int32_t to, int32_t *acc, int16_t *index) {
    sum_refbits_S(costs, acc, (int16_t)from, (int16_t)to);
    uint16_t i;
    const int32_t bits = find_minbits_S(acc, &i);
    *index = (int16_t)i;
    return bits;
}

// Minimum and its cost index (the highest lane holding it) of the bands
// [from, to) summed in a; both from the 32-bit scan when the minimum
// saturated.
__attribute__((target("avx2"), always_inline)) inline int32_t region_min_index(Lanes a, uint32_t steps, const uint16_t (*costs)[30],
                                                         int32_t from, int32_t to, int32_t *acc, int16_t *index) {
    const Lanes u = usable(a, steps);
    const uint32_t m = lane_min(u);
    if (m >= 65535) return exact_min(costs, from, to, acc, index);
    const __m256i v = _mm256_set1_epi16((short)m);
    const uint32_t eq = lane_mask(_mm256_cmpeq_epi16(u.lo, v), _mm256_cmpeq_epi16(u.hi, v));
    *index = (int16_t)(31 - __builtin_clz(eq));
    return (int32_t)m;
}

// A prefix or suffix table entry: the minimum held at HCB_IMPOSSIBLE.
__attribute__((target("avx2"))) int16_t region_entry(Lanes a, uint32_t steps, const uint16_t (*costs)[30],
                                                     int32_t from, int32_t to, int32_t *acc, int16_t *index) {
    const int32_t bits = region_min_index(a, steps, costs, from, to, acc, index);
    return (int16_t)(bits < HCB_IMPOSSIBLE ? bits : HCB_IMPOSSIBLE);
}

}  // namespace

__attribute__((target("avx2"))) int32_t region_long_avx2(const uint16_t (*costs)[30], int16_t nb,
                                                        RegionSearch *search) {
    static const uint32_t steps = scan_steps();
    Lanes band[22];
    for (int b = 0; b < nb; b++) band[b] = load_band(costs[b]);
    const Lanes zero = {_mm256_setzero_si256(), _mm256_setzero_si256()};

    const int32_t m = nb < 16 ? nb : 16;
    Lanes a = zero;
    for (int32_t i = 1; i <= m; i++) {
        a = add_sat(a, band[i - 1]);
        search->prefix_bits[i] = region_entry(a, steps, costs, 0, i, search->acc, &search->prefix_index[i]);
    }
    a = zero;
    for (int32_t j = nb - 1; j >= 1; j--) {
        a = add_sat(a, band[j]);
        search->suffix_bits[j] = region_entry(a, steps, costs, j, nb, search->acc, &search->suffix_index[j]);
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
            if (r1 > 1) a = add_sat(a, band[r0 + r1 - 1]);
            // Region 1 costs at least nothing: a division whose other two
            // regions reach the best already cannot replace it.
            const int32_t end = r0 + r1;
            const int32_t outer = search->prefix_bits[r0] + search->suffix_bits[end];
            if (outer >= best) continue;
            int32_t t;
            if (end == shared && end != nb) {
                // A coded region 2 from this band must use region 1's table.
                int16_t i1;
                t = outer + (int32_t)region_min_index(a, steps, costs, r0, end, search->acc, &i1);
                if (HCB_order[search->suffix_index[end]] != HCB_order[i1]) continue;
            } else {
                t = outer + (int32_t)region_min(a, steps);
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

#endif
