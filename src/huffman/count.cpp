// Huffman bit counting: per-band cost vectors, the count1 table choice and
// the exported counting utilities.
//
// Each pass reads a band once and adds one packed length word per pair, so
// that two or three tables are counted by one addition; the per-table totals
// are split from the word's fields afterwards. Passes whose fields are only
// 10 or 11 bits wide run in chunks of 64 pairs, which no field can overflow.
#include "huffman/huffman.h"
#include "state/kernels.h"

namespace {

constexpr int32_t kChunk = 64;

// Largest magnitude of a cost index group, by the first cost index of the
// group's tables.
constexpr int kIdx1 = 1, kIdx2_3 = 2, kIdx5_6 = 4, kIdx7_8_9 = 6, kIdx10_11_12 = 9, kIdx13_15 = 12,
              kIdxEsc = 14;

inline uint32_t mag(const int16_t *p, int32_t i) { return (uint16_t)p[i]; }

inline uint32_t clamp15(uint32_t v) { return v < 15 ? v : 15; }

int32_t sum_len1(const int16_t *p, int32_t npairs) {
    int32_t s = 0;
    for (int32_t i = 0; i < npairs; i++) s += HCB_len_1[2 * mag(p, 2 * i) + mag(p, 2 * i + 1)];
    return s;
}

// Sum of a table with two 16-bit halves (no half can exceed 288 pairs of
// at most 21 bits).
uint32_t sum_halves(const uint32_t *tab, uint32_t d, const int16_t *p, int32_t npairs) {
    uint32_t s = 0;
    for (int32_t i = 0; i < npairs; i++) s += tab[d * mag(p, 2 * i) + mag(p, 2 * i + 1)];
    return s;
}

// Sum of a 10/11/11-bit table: lo = bits 0-9, mid = 10-20, hi = 21-31.
void sum_fields(const uint32_t *tab, uint32_t d, const int16_t *p, int32_t npairs, int32_t *lo, int32_t *mid,
                int32_t *hi) {
    int32_t a = 0, b = 0, c = 0;
    for (int32_t start = 0; start < npairs; start += kChunk) {
        int32_t end = npairs - start < kChunk ? npairs : start + kChunk;
        uint32_t s = 0;
        for (int32_t i = start; i < end; i++) s += tab[d * mag(p, 2 * i) + mag(p, 2 * i + 1)];
        a += (int32_t)(s & 0x3FF);
        b += (int32_t)((s >> 10) & 0x7FF);
        c += (int32_t)(s >> 21);
    }
    *lo = a;
    *mid = b;
    *hi = c;
}

// Sum of a 16x16 table over indexes clamped at 15, with the number of
// magnitudes of 15 or more.
uint32_t sum_clamped(const uint32_t *tab, const int16_t *p, int32_t npairs, int32_t *esc) {
    uint32_t s = 0;
    int32_t e = 0;
    for (int32_t i = 0; i < npairs; i++) {
        uint32_t x = mag(p, 2 * i), y = mag(p, 2 * i + 1);
        e += (x >= 15) + (y >= 15);
        s += tab[16 * clamp15(x) + clamp15(y)];
    }
    *esc = e;
    return s;
}

// Packed count1 totals: table A in the low half, table B in the high half.
// A leftover pair counts as a quadruple with x = y = 0.
uint32_t sum_count1(const int16_t *p, int32_t n) {
    uint32_t s = 0;
    int32_t quads = n >> 2;
    for (int32_t i = 0; i < quads; i++) {
        const int16_t *q = p + 4 * i;
        s += HCB_len_ct1[8 * mag(q, 0) + 4 * mag(q, 1) + 2 * mag(q, 2) + mag(q, 3)];
    }
    if ((n >> 1) & 1) {
        const int16_t *q = p + 4 * quads;
        s += HCB_len_ct1[8 * mag(q, 0) + 4 * mag(q, 1)];
    }
    return s;
}

inline int32_t min2(int32_t a, int32_t b) { return a < b ? a : b; }

// Best of the table-16 and table-24 families for maxval (linbits by range).
int32_t min_dim16(int32_t l16, int32_t l24, int32_t e, int32_t maxval) {
    if (maxval <= 16) return min2(l16 + e, l24 + 4 * e);
    if (maxval <= 18) return min2(l16 + 2 * e, l24 + 4 * e);
    if (maxval <= 22) return min2(l16 + 3 * e, l24 + 4 * e);
    if (maxval <= 30) return min2(l16, l24) + 4 * e;
    if (maxval <= 46) return min2(l16 + 6 * e, l24 + 5 * e);
    if (maxval <= 78) return min2(l16, l24) + 6 * e;
    if (maxval <= 142) return min2(l16 + 8 * e, l24 + 7 * e);
    if (maxval <= 270) return min2(l16, l24) + 8 * e;
    if (maxval <= 526) return min2(l16 + 10 * e, l24 + 9 * e);
    if (maxval <= 1038) return min2(l16 + 10 * e, l24 + 11 * e);
    if (maxval <= 2062) return min2(l16 + 13 * e, l24 + 11 * e);
    return min2(l16, l24) + 13 * e;
}

}  // namespace

MP3_EXPORT void HCB_ref(const int16_t *pairs, int16_t maxval, int16_t n, uint16_t *out) {
    kernels().hcb_count(pairs, maxval, n, out);
}

void HCB_ref_scalar(const int16_t *pairs, int16_t maxval, int16_t n, uint16_t *out) {
    int32_t np = n > 0 ? n >> 1 : 0;
    for (int k = 0; k < 30; k++) out[k] = HCB_IMPOSSIBLE;
    if (maxval > HCB_capacity[29]) return;
    if (maxval <= 0) out[0] = 0;
    if (maxval <= HCB_capacity[kIdx1]) out[kIdx1] = (uint16_t)sum_len1(pairs, np);
    if (maxval <= HCB_capacity[kIdx2_3]) {
        uint32_t s = sum_halves(HCB_len_2_3, 3, pairs, np);
        out[kIdx2_3] = (uint16_t)(s & 0xFFFF);
        out[kIdx2_3 + 1] = (uint16_t)(s >> 16);
    }
    if (maxval <= HCB_capacity[kIdx5_6]) {
        uint32_t s = sum_halves(HCB_len_5_6, 4, pairs, np);
        out[kIdx5_6] = (uint16_t)(s & 0xFFFF);
        out[kIdx5_6 + 1] = (uint16_t)(s >> 16);
    }
    if (maxval <= HCB_capacity[kIdx7_8_9]) {
        int32_t t9, t7, t8;
        sum_fields(HCB_len_7_8_9, 6, pairs, np, &t9, &t7, &t8);
        out[kIdx7_8_9] = (uint16_t)t7;
        out[kIdx7_8_9 + 1] = (uint16_t)t8;
        out[kIdx7_8_9 + 2] = (uint16_t)t9;
    }
    if (maxval <= HCB_capacity[kIdx10_11_12]) {
        int32_t t12, t10, t11;
        sum_fields(HCB_len_10_11_12, 8, pairs, np, &t12, &t10, &t11);
        out[kIdx10_11_12] = (uint16_t)t10;
        out[kIdx10_11_12 + 1] = (uint16_t)t11;
        out[kIdx10_11_12 + 2] = (uint16_t)t12;
    }
    if (maxval <= HCB_capacity[kIdx13_15]) {
        uint32_t s = sum_halves(HCB_len_13_15, 16, pairs, np);
        out[kIdx13_15] = (uint16_t)(s & 0xFFFF);
        out[kIdx13_15 + 1] = (uint16_t)(s >> 16);
    }
    int32_t esc;
    uint32_t s = sum_clamped(HCB_len_16_24, pairs, np, &esc);
    int32_t l16 = (int32_t)(s & 0xFFFF), l24 = (int32_t)(s >> 16);
    // A select rather than a skip, so the loop has no data-dependent branch.
    for (int k = kIdxEsc; k < 30; k++) {
        const int t = HCB_order[k];
        const uint16_t bits = (uint16_t)((t < kFirstTable24Words ? l16 : l24) + esc * HCB_dim[t]);
        out[k] = maxval > HCB_capacity[k] ? (uint16_t)HCB_IMPOSSIBLE : bits;
    }
}

MP3_EXPORT int32_t HCB_ct1_optimize(const int16_t *values, int32_t n, int16_t *select) {
    *select = 0;
    if (n <= 0) return 0;
    uint32_t s = sum_count1(values, n);
    int32_t a = (int32_t)(s & 0xFFFF), b = (int32_t)(s >> 16);
    if (a <= b) return a;
    *select = 1;
    return b;
}

MP3_EXPORT void HCB_count_dim2(const int16_t *pairs, int32_t npairs, uint16_t *out) {
    out[0] = (uint16_t)sum_len1(pairs, npairs);
}

MP3_EXPORT void HCB_count_dim3(const int16_t *pairs, int32_t npairs, uint16_t *out) {
    uint32_t s = sum_halves(HCB_len_2_3, 3, pairs, npairs);
    out[0] = (uint16_t)(s & 0xFFFF);
    out[1] = (uint16_t)(s >> 16);
}

MP3_EXPORT void HCB_count_dim4(const int16_t *pairs, int32_t npairs, uint16_t *out) {
    uint32_t s = sum_halves(HCB_len_5_6, 4, pairs, npairs);
    out[0] = (uint16_t)(s & 0xFFFF);
    out[1] = (uint16_t)(s >> 16);
}

MP3_EXPORT int32_t HCB_count_dim6(const int16_t *pairs, int32_t npairs, uint16_t *out) {
    int32_t t9, t7, t8;
    sum_fields(HCB_len_7_8_9, 6, pairs, npairs, &t9, &t7, &t8);
    out[0] = (uint16_t)t7;
    out[1] = (uint16_t)t8;
    out[2] = (uint16_t)t9;
    return t7;
}

MP3_EXPORT int32_t HCB_count_dim8(const int16_t *pairs, int32_t npairs, uint16_t *out) {
    int32_t t12, t10, t11;
    sum_fields(HCB_len_10_11_12, 8, pairs, npairs, &t12, &t10, &t11);
    out[0] = (uint16_t)t10;
    out[1] = (uint16_t)t11;
    out[2] = (uint16_t)t12;
    return t10;
}

// Magnitudes are expected below 15 here; indexes are clamped all the same so
// that a larger value cannot read outside the tables.
MP3_EXPORT void HCB_count_dim14(const int16_t *pairs, int32_t npairs, uint16_t *out) {
    int32_t esc;
    uint32_t a = sum_clamped(HCB_len_13_15, pairs, npairs, &esc);
    uint32_t b = sum_clamped(HCB_len_16_24, pairs, npairs, &esc);
    out[0] = (uint16_t)(a & 0xFFFF);
    out[1] = (uint16_t)(a >> 16);
    out[2] = (uint16_t)(b & 0xFFFF);
    out[3] = (uint16_t)(b >> 16);
}

MP3_EXPORT void HCB_count_dim15(const int16_t *pairs, int32_t npairs, uint16_t *out, uint16_t *esc) {
    int32_t e;
    uint32_t a = sum_clamped(HCB_len_13_15, pairs, npairs, &e);
    uint32_t b = sum_clamped(HCB_len_16_24, pairs, npairs, &e);
    out[0] = (uint16_t)(a & 0xFFFF);
    out[1] = (uint16_t)(a >> 16);
    out[2] = (uint16_t)(b & 0xFFFF);
    out[3] = (uint16_t)(b >> 16);
    *esc = (uint16_t)e;
}

MP3_EXPORT int32_t HCB_count_Q(const int16_t *values, int32_t n, int32_t *total_a) {
    uint32_t s = n > 0 ? sum_count1(values, n) : 0;
    int32_t a = (int32_t)(s & 0xFFFF), b = (int32_t)(s >> 16);
    *total_a = a;
    return a <= b ? a : -b;
}

MP3_EXPORT int32_t HCB_min_dim2(const int16_t *pairs, int32_t npairs, int32_t limit) {
    return min2(limit, sum_len1(pairs, npairs));
}

MP3_EXPORT int32_t HCB_min_dim3(const int16_t *pairs, int32_t npairs, int32_t limit) {
    uint32_t s = sum_halves(HCB_len_2_3, 3, pairs, npairs);
    return min2(limit, min2((int32_t)(s & 0xFFFF), (int32_t)(s >> 16)));
}

MP3_EXPORT int32_t HCB_min_dim4(const int16_t *pairs, int32_t npairs, int32_t limit) {
    uint32_t s = sum_halves(HCB_len_5_6, 4, pairs, npairs);
    return min2(limit, min2((int32_t)(s & 0xFFFF), (int32_t)(s >> 16)));
}

MP3_EXPORT int32_t HCB_min_dim6(const int16_t *pairs, int32_t npairs, int32_t limit) {
    int32_t t9, t7, t8;
    sum_fields(HCB_len_7_8_9, 6, pairs, npairs, &t9, &t7, &t8);
    return min2(limit, min2(t7, min2(t8, t9)));
}

MP3_EXPORT int32_t HCB_min_dim8(const int16_t *pairs, int32_t npairs, int32_t limit) {
    int32_t t12, t10, t11;
    sum_fields(HCB_len_10_11_12, 8, pairs, npairs, &t12, &t10, &t11);
    return min2(limit, min2(t10, min2(t11, t12)));
}

MP3_EXPORT int32_t HCB_min_dim14(const int16_t *pairs, int32_t npairs, int32_t limit) {
    uint16_t t[4];
    HCB_count_dim14(pairs, npairs, t);
    return min2(limit, min2(min2(t[0], t[1]), min2(t[2], t[3])));
}

MP3_EXPORT int32_t HCB_min_Q(const int16_t *values, int32_t n, int32_t limit) {
    uint32_t s = n > 0 ? sum_count1(values, n) : 0;
    return min2(limit, min2((int32_t)(s & 0xFFFF), (int32_t)(s >> 16)));
}

MP3_EXPORT int32_t HCB_min_dim16(const int16_t *pairs, int32_t npairs, int32_t limit, int16_t maxval,
                                 uint16_t *esc) {
    int32_t e;
    uint32_t s = sum_clamped(HCB_len_16_24, pairs, npairs, &e);
    if (esc) *esc = (uint16_t)e;
    return min2(limit, min_dim16((int32_t)(s & 0xFFFF), (int32_t)(s >> 16), e, maxval));
}

MP3_EXPORT int32_t HCB_min(const int16_t *pairs, uint16_t maxval, int32_t n) {
    int32_t np = n > 0 ? n >> 1 : 0;
    // A magnitude beyond every table's capacity keeps the impossible cost.
    int32_t best = HCB_IMPOSSIBLE;
    if (maxval == 0) return 0;
    if (maxval == 1) {
        best = HCB_min_Q(pairs, n, best);
        best = HCB_min_dim2(pairs, np, best);
    } else if (maxval == 2) {
        best = HCB_min_dim3(pairs, np, best);
        best = HCB_min_dim4(pairs, np, best);
    } else if (maxval == 3) {
        best = HCB_min_dim4(pairs, np, best);
        best = HCB_min_dim6(pairs, np, best);
    } else if (maxval <= 5) {
        best = HCB_min_dim6(pairs, np, best);
        best = HCB_min_dim8(pairs, np, best);
    } else if (maxval <= 7) {
        best = HCB_min_dim8(pairs, np, best);
        best = HCB_min_dim14(pairs, np, best);
    } else if (maxval <= 14) {
        best = HCB_min_dim14(pairs, np, best);
    } else if (maxval <= HCB_capacity[29]) {
        best = HCB_min_dim16(pairs, np, best, (int16_t)maxval, nullptr);
    }
    return best;
}
