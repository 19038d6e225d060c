// Region division against a brute-force search over every admissible
// division, on random cost tables shaped like real ones (a band's tables
// below its capacity cost HCB_IMPOSSIBLE) with many ties.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "huffman/huffman.h"

namespace {

using Costs = std::vector<std::array<uint16_t, 30>>;

Costs random_costs(std::mt19937 &rng, int nb) {
    Costs c(nb);
    for (int b = 0; b < nb; b++) {
        // The first usable cost index: a band's largest magnitude picks it.
        int first = (int)(rng() % 30);
        if (rng() % 4 == 0) first = 29 - (int)(rng() % 3);
        // Narrow ranges give many equal sums.
        int range = rng() % 3 == 0 ? 3 : 300;
        for (int k = 0; k < 30; k++)
            c[b][k] = k < first ? HCB_IMPOSSIBLE : (uint16_t)(rng() % range);
    }
    return c;
}

// Cheapest table of bands [from, to): the smallest sum over the usable
// tables, ties to the later cost index; an empty region is free with index 0.
int best_table(const Costs &c, int from, int to, int *index) {
    *index = 0;
    if (from >= to) {
        *index = 0;
        return 0;
    }
    int best = 1 << 30;
    for (int k = 0; k < 30; k++) {
        int sum = 0;
        bool usable = true;
        for (int b = from; b < to; b++) {
            if (c[b][k] >= HCB_IMPOSSIBLE) usable = false;
            sum += c[b][k];
        }
        if (usable && sum <= best) {
            best = sum;
            *index = k;
        }
    }
    return best;
}

struct Division {
    int bits, r0, r1, t0, t1, t2;
};

// Every region 0 of 1..16 bands and region 1 of 1..8 bands (0 only when
// region 0 takes all), in that order; the first of equal totals wins.
// shared: region 2 may start at this band only when it is coded with region
// 1's table; an empty region 2 starting there takes that table.
Division brute_long(const Costs &c, int nb, int shared = 0) {
    Division best{1 << 30, 0, 0, 0, 0, 0};
    for (int r0 = 1; r0 <= std::min(nb, 16); r0++) {
        int rest = nb - r0;
        for (int r1 = rest == 0 ? 0 : 1; r1 <= std::min(rest, 8); r1++) {
            int i0 = 0, i1 = 0, i2 = 0;
            int bits = best_table(c, 0, r0, &i0) + best_table(c, r0, r0 + r1, &i1) +
                       best_table(c, r0 + r1, nb, &i2);
            if (r1 == 0) i1 = 0;
            int t2 = HCB_order[i2];
            if (r0 + r1 == shared) {
                if (r0 + r1 == nb) t2 = HCB_order[i1];
                else if (t2 != HCB_order[i1]) continue;
            }
            if (bits < best.bits) best = {bits, r0, r1, HCB_order[i0], HCB_order[i1], t2};
        }
    }
    return best;
}

Division run(const Costs &c, int nb, int block_type, int shared = 0) {
    RegionSearch s{};
    s.shared_table_band = (int16_t)shared;
    for (int k = 0; k < 30; k++) s.acc[k] = 12345;
    int bits = HCB_big_optimize(reinterpret_cast<const uint16_t(*)[30]>(c.data()), (int16_t)nb,
                                (uint16_t)block_type, &s);
    return {bits, s.acc[0], s.acc[1], s.acc[2], s.acc[3], s.acc[4]};
}

void expect_same(const Division &a, const Division &b, const char *what) {
    EXPECT_EQ(a.bits, b.bits) << what;
    EXPECT_EQ(a.r0, b.r0) << what;
    EXPECT_EQ(a.r1, b.r1) << what;
    EXPECT_EQ(a.t0, b.t0) << what;
    EXPECT_EQ(a.t1, b.t1) << what;
    EXPECT_EQ(a.t2, b.t2) << what;
}

TEST(HuffmanRegion, LongBlocksMatchBruteForce) {
    std::mt19937 rng(5);
    for (int rep = 0; rep < 1500; rep++) {
        int nb = 1 + rep % 22;
        Costs c = random_costs(rng, nb);
        Division want = brute_long(c, nb);
        Division got = run(c, nb, 0);
        expect_same(got, want, "long");
        ASSERT_LE(got.r0, 16);
        ASSERT_LE(got.r1, 8);
        if (HasFailure()) {
            ADD_FAILURE() << "nb " << nb << " rep " << rep;
            return;
        }
    }
}

// The region-2 start at band 18 that some decoders place two lines early:
// only with region 1's table, and free when region 2 is empty.
TEST(HuffmanRegion, SharedTableBandMatchesBruteForce) {
    std::mt19937 rng(8);
    int changed = 0;
    for (int rep = 0; rep < 1500; rep++) {
        int nb = 18 + rep % 5;
        Costs c = random_costs(rng, nb);
        Division got = run(c, nb, 0, 18);
        expect_same(got, brute_long(c, nb, 18), "shared table band");
        if (got.r0 + got.r1 == 18) {
            EXPECT_EQ(got.t2, got.t1);
        }
        Division free = run(c, nb, 0);
        changed += free.r0 != got.r0 || free.r1 != got.r1 || free.t2 != got.t2;
        if (HasFailure()) {
            ADD_FAILURE() << "nb " << nb << " rep " << rep;
            return;
        }
    }
    // The rule is exercised: it changes some divisions.
    EXPECT_GT(changed, 20);
}

TEST(HuffmanRegion, WindowSwitchingBlocksMatchBruteForce) {
    std::mt19937 rng(6);
    for (int rep = 0; rep < 2000; rep++) {
        int block_type = 1 + rep % 3;
        int nb = block_type == 2 ? rep % 40 : rep % 23;
        Costs c = random_costs(rng, std::max(nb, 1));
        int s = block_type == 2 ? 9 : 8;
        Division want{0, 0, 0, 0, 0, 0};
        if (nb > 0) {
            int r0 = std::min(nb, s), i0 = 0, i1 = 0;
            want.bits = best_table(c, 0, r0, &i0);
            want.r0 = r0;
            want.t0 = HCB_order[i0];
            if (nb > s) {
                want.bits += best_table(c, s, nb, &i1);
                want.r1 = nb - s;
                want.t1 = HCB_order[i1];
            }
        }
        expect_same(run(c, nb, block_type), want, "window switching");
        if (HasFailure()) {
            ADD_FAILURE() << "nb " << nb << " block_type " << block_type;
            return;
        }
    }
}

TEST(HuffmanRegion, StatedCases) {
    // A start block of 5 bands: one region, region 1 empty with table 0.
    std::mt19937 rng(7);
    Costs c = random_costs(rng, 12);
    Division d = run(c, 5, 1);
    EXPECT_EQ(d.r0, 5);
    EXPECT_EQ(d.r1, 0);
    EXPECT_EQ(d.t1, 0);
    // A short granule of 12 band-windows: 9 and 3.
    d = run(c, 12, 2);
    EXPECT_EQ(d.r0, 9);
    EXPECT_EQ(d.r1, 3);
    EXPECT_EQ(run(c, 0, 2).bits, 0);

    // Three equal long bands: all divisions cost the same, the first one
    // (1, 1, rest 1) wins; equal tables go to the later cost index.
    Costs eq(3);
    for (auto &v : eq)
        for (int k = 0; k < 30; k++) v[k] = k < 14 ? HCB_IMPOSSIBLE : 7;
    d = run(eq, 3, 0);
    EXPECT_EQ(d.bits, 21);
    EXPECT_EQ(d.r0, 1);
    EXPECT_EQ(d.r1, 1);
    EXPECT_EQ(d.t0, 31);
    EXPECT_EQ(d.t2, 31);
    // One table cheapest for every band: still the first division.
    for (auto &v : eq) v[20] = 1;
    d = run(eq, 3, 0);
    EXPECT_EQ(d.bits, 3);
    EXPECT_EQ(d.r0, 1);
    EXPECT_EQ(d.r1, 1);
    EXPECT_EQ(d.t0, HCB_order[20]);
    EXPECT_EQ(d.t2, HCB_order[20]);

    // 22 bands whose cheapest table changes at band 18: the only free
    // boundary pairs put the second boundary at 18, and since region 1 holds
    // at most 8 bands the first of them is (10, 8).
    Costs wide(22);
    for (int b = 0; b < 22; b++)
        for (int k = 0; k < 30; k++) wide[b][k] = (uint16_t)(k == (b < 18 ? 20 : 25) ? 1 : 50);
    d = run(wide, 22, 0);
    expect_same(d, brute_long(wide, 22), "22 bands");
    EXPECT_EQ(d.bits, 22);
    EXPECT_EQ(d.r0, 10);
    EXPECT_EQ(d.r1, 8);
    EXPECT_EQ(d.t2, HCB_order[25]);
}

// A band beyond every table's capacity (all costs impossible) must leave the
// total at or above the impossible cost, whatever the division, so that the
// caller codes the granule again instead of writing it.
TEST(HuffmanRegion, UncodableBandStaysImpossible) {
    std::mt19937 rng(9);
    for (int nb = 1; nb <= 22; nb++)
        for (int bad = 0; bad < nb; bad++) {
            Costs c = random_costs(rng, nb);
            c[bad].fill(HCB_IMPOSSIBLE);
            for (int bt = 0; bt < 4; bt++) EXPECT_GE(run(c, nb, bt).bits, HCB_IMPOSSIBLE) << nb << " " << bad;
        }
    Costs all(22);
    for (auto &v : all) v.fill(HCB_IMPOSSIBLE);
    EXPECT_GE(run(all, 22, 0).bits, HCB_IMPOSSIBLE);
}

#if defined(__x86_64__)
// The vector minimum search against the scalar scan on sums around the
// impossible cost, with ties and impossible values at and between the steps.
TEST(HuffmanRegion, VectorMinimumSearchEqualsScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(77);
    for (int trial = 0; trial < 200000; trial++) {
        int32_t acc[30];
        const int spread = trial % 3 == 0 ? 4 : 3000;
        for (auto &a : acc) a = 100 + (int32_t)(rng() % spread);
        for (int n = (int)(rng() % 4); n > 0; n--) acc[rng() % 30] = HCB_IMPOSSIBLE + (int32_t)(rng() % 3) - 1;
        if (trial % 5 == 0) acc[0] = (int32_t)(rng() % 200);
        uint16_t i_s = 99, i_v = 99;
        const int32_t b_s = find_minbits_scalar(acc, &i_s), b_v = find_minbits_avx2(acc, &i_v);
        ASSERT_EQ(b_s, b_v) << trial;
        ASSERT_EQ(i_s, i_v) << trial;
    }
}
#endif

#if defined(__x86_64__) || defined(__aarch64__)
// The 16-bit saturating long-block division of a vector form against the
// 32-bit scalar one: random tables, full-scale costs whose sums pass 65535
// (the saturated lanes), and bands no table can code, alone or throughout;
// with and without a band where region 2 must share region 1's table.
void expect_long_division_equal(int32_t (*form)(const uint16_t (*)[30], int16_t, RegionSearch *)) {
    std::mt19937 rng(78);
    for (int trial = 0; trial < 6000; trial++) {
        const int nb = 1 + trial % 22;
        Costs c = random_costs(rng, nb);
        const int kind = trial / 22 % 4;
        for (auto &band : c)
            for (auto &v : band) {
                if (kind == 1 && v < HCB_IMPOSSIBLE) v = (uint16_t)(HCB_IMPOSSIBLE - 1 - rng() % 3);
                if (kind == 2 && rng() % 8 == 0) v = HCB_IMPOSSIBLE;
                if (kind == 3) v = rng() % 2 ? HCB_IMPOSSIBLE : (uint16_t)(9000 + rng() % 4);
            }
        if (kind == 2 && trial % 7 == 0)
            for (auto &band : c) band.fill(HCB_IMPOSSIBLE);
        RegionSearch s{}, v{};
        s.shared_table_band = v.shared_table_band = (int16_t)(trial % 3 == 0 ? 0 : 1 + (int)(rng() % 22));
        const auto *costs = reinterpret_cast<const uint16_t(*)[30]>(c.data());
        const int32_t bits_s = region_long_scalar(costs, (int16_t)nb, &s);
        const int32_t bits_v = form(costs, (int16_t)nb, &v);
        ASSERT_EQ(bits_s, bits_v) << trial;
        for (int k = 0; k < 5; k++) ASSERT_EQ(s.acc[k], v.acc[k]) << trial << " field " << k;
        for (int i = 1; i <= std::min(nb, 16); i++) {
            ASSERT_EQ(s.prefix_bits[i], v.prefix_bits[i]) << trial << " prefix " << i;
            ASSERT_EQ(s.prefix_index[i], v.prefix_index[i]) << trial << " prefix " << i;
        }
        for (int j = 1; j <= nb; j++) {
            ASSERT_EQ(s.suffix_bits[j], v.suffix_bits[j]) << trial << " suffix " << j;
            ASSERT_EQ(s.suffix_index[j], v.suffix_index[j]) << trial << " suffix " << j;
        }
    }
}
#endif

#if defined(__x86_64__)
TEST(HuffmanRegion, VectorLongDivisionEqualsScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    expect_long_division_equal(region_long_avx2);
}
#endif

#if defined(__aarch64__)
TEST(HuffmanRegion, NeonLongDivisionEqualsScalar) { expect_long_division_equal(region_long_neon); }
#endif

TEST(HuffmanRegion, MinimumSearchAndAccumulators) {
    int32_t acc[30];
    uint16_t idx;
    for (int k = 0; k < 30; k++) acc[k] = 100;
    EXPECT_EQ(find_minbits_S(acc, &idx), 100);
    EXPECT_EQ(idx, 29);  // ties to table 31
    acc[28] = 99;
    acc[18] = 99;  // table 24 over table 19 at equal cost
    acc[17] = 99;
    EXPECT_EQ(find_minbits_S(acc, &idx), 99);
    EXPECT_EQ(idx, 28);
    acc[28] = 100;
    find_minbits_S(acc, &idx);
    EXPECT_EQ(idx, 18);
    // Table 0 only when it can code the region.
    for (int k = 0; k < 30; k++) acc[k] = 50;
    acc[0] = 0;
    EXPECT_EQ(find_minbits_S(acc, &idx), 0);
    EXPECT_EQ(idx, 0);
    acc[5] = HCB_IMPOSSIBLE;  // below the step at index 5 nothing is usable
    EXPECT_EQ(find_minbits_S(acc, &idx), 50);
    EXPECT_EQ(idx, 29);

    std::mt19937 rng(8);
    Costs c = random_costs(rng, 6);
    auto costs = reinterpret_cast<const uint16_t(*)[30]>(c.data());
    int32_t a[30], b[30];
    sum_refbits_S(costs, a, 1, 4);
    for (int k = 0; k < 30; k++) EXPECT_EQ(a[k], c[1][k] + c[2][k] + c[3][k]);
    sum_refbits_S(costs, a, 4, 4);
    for (int k = 0; k < 30; k++) EXPECT_EQ(a[k], 0);
    add_bits(costs, a, 5);
    sub_bits(costs, a, 2);
    for (int k = 0; k < 30; k++) EXPECT_EQ(a[k], c[5][k] - c[2][k]);
    sum_refbits_L(costs, a, b, 1, 5);
    for (int k = 0; k < 30; k++) {
        EXPECT_EQ(a[k], c[1][k]);
        EXPECT_EQ(b[k], c[2][k] + c[3][k] + c[4][k]);
    }
    bit_move_R(costs, 2, a, b);
    for (int k = 0; k < 30; k++) {
        EXPECT_EQ(a[k], c[1][k] + c[2][k]);
        EXPECT_EQ(b[k], c[3][k] + c[4][k]);
    }
    uint16_t ia, ib, ja, jb;
    int32_t both = find_minbits_L(a, b, &ia, &ib);
    EXPECT_EQ(both, find_minbits_S(a, &ja) + find_minbits_S(b, &jb));
    EXPECT_EQ(ia, ja);
    EXPECT_EQ(ib, jb);
}

}  // namespace
