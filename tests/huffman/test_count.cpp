// Bit counting against the text tables, and counting against writing: the
// costs HCB_ref and HCB_ct1_optimize report are the bits the writers put
// out, and a decoder built from the text tables reads the values back.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "bitstream/main_data.h"
#include "huffman/huffman.h"
#include "iso_huffman.h"

namespace {

struct Band {
    std::vector<int16_t> mag, sign;
};

// n lines with largest magnitude exactly maxval (n >= 1), a mix of zeros,
// small values and values over the whole range.
Band random_band(std::mt19937 &rng, int maxval, int n) {
    Band b;
    b.mag.resize(n);
    b.sign.resize(n);
    std::uniform_int_distribution<int> kind(0, 9);
    for (int i = 0; i < n; i++) {
        int k = kind(rng), v;
        if (k < 3)
            v = 0;
        else if (k < 7)
            v = std::uniform_int_distribution<int>(0, std::min(maxval, 16))(rng);
        else
            v = std::uniform_int_distribution<int>(0, maxval)(rng);
        b.mag[i] = (int16_t)v;
    }
    // Within the lines that form pairs, so that the counted maximum is maxval.
    int last = n >= 2 ? (n & ~1) - 1 : 0;
    b.mag[std::uniform_int_distribution<int>(0, last)(rng)] = (int16_t)maxval;
    for (int i = 0; i < n; i++) b.sign[i] = b.mag[i] != 0 && (rng() & 1) ? 0 : 2;
    return b;
}

int reference_cost(int t, const Band &b, int n) {
    int bits = 0;
    for (int i = 0; i + 1 < n; i += 2) bits += iso::pair_bits(t, b.mag[i], b.mag[i + 1]);
    return bits;
}

int band_max(const Band &b, int n) {
    int m = 0;
    for (int i = 0; i < n; i++) m = std::max(m, (int)b.mag[i]);
    return m;
}

// The named Huffman limits from the standard's tables: the largest magnitude
// any table codes, and the only table whose longest pair (code, linbits and
// signs) exceeds the 32 bits one write takes; the linbits restart where the
// second code book begins.
TEST(HuffmanLimits, NamedLimitsFollowFromTheTextTables) {
    int largest = 0;
    for (int t = 1; t < 32; t++)
        if (t != 4 && t != 14) largest = std::max(largest, iso::capacity(t));
    EXPECT_EQ(kEscapeMax, largest);
    EXPECT_EQ(HCB_capacity[29], kEscapeMax);
    for (int t = 16; t < 32; t++) {
        int longest = 0;
        for (int x = 0; x <= 15; x++)
            for (int y = 0; y <= 15; y++) longest = std::max(longest, iso::pair_bits(t, x, y));
        EXPECT_EQ(longest > 32, t == kLongPairTable) << "table " << t << ": " << longest << " bits";
    }
    for (int t = 17; t < 32; t++)
        EXPECT_EQ(iso::capacity(t) < iso::capacity(t - 1), t == kFirstTable24Words) << "table " << t;
}

TEST(HuffmanCount, CostVectorsMatchTheTextTables) {
    std::mt19937 rng(1);
    iso::Sink sink;
    for (int maxval = 0; maxval <= 8206; maxval++) {
        // Mostly short bands; now and then the widest band of a granule.
        int n = rng() % 10 == 0 ? 192 : 1 + (int)(rng() % 24);
        Band b = random_band(rng, maxval, n);
        int m = n >= 2 ? band_max(b, n & ~1) : 0;
        if (n >= 2) {
            ASSERT_EQ(m, maxval);
        }
        uint16_t cost[30];
        HCB_ref(b.mag.data(), (int16_t)m, (int16_t)n, cost);
        for (int k = 0; k < 30; k++) {
            int t = HCB_order[k];
            if (iso::capacity(t) < m) {
                ASSERT_EQ(cost[k], HCB_IMPOSSIBLE) << "maxval " << m << " table " << t;
                continue;
            }
            ASSERT_EQ(cost[k], reference_cost(t, b, n)) << "maxval " << m << " n " << n << " table " << t;
            // What the writer puts out is what was counted.
            sink.reset();
            int32_t ret = HCB_code(b.mag.data(), b.sign.data(), n, t, &sink.fs, &sink.bp);
            ASSERT_EQ(sink.written(), cost[k]) << "maxval " << m << " table " << t;
            ASSERT_EQ(ret, cost[k]);
        }
    }
}

#if defined(__x86_64__)
// The AVX2 pair codes against the portable ones for every table they serve:
// bands at each table's capacity, zeros and signs mixed in, escapes of
// every linbits width, and pair counts around the eight-pair step.
TEST(HuffmanCount, VectorPairCodesEqualScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(4);
    for (int t = 1; t < 32; t++) {
        if (t == 4 || t == 14 || t == kLongPairTable) continue;
        for (int trial = 0; trial < 200; trial++) {
            const int np = trial < 40 ? trial : 1 + (int)(rng() % 200);
            const int cap = iso::capacity(t);
            Band b = random_band(rng, trial % 4 == 0 ? cap : (int)(rng() % (cap + 1)), 2 * np + 2);
            if (trial % 7 == 0)
                for (auto &m : b.mag) m = (int16_t)cap;  // every line at the capacity, signs still mixed
            if (trial % 3 == 1)
                for (auto &sg : b.sign) sg = (int16_t)(rng() % 3);  // zeros with any sign code
            std::vector<uint32_t> code_s(np + 1, 0xAAAA), len_s(np + 1, 0xAAAA), code_v(np + 1, 0x5555),
                len_v(np + 1, 0x5555);
            hcb_pair_codes_scalar(b.mag.data(), b.sign.data(), np, t, code_s.data(), len_s.data());
            hcb_pair_codes_avx2(b.mag.data(), b.sign.data(), np, t, code_v.data(), len_v.data());
            ASSERT_EQ(code_s[np], 0xAAAAu);  // nothing written past the pairs
            ASSERT_EQ(len_v[np], 0x5555u);
            code_s[np] = code_v[np] = len_s[np] = len_v[np] = 0;
            ASSERT_EQ(code_s, code_v) << "table " << t << " pairs " << np;
            ASSERT_EQ(len_s, len_v) << "table " << t << " pairs " << np;
        }
    }
}
#endif

// Writes bands with every table that can code them and decodes them with the
// text tables: values, linbits and signs come back, and nothing is left over.
TEST(HuffmanCount, DecoderReadsBackWhatIsWritten) {
    std::mt19937 rng(2);
    iso::Sink sink;
    auto check = [&](const Band &b, int n, int t) {
        sink.reset();
        HCB_code(b.mag.data(), b.sign.data(), n, t, &sink.fs, &sink.bp);
        iso::BitReader r = sink.reader();
        for (int i = 0; i + 1 < n; i += 2) {
            int x, y, sx, sy;
            iso::read_pair(r, t, &x, &y, &sx, &sy);
            ASSERT_EQ(x, b.mag[i]) << "table " << t << " pair " << i / 2;
            ASSERT_EQ(y, b.mag[i + 1]) << "table " << t << " pair " << i / 2;
            ASSERT_EQ(sx, b.sign[i]);
            ASSERT_EQ(sy, b.sign[i + 1]);
        }
        ASSERT_EQ(r.pos, r.bits.size()) << "table " << t;
    };
    for (int t = 1; t < 32; t++) {
        if (t == 4 || t == 14) continue;
        int cap = iso::capacity(t);
        for (int rep = 0; rep < 40; rep++) {
            int maxval = rep < 4 ? cap : (int)(rng() % (cap + 1));
            Band b = random_band(rng, maxval, 2 + 2 * (int)(rng() % 40));
            check(b, (int)b.mag.size(), t);
        }
        // Every pair of the table's 16x16 (or smaller) grid, escapes at the
        // largest magnitudes, both signs.
        Band all;
        int d = t < 16 ? cap + 1 : 17;
        for (int x = 0; x < d; x++)
            for (int y = 0; y < d; y++) {
                int vx = x == 16 ? cap : x, vy = y == 16 ? cap : y;
                all.mag.push_back((int16_t)vx);
                all.mag.push_back((int16_t)vy);
                all.sign.push_back((x + y) & 1 ? 0 : 2);
                all.sign.push_back((x + y) & 2 ? 0 : 2);
            }
        for (size_t i = 0; i < all.mag.size(); i++)
            if (all.mag[i] == 0) all.sign[i] = 2;
        for (size_t start = 0; start < all.mag.size(); start += 256) {
            size_t len = std::min<size_t>(256, all.mag.size() - start);
            Band part{std::vector<int16_t>(all.mag.begin() + start, all.mag.begin() + start + len),
                      std::vector<int16_t>(all.sign.begin() + start, all.sign.begin() + start + len)};
            check(part, (int)len, t);
        }
    }
}

TEST(HuffmanCount, PairBitOrder) {
    const iso::Tables &T = iso::tables();
    iso::Sink sink;
    auto bits_of = [](uint32_t v, int n) {
        std::vector<uint8_t> out;
        for (int b = n - 1; b >= 0; b--) out.push_back((v >> b) & 1);
        return out;
    };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Table 16, (16, 0), negative: code of (15, 0), linbits field 1, sign 1.
    {
        int16_t mag[2] = {16, 0}, sign[2] = {0, 2};
        sink.reset();
        HCB_code(mag, sign, 2, 16, &sink.fs, &sink.bp);
        const iso::Code &c = T.pair[16][15][0];
        EXPECT_EQ(sink.bits(), cat(cat(bits_of(c.code, c.len), bits_of(1, 1)), bits_of(1, 1)));
    }
    // Table 23, (20, 30), x positive, y negative: 36 bits in two writes.
    {
        int16_t mag[2] = {20, 30}, sign[2] = {2, 0};
        sink.reset();
        int32_t n = HCB_code(mag, sign, 2, 23, &sink.fs, &sink.bp);
        const iso::Code &c = T.pair[23][15][15];
        auto want = cat(cat(cat(cat(bits_of(c.code, c.len), bits_of(5, 13)), bits_of(0, 1)), bits_of(15, 13)),
                        bits_of(1, 1));
        EXPECT_EQ(sink.bits(), want);
        EXPECT_EQ(n, (int32_t)want.size());
        EXPECT_GT(n, 32);
    }
    // An odd line count codes n div 2 pairs and ignores the last line.
    {
        int16_t mag[3] = {1, 0, 1}, sign[3] = {2, 2, 2};
        sink.reset();
        EXPECT_EQ(HCB_code(mag, sign, 3, 1, &sink.fs, &sink.bp), T.pair[1][1][0].len + 1);
        EXPECT_EQ(HCB_code(mag, sign, 1, 1, &sink.fs, &sink.bp), 0);
        EXPECT_EQ(HCB_code(mag, sign, 2, 32, &sink.fs, &sink.bp), 0);
    }
}

TEST(HuffmanCount, CostVectorEdgeCases) {
    uint16_t cost[30];
    std::vector<int16_t> zeros(18, 0);
    HCB_ref(zeros.data(), 0, 18, cost);
    EXPECT_EQ(cost[0], 0);
    EXPECT_EQ(cost[1], 9);  // table 1: one bit per (0, 0) pair
    for (int k = 1; k < 30; k++) EXPECT_EQ(cost[k], 9 * iso::pair_bits(HCB_order[k], 0, 0)) << k;

    // maxval 15: tables 13 and 15 code it; table 16 adds one linbit per 15.
    int16_t v15[4] = {15, 3, 0, 15};
    HCB_ref(v15, 15, 4, cost);
    for (int k = 0; k < 12; k++) EXPECT_EQ(cost[k], HCB_IMPOSSIBLE);
    EXPECT_EQ(cost[12], iso::pair_bits(13, 15, 3) + iso::pair_bits(13, 0, 15));
    EXPECT_EQ(cost[14], iso::pair_bits(16, 15, 3) + iso::pair_bits(16, 0, 15));
    EXPECT_EQ(cost[14], (HCB_len_16_24[16 * 15 + 3] & 0xFFFF) + (HCB_len_16_24[15] & 0xFFFF) + 2);
    int16_t v16[2] = {16, 0};
    HCB_ref(v16, 16, 2, cost);
    EXPECT_EQ(cost[12], HCB_IMPOSSIBLE);
    EXPECT_EQ(cost[13], HCB_IMPOSSIBLE);
    EXPECT_LT(cost[14], HCB_IMPOSSIBLE);

    int16_t big[2] = {8207, 1};
    HCB_ref(big, 8207, 2, cost);
    for (int k = 0; k < 30; k++) EXPECT_EQ(cost[k], HCB_IMPOSSIBLE);
    int16_t top[2] = {8206, 1};
    HCB_ref(top, 8206, 2, cost);
    for (int k = 0; k < 28; k++) EXPECT_EQ(cost[k], HCB_IMPOSSIBLE);
    EXPECT_EQ(cost[28], iso::pair_bits(23, 8206, 1));
    EXPECT_EQ(cost[29], iso::pair_bits(31, 8206, 1));

    // One line: no pair, every usable table costs 0.
    int16_t one[1] = {3};
    HCB_ref(one, 3, 1, cost);
    for (int k = 0; k < 30; k++) EXPECT_EQ(cost[k], k < 4 ? HCB_IMPOSSIBLE : 0) << k;

    // The 10-bit fields of tables 9 and 12 on a band too wide for them.
    std::vector<int16_t> fives(192, 5), sevens(192, 7);
    HCB_ref(fives.data(), 5, 192, cost);
    EXPECT_EQ(cost[8], 96 * iso::pair_bits(9, 5, 5));
    EXPECT_GT(cost[8], 1023);
    HCB_ref(sevens.data(), 7, 192, cost);
    EXPECT_EQ(cost[11], 96 * iso::pair_bits(12, 7, 7));
    EXPECT_GT(cost[11], 1023);
}

struct Quads {
    std::vector<int16_t> mag, sign;
};

Quads random_quads(std::mt19937 &rng, int n) {
    Quads q;
    for (int i = 0; i < n; i++) {
        int v = (rng() % 3) == 0;
        q.mag.push_back((int16_t)v);
        q.sign.push_back(v ? ((rng() & 1) ? 0 : 2) : 1);
    }
    return q;
}

int reference_count1(int tab, const Quads &q, int n) {
    int bits = 0, i = 0;
    for (; i + 3 < n; i += 4) bits += iso::quad_bits(tab, q.mag[i], q.mag[i + 1], q.mag[i + 2], q.mag[i + 3]);
    if (n - i >= 2) bits += iso::quad_bits(tab, q.mag[i], q.mag[i + 1], 0, 0);
    return bits;
}

TEST(HuffmanCount, Count1CountingEqualsWritingAndDecodes) {
    std::mt19937 rng(3);
    iso::Sink sink;
    for (int rep = 0; rep < 600; rep++) {
        int quads = (int)(rng() % 145);
        Quads q = random_quads(rng, 4 * quads + 2);
        int16_t select = -1;
        int32_t bits = HCB_ct1_optimize(q.mag.data(), 4 * quads, &select);
        int a = reference_count1(0, q, 4 * quads), b = reference_count1(1, q, 4 * quads);
        ASSERT_EQ(bits, std::min(a, b));
        ASSERT_EQ(select, a <= b ? 0 : 1);
        // A leftover pair counts as a quadruple with x = y = 0.
        int16_t sel2;
        int32_t bits2 = HCB_ct1_optimize(q.mag.data(), 4 * quads + 2, &sel2);
        int a2 = reference_count1(0, q, 4 * quads + 2), b2 = reference_count1(1, q, 4 * quads + 2);
        ASSERT_EQ(bits2, std::min(a2, b2));
        ASSERT_EQ(sel2, a2 <= b2 ? 0 : 1);
        int32_t total_a;
        int32_t r = HCB_count_Q(q.mag.data(), 4 * quads + 2, &total_a);
        ASSERT_EQ(total_a, a2);
        ASSERT_EQ(r, a2 <= b2 ? a2 : -b2);
        ASSERT_EQ(HCB_min_Q(q.mag.data(), 4 * quads + 2, 100000), std::min(a2, b2));
        ASSERT_EQ(HCB_min_Q(q.mag.data(), 4 * quads + 2, 7), std::min(7, std::min(a2, b2)));

        for (int tab = 0; tab < 2; tab++) {
            sink.reset();
            int32_t w = count1_code(q.mag.data(), q.sign.data(), quads, tab, &sink.fs, &sink.bp);
            ASSERT_EQ(sink.written(), tab == 0 ? a : b);
            ASSERT_EQ(w, sink.written());
            iso::BitReader rd = sink.reader();
            for (int i = 0; i < quads; i++) {
                int v[4], s[4];
                iso::read_quad(rd, tab, v, s);
                for (int j = 0; j < 4; j++) {
                    ASSERT_EQ(v[j], q.mag[4 * i + j]);
                    ASSERT_EQ(s[j], q.sign[4 * i + j]);
                }
            }
            ASSERT_EQ(rd.pos, rd.bits.size());
        }
    }
}

TEST(HuffmanCount, Count1EdgeCases) {
    int16_t sel = 5;
    EXPECT_EQ(HCB_ct1_optimize(nullptr, 0, &sel), 0);
    EXPECT_EQ(sel, 0);
    // n = 6: one quadruple and one pair.
    int16_t v[6] = {1, 1, 1, 1, 1, 0};
    int a = iso::quad_bits(0, 1, 1, 1, 1) + iso::quad_bits(0, 1, 0, 0, 0);
    int b = iso::quad_bits(1, 1, 1, 1, 1) + iso::quad_bits(1, 1, 0, 0, 0);
    EXPECT_EQ(HCB_ct1_optimize(v, 6, &sel), std::min(a, b));
    EXPECT_EQ(sel, a <= b ? 0 : 1);
    // Equal totals choose table A: find two quadruples whose A and B
    // totals balance.
    bool found = false;
    for (int i = 0; i < 16 && !found; i++)
        for (int j = 0; j < 16 && !found; j++) {
            auto qa = [](int tab, int k) { return iso::quad_bits(tab, k >> 3 & 1, k >> 2 & 1, k >> 1 & 1, k & 1); };
            if (qa(0, i) + qa(0, j) != qa(1, i) + qa(1, j)) continue;
            int16_t q[8];
            for (int k = 0; k < 4; k++) {
                q[k] = (int16_t)(i >> (3 - k) & 1);
                q[4 + k] = (int16_t)(j >> (3 - k) & 1);
            }
            sel = 7;
            EXPECT_EQ(HCB_ct1_optimize(q, 8, &sel), qa(0, i) + qa(0, j));
            EXPECT_EQ(sel, 0);
            found = true;
        }
    EXPECT_TRUE(found);
}

#if defined(__x86_64__)
// The one-pass vector count against the scalar passes: random bands over
// the whole range, full-scale bands (every value at the top of the escape
// range, so the 16-bit sums wrap as the scalar stores do), odd and empty
// bands, and maxval arguments at and around each capacity step.
TEST(HuffmanCount, VectorCostVectorsEqualScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(12);
    for (int rep = 0; rep < 20000; rep++) {
        const int n = rep % 50 == 0 ? 576 : (int)(rng() % 200) - 4;
        const int top = rep % 3 == 0 ? (int)(rng() % 20) : (int)(rng() % 8207);
        Band b = random_band(rng, top, std::max(n, 2));
        if (rep % 7 == 0) std::fill(b.mag.begin(), b.mag.end(), (int16_t)top);
        int16_t maxval = (int16_t)(n >= 2 ? band_max(b, n & ~1) : 0);
        // A larger maxval than the band holds is legal (a smaller one is not).
        if (rep % 5 == 0) maxval = std::max<int16_t>(maxval, (int16_t)(HCB_capacity[rng() % 30] + (int)(rng() % 3) - 1));
        if (rep % 97 == 0) maxval = (int16_t)(8207 + rng() % 100);
        uint16_t s[30], v[30];
        HCB_ref_scalar(b.mag.data(), maxval, (int16_t)n, s);
        HCB_ref_avx2(b.mag.data(), maxval, (int16_t)n, v);
        for (int k = 0; k < 30; k++) ASSERT_EQ(s[k], v[k]) << "rep " << rep << " index " << k;
    }
}
#endif

// The exported utilities agree with the cost vector and with the stated
// candidate sets.
TEST(HuffmanCount, CountingUtilities) {
    std::mt19937 rng(4);
    for (int rep = 0; rep < 3000; rep++) {
        int maxval = rep < 2000 ? rep % 20 : (int)(rng() % 9000);
        int n = 2 * (1 + (int)(rng() % 40));
        Band b = random_band(rng, maxval, n);
        int np = n / 2;
        uint16_t cost[30];
        HCB_ref(b.mag.data(), (int16_t)maxval, (int16_t)n, cost);
        auto C = [&](int t) {
            for (int k = 0; k < 30; k++)
                if (HCB_order[k] == t) return (int)cost[k];
            return -1;
        };
        uint16_t out[4], esc;
        if (maxval <= 1) {
            HCB_count_dim2(b.mag.data(), np, out);
            EXPECT_EQ(out[0], C(1));
            EXPECT_EQ(HCB_min_dim2(b.mag.data(), np, 100000), C(1));
        }
        if (maxval <= 2) {
            HCB_count_dim3(b.mag.data(), np, out);
            EXPECT_EQ(out[0], C(2));
            EXPECT_EQ(out[1], C(3));
            EXPECT_EQ(HCB_min_dim3(b.mag.data(), np, 100000), std::min(C(2), C(3)));
        }
        if (maxval <= 3) {
            HCB_count_dim4(b.mag.data(), np, out);
            EXPECT_EQ(out[0], C(5));
            EXPECT_EQ(out[1], C(6));
            EXPECT_EQ(HCB_min_dim4(b.mag.data(), np, 100000), std::min(C(5), C(6)));
        }
        if (maxval <= 5) {
            EXPECT_EQ(HCB_count_dim6(b.mag.data(), np, out), C(7));
            EXPECT_EQ(out[0], C(7));
            EXPECT_EQ(out[1], C(8));
            EXPECT_EQ(out[2], C(9));
            EXPECT_EQ(HCB_min_dim6(b.mag.data(), np, 100000), std::min({C(7), C(8), C(9)}));
        }
        if (maxval <= 7) {
            EXPECT_EQ(HCB_count_dim8(b.mag.data(), np, out), C(10));
            EXPECT_EQ(out[1], C(11));
            EXPECT_EQ(out[2], C(12));
            EXPECT_EQ(HCB_min_dim8(b.mag.data(), np, 3), std::min({3, C(10), C(11), C(12)}));
        }
        if (maxval <= 14) {
            HCB_count_dim14(b.mag.data(), np, out);
            EXPECT_EQ(out[0], C(13));
            EXPECT_EQ(out[1], C(15));
            EXPECT_EQ(out[2], C(16));
            EXPECT_EQ(out[3], C(24));
            EXPECT_EQ(HCB_min_dim14(b.mag.data(), np, 100000), std::min({C(13), C(15), C(16), C(24)}));
        }
        if (maxval <= 15) {
            HCB_count_dim15(b.mag.data(), np, out, &esc);
            EXPECT_EQ(out[0], C(13));
            EXPECT_EQ(out[1], C(15));
            EXPECT_EQ(out[2] + esc, C(16));
            EXPECT_EQ(out[3] + 4 * esc, C(24));
        }
        // HCB_min: the smallest cost among the stated candidate tables.
        std::vector<int> cand;
        if (maxval == 1) cand = {1};
        if (maxval == 2) cand = {2, 3, 5, 6};
        if (maxval == 3) cand = {5, 6, 7, 8, 9};
        if (maxval >= 4 && maxval <= 5) cand = {7, 8, 9, 10, 11, 12};
        if (maxval >= 6 && maxval <= 7) cand = {10, 11, 12, 13, 15, 16, 24};
        if (maxval >= 8 && maxval <= 14) cand = {13, 15, 16, 24};
        int want = maxval == 0 ? 0 : HCB_IMPOSSIBLE;
        if (maxval >= 15) {
            // The cheapest table of each family that can code maxval.
            for (int k = 14; k < 30; k++)
                if (HCB_capacity[k] >= maxval) {
                    int t = HCB_order[k];
                    bool first16 = t < 24, taken = false;
                    for (int j = 14; j < k; j++)
                        if (HCB_capacity[j] >= maxval && (HCB_order[j] < 24) == first16) taken = true;
                    if (!taken) want = std::min(want, (int)cost[k]);
                }
        }
        for (int t : cand) want = std::min(want, C(t));
        if (maxval == 1) {
            want = std::min(want, HCB_min_Q(b.mag.data(), n, 100000));
        }
        EXPECT_EQ(HCB_min(b.mag.data(), (uint16_t)maxval, n), want) << "maxval " << maxval;
        if (maxval >= 15 && maxval <= 8206) {
            EXPECT_EQ(HCB_min_dim16(b.mag.data(), np, 100000, (int16_t)maxval, &esc), want);
            EXPECT_EQ(HCB_min_dim16(b.mag.data(), np, 5, (int16_t)maxval, &esc), std::min(5, want));
        }
    }
}

}  // namespace
