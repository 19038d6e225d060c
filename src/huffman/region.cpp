// Region division of the big-value part: the region boundaries and tables
// that minimise the Huffman bits, from the per-band cost vectors.
//
// Long blocks try every admissible division (region 0 of 1..16 bands,
// region 1 of 1..8 bands, region 2 the rest) with prefix minima for region 0
// and suffix minima for region 2, so each candidate costs one minimum search.
// Blocks with window switching have their boundary fixed by the format.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <climits>

#include "huffman/huffman.h"
#include "state/kernels.h"

namespace {

// Prefix and suffix minima are kept in 16 bits; a region no table can code
// keeps the impossible cost rather than wrapping into a small number.
inline int16_t saturate(int32_t bits) { return (int16_t)(bits < HCB_IMPOSSIBLE ? bits : HCB_IMPOSSIBLE); }

inline void clear_acc(int32_t *acc) {
    for (int k = 0; k < 30; k++) acc[k] = 0;
}

inline void set_acc(const uint16_t *c, int32_t *acc) {
    for (int k = 0; k < 30; k++) acc[k] = c[k];
}

void store_result(RegionSearch *s, int32_t r0, int32_t r1, int32_t t0, int32_t t1, int32_t t2) {
    s->acc[0] = r0;
    s->acc[1] = r1;
    s->acc[2] = t0;
    s->acc[3] = t1;
    s->acc[4] = t2;
}

}  // namespace

// Scans from the largest-capacity table down. A sum of HCB_IMPOSSIBLE or
// more at a point where the capacity steps down means that table and every
// table before it cannot code the region. Only strictly smaller sums replace
// the minimum, so ties go to the table later in HCB_order.
//
// The vector form does the same in three whole-vector steps: the highest
// step position holding an impossible sum bounds the usable tables from
// below, then the minimum of the usable sums, then the highest index holding
// it. Index 0 counts as a step (table 0 is usable only when possible), index
// 29 never does (it is where the scan starts).
MP3_EXPORT int32_t find_minbits_S(const int32_t *acc, uint16_t *index) {
    return kernels().find_minbits(acc, index);
}

#if defined(__x86_64__)
namespace {

// Bit k: index k is a step position of the scan (see find_minbits_S).
uint32_t step_positions() {
    uint32_t bits = 1;
    for (int k = 1; k <= 28; k++)
        if (HCB_capacity[k] != HCB_capacity[k + 1]) bits |= 1u << k;
    return bits;
}

// Bit j of the result: lane j of the 32 compare lanes (all ones or zero).
__attribute__((target("avx2"))) inline uint32_t lane_bits(__m256i c0, __m256i c1, __m256i c2, __m256i c3) {
    const __m256i b = _mm256_packs_epi16(_mm256_packs_epi32(c0, c1), _mm256_packs_epi32(c2, c3));
    return (uint32_t)_mm256_movemask_epi8(_mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

}  // namespace

__attribute__((target("avx2"))) int32_t find_minbits_avx2(const int32_t *acc, uint16_t *index) {
    static const uint32_t steps = step_positions();
    alignas(32) int32_t a[32];
    __builtin_memcpy(a, acc, 30 * sizeof(int32_t));
    a[30] = a[31] = INT32_MAX;
    __m256i v[4];
    for (int i = 0; i < 4; i++) v[i] = _mm256_load_si256((const __m256i *)(a + 8 * i));
    const __m256i lim = _mm256_set1_epi32(HCB_IMPOSSIBLE - 1);
    const uint32_t imp = lane_bits(_mm256_cmpgt_epi32(v[0], lim), _mm256_cmpgt_epi32(v[1], lim),
                                   _mm256_cmpgt_epi32(v[2], lim), _mm256_cmpgt_epi32(v[3], lim));
    const uint32_t brk = imp & steps;
    // Lowest usable index: above the highest impossible step.
    const int lo = brk ? 32 - __builtin_clz(brk) : 0;
    const __m256i below = _mm256_set1_epi32(lo);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i big = _mm256_set1_epi32(INT32_MAX);
    __m256i m = big;
    for (int i = 0; i < 4; i++) {
        const __m256i idx = _mm256_add_epi32(lane, _mm256_set1_epi32(8 * i));
        v[i] = _mm256_blendv_epi8(v[i], big, _mm256_cmpgt_epi32(below, idx));
        m = _mm256_min_epi32(m, v[i]);
    }
    m = _mm256_min_epi32(m, _mm256_permute2x128_si256(m, m, 1));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0x4E));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0xB1));
    const uint32_t eq = lane_bits(_mm256_cmpeq_epi32(v[0], m), _mm256_cmpeq_epi32(v[1], m),
                                  _mm256_cmpeq_epi32(v[2], m), _mm256_cmpeq_epi32(v[3], m)) &
                        0x3FFFFFFFu;
    // Every usable lane is below INT32_MAX, and lane 29 is always usable.
    const int k = 31 - __builtin_clz(eq);
    *index = (uint16_t)k;
    return a[k];
}
#endif

int32_t find_minbits_scalar(const int32_t *acc, uint16_t *index) {
    int32_t best = acc[29];
    int32_t idx = 29;
    int k = 28;
    for (; k >= 1; k--) {
        int32_t a = acc[k];
        if (HCB_capacity[k] != HCB_capacity[k + 1] && a > HCB_IMPOSSIBLE - 1) break;
        // Branch-free select: which sum is smaller is data, not pattern.
        bool lt = a < best;
        best = lt ? a : best;
        idx = lt ? k : idx;
    }
    if (k == 0 && acc[0] < HCB_IMPOSSIBLE && acc[0] < best) {
        best = acc[0];
        idx = 0;
    }
    *index = (uint16_t)idx;
    return best;
}

MP3_EXPORT void sum_refbits_S(const uint16_t (*costs)[30], int32_t *acc, int16_t from, int16_t to) {
    clear_acc(acc);
    for (int32_t b = from; b < to; b++) add_bits(costs, acc, b);
}

MP3_EXPORT void add_bits(const uint16_t (*costs)[30], int32_t *acc, int32_t band) {
    const uint16_t *c = costs[band];
    for (int k = 0; k < 30; k++) acc[k] += c[k];
}

MP3_EXPORT void sub_bits(const uint16_t (*costs)[30], int32_t *acc, int32_t band) {
    const uint16_t *c = costs[band];
    for (int k = 0; k < 30; k++) acc[k] -= c[k];
}

MP3_EXPORT void bit_move_R(const uint16_t (*costs)[30], int32_t band, int32_t *acc_a, int32_t *acc_b) {
    add_bits(costs, acc_a, band);
    sub_bits(costs, acc_b, band);
}

MP3_EXPORT void sum_refbits_L(const uint16_t (*costs)[30], int32_t *acc_a, int32_t *acc_b, int16_t from,
                              int16_t to) {
    set_acc(costs[from], acc_a);
    sum_refbits_S(costs, acc_b, (int16_t)(from + 1), to);
}

MP3_EXPORT int32_t find_minbits_L(const int32_t *acc_a, const int32_t *acc_b, uint16_t *index_a,
                                  uint16_t *index_b) {
    return find_minbits_S(acc_a, index_a) + find_minbits_S(acc_b, index_b);
}

namespace {

// Switched blocks: region 0 is the first 8 (long) or 9 (short) bands, region 1
// the rest, each with its cheapest table.
int32_t switched_regions(const uint16_t (*costs)[30], int16_t nb, uint16_t block_type, RegionSearch *search) {
    int32_t *acc = search->acc;
    uint16_t i0, i1;
    const int32_t s = block_type == 2 ? 9 : 8;
    if (nb <= s) {
        sum_refbits_S(costs, acc, 0, nb);
        const int32_t bits = find_minbits_S(acc, &i0);
        store_result(search, nb, 0, HCB_order[i0], 0, 0);
        return bits;
    }
    sum_refbits_S(costs, acc, 0, (int16_t)s);
    int32_t bits = find_minbits_S(acc, &i0);
    sum_refbits_S(costs, acc, (int16_t)s, nb);
    bits += find_minbits_S(acc, &i1);
    store_result(search, s, nb - s, HCB_order[i0], HCB_order[i1], 0);
    return bits;
}

// The cheapest single table for the first i bands, i = 1..m, and for bands
// j..nb-1; an empty region 2 is free.
void prefix_and_suffix_tables(const uint16_t (*costs)[30], int16_t nb, int32_t m, RegionSearch *search) {
    int32_t *acc = search->acc;
    uint16_t i0;
    clear_acc(acc);
    for (int32_t i = 1; i <= m; i++) {
        add_bits(costs, acc, i - 1);
        search->prefix_bits[i] = saturate(find_minbits_S(acc, &i0));
        search->prefix_index[i] = (int16_t)i0;
    }
    for (int32_t b = m; b < nb; b++) add_bits(costs, acc, b);
    for (int32_t j = 0; j <= nb - 2; j++) {
        sub_bits(costs, acc, j);
        search->suffix_bits[j + 1] = saturate(find_minbits_S(acc, &i0));
        search->suffix_index[j + 1] = (int16_t)i0;
    }
    search->suffix_bits[nb] = 0;
    search->suffix_index[nb] = 0;
}

// Every split of region 0 (up to m bands) and region 1 (up to 8 bands), with
// region 2 taking the rest; stores the cheapest and returns its bits.
int32_t best_long_split(const uint16_t (*costs)[30], int16_t nb, int32_t m, RegionSearch *search) {
    int32_t *acc = search->acc;
    uint16_t i1;
    int32_t best = 32767;
    int32_t b0 = 0, b1 = 0, x0 = 0, x1 = 0, x2 = 0;
    for (int32_t r0 = 1; r0 <= m; r0++) {
        const int32_t rest = nb - r0;
        const int32_t l = rest < 8 ? rest : 8;
        if (l == 0) {
            const int32_t t = search->prefix_bits[r0];
            if (t < best) {
                best = t;
                b0 = r0;
                b1 = 0;
                x0 = search->prefix_index[r0];
                x1 = 0;
                x2 = 0;
            }
            continue;
        }
        set_acc(costs[r0], acc);
        for (int32_t r1 = 1; r1 <= l; r1++) {
            if (r1 > 1) add_bits(costs, acc, r0 + r1 - 1);
            const int32_t t = search->prefix_bits[r0] + find_minbits_S(acc, &i1) + search->suffix_bits[r0 + r1];
            int32_t i2 = search->suffix_index[r0 + r1];
            if (r0 + r1 == search->shared_table_band) {
                // An empty region 2 takes region 1's table for free; a
                // coded one must have it already.
                if (r0 + r1 == nb) i2 = i1;
                else if (HCB_order[i2] != HCB_order[i1]) continue;
            }
            if (t < best) {
                best = t;
                b0 = r0;
                b1 = r1;
                x0 = search->prefix_index[r0];
                x1 = i1;
                x2 = i2;
            }
        }
    }
    store_result(search, b0, b1, HCB_order[x0], HCB_order[x1], HCB_order[x2]);
    return best;
}

}  // namespace

MP3_EXPORT int32_t HCB_big_optimize(const uint16_t (*costs)[30], int16_t nb, uint16_t block_type,
                                    RegionSearch *search) {
    if (nb <= 0) {
        store_result(search, 0, 0, 0, 0, 0);
        return 0;
    }
    if (block_type != 0) return switched_regions(costs, nb, block_type, search);
    return kernels().region_long(costs, nb, search);
}

int32_t region_long_scalar(const uint16_t (*costs)[30], int16_t nb, RegionSearch *search) {
    const int32_t m = nb < 16 ? nb : 16;
    prefix_and_suffix_tables(costs, nb, m, search);
    return best_long_split(costs, nb, m, search);
}
