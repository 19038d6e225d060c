// The generated code and length tables against the text tables of the
// standard, entry by entry, and the prefix-code property of every table.
#include <gtest/gtest.h>

#include <algorithm>

#include "huffman/huffman.h"
#include "iso_huffman.h"

namespace {

// Two sources of the same codes meet here: iso::tables() gives bare code lengths, while most
// packed HCB words count the sign bits in the length as well. signs() bridges the two, being
// subtracted when a packed table is reduced to its bare code and added when a packed word is
// rebuilt from the text tables. The first test examines the codes themselves, the second rebuilds
// packed words field by field, and the third pins literal values. The tests only read the tables,
// so they can run in any order.
const int kPairTables[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24};

// A zero value has no sign bit, so signs(0, 3) is 1 and signs(0, 0) is 0.
int signs(int x, int y) { return (x != 0) + (y != 0); }

// Exact Kraft sum in units of 2^-24, and the longest code.
void kraft(const std::vector<iso::Code> &codes, uint64_t *sum, int *longest) {
    *sum = 0;
    *longest = 0;
    // Lengths must be 1 to 24 for the shift to count whole units. Lengths 1, 2, 2 give 2^23 + 2^22
    // + 2^22 = 2^24, a complete code.
    for (const iso::Code &c : codes) {
        *sum += uint64_t(1) << (24 - c.len);
        *longest = std::max(*longest, c.len);
    }
}

TEST(HuffmanTables, EveryTableIsACompletePrefixCode) {
    const iso::Tables &T = iso::tables();
    for (int t : kPairTables) {
        std::vector<iso::Code> codes;
        for (int x = 0; x < T.dim[t]; x++)
            for (int y = 0; y < T.dim[t]; y++) codes.push_back(T.pair[t][x][y]);
        uint64_t sum;
        int longest;
        kraft(codes, &sum, &longest);
        EXPECT_EQ(sum, uint64_t(1) << 24) << "table " << t;
        // The generated table, with its sign bits taken off, is the same code.
        std::vector<iso::Code> gen;
        for (int x = 0; x < T.dim[t]; x++)
            for (int y = 0; y < T.dim[t]; y++) {
                uint32_t len;
                // Below 16 the length sits above bit 10 and rows are HCB_dim[t] wide; the escape
                // tables keep it above bit 16 with rows of 16.
                if (t < 16)
                    len = (HCB_tab[t][x * HCB_dim[t] + y] >> 10) - signs(x, y);
                else
                    len = ((t < 24 ? HCB_esc16 : HCB_esc24)[16 * x + y] >> 16) - signs(x, y);
                // The code can be 0 because kraft() reads only the length.
                gen.push_back({(int)len, 0});
            }
        kraft(gen, &sum, &longest);
        EXPECT_EQ(sum, uint64_t(1) << 24) << "generated table " << t;
        // The second kraft() call has overwritten longest, so these limits apply to the generated
        // lengths without signs.
        if (t == 13) {
            EXPECT_EQ(longest, 19);
        }
        if (t == 15) {
            EXPECT_EQ(longest, 13);
        }
        if (t == 16) {
            EXPECT_EQ(longest, 17);
        }
        if (t == 24) {
            EXPECT_EQ(longest, 12);
        }
    }
    for (int tab = 0; tab < 2; tab++) {
        std::vector<iso::Code> codes(T.count1[tab], T.count1[tab] + 16);
        uint64_t sum;
        int longest;
        kraft(codes, &sum, &longest);
        EXPECT_EQ(sum, uint64_t(1) << 24) << "count1 " << tab;
    }
    // No code word is a prefix of another (Kraft = 1 alone does not show it).
    for (int t : kPairTables) {
        for (int a = 0; a < 256; a++)
            for (int b = 0; b < 256; b++) {
                // a and b each pack a pair as 16 * x + y; pairs outside the table's dimension are
                // skipped.
                if (a == b || a / 16 >= T.dim[t] || a % 16 >= T.dim[t] || b / 16 >= T.dim[t] ||
                    b % 16 >= T.dim[t])
                    continue;
                const iso::Code &p = T.pair[t][a / 16][a % 16], &q = T.pair[t][b / 16][b % 16];
                // Both orders of a pair are visited, so testing the shorter against the longer is
                // enough. The shift leaves the first p.len bits of q: 01 against 1 gives 0, no
                // prefix. Equal lengths shift by 0, which catches duplicates.
                if (p.len <= q.len) {
                    ASSERT_NE(q.code >> (q.len - p.len), p.code) << "table " << t;
                }
            }
    }
}

TEST(HuffmanTables, PackedTablesAgreeWithTheTextTables) {
    const iso::Tables &T = iso::tables();
    for (int t = 0; t < 32; t++) {
        // From 16 on, HCB_dim holds linbits instead of a dimension.
        if (t >= 16)
            EXPECT_EQ(HCB_dim[t], T.linbits[t]) << t;
        else
            EXPECT_EQ(HCB_dim[t], T.present[t] ? T.dim[t] : 0) << t;
    }
    for (int t = 0; t < 16; t++) {
        if (!T.present[t]) {
            EXPECT_EQ(HCB_tab[t], nullptr) << t;
            continue;
        }
        for (int x = 0; x < T.dim[t]; x++)
            for (int y = 0; y < T.dim[t]; y++) {
                const iso::Code &c = T.pair[t][x][y];
                // A code of 1 bit with value 1 at (0, 0) packs to (1 << 10) | 1 = 1025; a code of
                // 1024 or more would run into the length.
                EXPECT_EQ(HCB_tab[t][x * T.dim[t] + y], ((c.len + signs(x, y)) << 10) | c.code) << t;
            }
    }
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 16; y++) {
            int i = 16 * x + y;
            const iso::Code &c16 = T.pair[16][x][y], &c24 = T.pair[24][x][y];
            EXPECT_EQ(HCB_esc16[i], (uint32_t(c16.len + signs(x, y)) << 16) | c16.code);
            EXPECT_EQ(HCB_esc24[i], (uint32_t(c24.len + signs(x, y)) << 16) | c24.code);
            EXPECT_EQ(HCB_esc16_nosign[i], (uint32_t(c16.len) << 16) | c16.code);
            auto L = [&](int t) { return (uint32_t)(T.pair[t][x][y].len + signs(x, y)); };
            // Adding such words adds both lengths at once, as long as the low sum stays below
            // 65536.
            EXPECT_EQ(HCB_len_13_15[i], L(13) | (L(15) << 16));
            EXPECT_EQ(HCB_len_16_24[i], L(16) | (L(24) << 16));
            // The columns run 15, 13, 24, 16, not in the order of the name.
            EXPECT_EQ(MP3_ENC_HCL_13_15_16_24[i][0], L(15));
            EXPECT_EQ(MP3_ENC_HCL_13_15_16_24[i][1], L(13));
            EXPECT_EQ(MP3_ENC_HCL_13_15_16_24[i][2], L(24));
            EXPECT_EQ(MP3_ENC_HCL_13_15_16_24[i][3], L(16));
            // Every code table shares the code words of its base table.
            for (int t = 17; t < 32; t++) {
                // Tables 17 to 23 are compared with 16, and 25 to 31 with 24.
                int base = t < 24 ? 16 : 24;
                EXPECT_EQ(T.pair[t][x][y].code, T.pair[base][x][y].code);
                EXPECT_EQ(T.pair[t][x][y].len, T.pair[base][x][y].len);
            }
        }
    auto L = [&](int t, int x, int y) { return (uint32_t)(T.pair[t][x][y].len + signs(x, y)); };
    for (int x = 0; x < 2; x++)
        for (int y = 0; y < 2; y++) EXPECT_EQ(HCB_len_1[2 * x + y], L(1, x, y));
    for (int x = 0; x < 3; x++)
        for (int y = 0; y < 3; y++) EXPECT_EQ(HCB_len_2_3[3 * x + y], L(2, x, y) | (L(3, x, y) << 16));
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 4; y++) EXPECT_EQ(HCB_len_5_6[4 * x + y], L(5, x, y) | (L(6, x, y) << 16));
    // Three lengths share a word: table 9 in bits 0 to 9, table 7 in bits 10 to 20, table 8 from
    // bit 21.
    for (int x = 0; x < 6; x++)
        for (int y = 0; y < 6; y++)
            EXPECT_EQ(HCB_len_7_8_9[6 * x + y], L(9, x, y) | (L(7, x, y) << 10) | (L(8, x, y) << 21));
    for (int x = 0; x < 8; x++)
        for (int y = 0; y < 8; y++)
            EXPECT_EQ(HCB_len_10_11_12[8 * x + y], L(12, x, y) | (L(10, x, y) << 10) | (L(11, x, y) << 21));
    for (int k = 0; k < 16; k++) {
        // Each set bit of k is a nonzero value with a sign bit, so k = 15 adds four.
        int ones = __builtin_popcount(k);
        uint32_t a = T.count1[0][k].len + ones, b = T.count1[1][k].len + ones;
        EXPECT_EQ(HCB_len_ct1[k], a | (b << 16));
        // The rows are swapped against T.count1: row 1 here holds text table 0.
        EXPECT_EQ(HCB_count1_code[1][k], (a << 8) | T.count1[0][k].code);
        EXPECT_EQ(HCB_count1_code[0][k], (b << 8) | T.count1[1][k].code);
    }
}

TEST(HuffmanTables, StatedEntries) {
    EXPECT_EQ(HCB_tab[1][0], (1 << 10) | 1);
    // Index 3 is the pair (1, 1), so the 5 bits include two signs.
    EXPECT_EQ(HCB_tab[1][3] >> 10, 5);
    EXPECT_EQ(HCB_len_7_8_9[0] & 0x3FF, HCB_tab[9][0] >> 10);
    EXPECT_EQ((HCB_len_7_8_9[0] >> 10) & 0x7FF, HCB_tab[7][0] >> 10);
    EXPECT_EQ(HCB_len_7_8_9[0] >> 21, HCB_tab[8][0] >> 10);
    EXPECT_EQ(HCB_count1_code[1][15], (10 << 8) | 1);
    // The index is four base-3 digits, 0 for minus, 1 for zero, 2 for plus. Index 0 is four
    // minuses; 40 = 27 + 9 + 3 + 1 is four zeros, with no sign bits.
    EXPECT_EQ(HCB_sign4[0], (4 << 8) | 0xF);
    EXPECT_EQ(HCB_sign4[40], 0);
    // Signs v, w, x, y = -, 0, +, -: three bits 1 0 1.
    EXPECT_EQ(HCB_sign4[27 * 0 + 9 * 1 + 3 * 2 + 0], (3 << 8) | 0x5);

    const int order[30] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16,
                           17, 18, 19, 24, 25, 20, 26, 27, 21, 28, 29, 22, 30, 23, 31};
    // cap[k] belongs to table order[k], not table k, and never falls along the list: table 25 (46)
    // comes before table 20 (78).
    const int cap[30] = {0, 1, 2, 2, 3, 3, 5, 5, 5, 7, 7, 7, 15, 15, 16,
                         18, 22, 30, 30, 46, 78, 78, 142, 270, 270, 526, 1038, 2062, 8206, 8206};
    for (int k = 0; k < 30; k++) {
        EXPECT_EQ(HCB_order[k], order[k]);
        EXPECT_EQ(HCB_capacity[k], cap[k]);
        EXPECT_EQ(iso::capacity(order[k]), cap[k]);
    }
    const int s1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
    const int s2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(slen_table[0][i], s1[i]);
        EXPECT_EQ(slen_table[1][i], s2[i]);
    }
    const int pre[10] = {1, 1, 1, 1, 2, 2, 3, 3, 3, 2};
    // The range test also keeps the index into pre within 0 to 9; entries 0 to 10 and 21 must be
    // 0.
    for (int i = 0; i < 22; i++) EXPECT_EQ(pretab[i], i >= 11 && i <= 20 ? pre[i - 11] : 0);
}

}  // namespace
