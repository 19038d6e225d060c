// Huffman code tables, bit counting and region division.
//
// Magnitudes are read from quant_mag as consecutive pairs (x, y); every
// stored length counts the code word plus one sign bit per nonzero value.
// A cost vector holds 30 costs of one band, one per cost index (position in
// HCB_order); HCB_IMPOSSIBLE marks a table that cannot code the band.
#pragma once

#include <cstdint>

#include "state/context.h"
#include "state/export.h"

#define HCB_IMPOSSIBLE 16384

// The largest magnitude any table codes: 15 plus the 13 linbits of tables 23
// and 31, 15 + 8191 = 8206.
constexpr int32_t kEscapeMax = 15 + (1 << 13) - 1;
// Tables 16..23 share table 16's code words, tables 24..31 table 24's.
constexpr int kFirstTable24Words = 24;
// The one table whose longest pair leaves the 32 bits one write takes:
// table 16's words with 13 linbits, 36 bits (table 31's longest is 32). Its
// pairs are written in two parts.
constexpr int kLongPairTable = 23;

// Code tables (generated in huffman_tables.cpp).
extern const int16_t HCB_dim[32];            // values per dimension (0..15), linbits (16..31)
extern const uint16_t *const HCB_tab[16];    // (length << 10) | code, index x * dim + y
extern const uint32_t HCB_esc16[256];        // (length << 16) | code, tables 16..23
extern const uint32_t HCB_esc24[256];        // tables 24..31
extern const uint32_t HCB_esc16_nosign[256]; // lengths without sign bits, table 23
extern const uint16_t HCB_count1_code[2][16]; // [0] table B, [1] table A: (length << 8) | code
extern const uint16_t HCB_sign4[81];         // (n << 8) | sign bits, index 27 s0 + 9 s1 + 3 s2 + s3

// Packed length tables for counting.
extern const uint16_t HCB_len_1[4];
extern const uint32_t HCB_len_2_3[9];        // low 16 bits table 2, high table 3
extern const uint32_t HCB_len_5_6[16];       // low table 5, high table 6
extern const uint32_t HCB_len_7_8_9[36];     // bits 0-9 table 9, 10-20 table 7, 21-31 table 8
extern const uint32_t HCB_len_10_11_12[64];  // bits 0-9 table 12, 10-20 table 10, 21-31 table 11
extern const uint32_t HCB_len_13_15[256];    // low table 13, high table 15
extern const uint32_t HCB_len_16_24[256];    // low table 16, high table 24 (linbits excluded)
extern const uint32_t HCB_len_ct1[16];       // low count1 table A, high table B

// Lengths of tables 15, 13, 24, 16 per pair 16 x + y (exported, not read
// by the encoder).
MP3_EXPORT const uint16_t MP3_ENC_HCL_13_15_16_24[256][4];

extern const int16_t HCB_order[30];          // cost index -> table number
extern const int16_t HCB_capacity[30];       // cost index -> largest codable magnitude
extern const int16_t slen_table[2][16];      // MPEG-1 slen1, slen2 by scalefac_compress
extern const int16_t pretab[22];             // pre-emphasis of the long bands

// Table selection and bit counting.
MP3_EXPORT void HCB_ref(const int16_t *pairs, int16_t maxval, int16_t n, uint16_t *out);
MP3_EXPORT int32_t HCB_ct1_optimize(const int16_t *values, int32_t n, int16_t *select);

// Exported counting utilities (not called by the encoder). npairs counts
// pairs, n counts lines.
MP3_EXPORT void HCB_count_dim2(const int16_t *pairs, int32_t npairs, uint16_t *out);
MP3_EXPORT void HCB_count_dim3(const int16_t *pairs, int32_t npairs, uint16_t *out);
MP3_EXPORT void HCB_count_dim4(const int16_t *pairs, int32_t npairs, uint16_t *out);
MP3_EXPORT int32_t HCB_count_dim6(const int16_t *pairs, int32_t npairs, uint16_t *out);
MP3_EXPORT int32_t HCB_count_dim8(const int16_t *pairs, int32_t npairs, uint16_t *out);
MP3_EXPORT void HCB_count_dim14(const int16_t *pairs, int32_t npairs, uint16_t *out);
MP3_EXPORT void HCB_count_dim15(const int16_t *pairs, int32_t npairs, uint16_t *out, uint16_t *esc);
MP3_EXPORT int32_t HCB_count_Q(const int16_t *values, int32_t n, int32_t *total_a);
MP3_EXPORT int32_t HCB_min_dim2(const int16_t *pairs, int32_t npairs, int32_t limit);
MP3_EXPORT int32_t HCB_min_dim3(const int16_t *pairs, int32_t npairs, int32_t limit);
MP3_EXPORT int32_t HCB_min_dim4(const int16_t *pairs, int32_t npairs, int32_t limit);
MP3_EXPORT int32_t HCB_min_dim6(const int16_t *pairs, int32_t npairs, int32_t limit);
MP3_EXPORT int32_t HCB_min_dim8(const int16_t *pairs, int32_t npairs, int32_t limit);
MP3_EXPORT int32_t HCB_min_dim14(const int16_t *pairs, int32_t npairs, int32_t limit);
MP3_EXPORT int32_t HCB_min_Q(const int16_t *values, int32_t n, int32_t limit);
MP3_EXPORT int32_t HCB_min_dim16(const int16_t *pairs, int32_t npairs, int32_t limit, int16_t maxval,
                                 uint16_t *esc);
MP3_EXPORT int32_t HCB_min(const int16_t *pairs, uint16_t maxval, int32_t n);

// Region division of the big-value part. costs: one cost vector per band.
MP3_EXPORT int32_t HCB_big_optimize(const uint16_t (*costs)[30], int16_t nb, uint16_t block_type,
                                    RegionSearch *search);
MP3_EXPORT int32_t find_minbits_S(const int32_t *acc, uint16_t *index);
MP3_EXPORT void sum_refbits_S(const uint16_t (*costs)[30], int32_t *acc, int16_t from, int16_t to);
MP3_EXPORT void add_bits(const uint16_t (*costs)[30], int32_t *acc, int32_t band);
MP3_EXPORT void sub_bits(const uint16_t (*costs)[30], int32_t *acc, int32_t band);
MP3_EXPORT void bit_move_R(const uint16_t (*costs)[30], int32_t band, int32_t *acc_a, int32_t *acc_b);
MP3_EXPORT void sum_refbits_L(const uint16_t (*costs)[30], int32_t *acc_a, int32_t *acc_b, int16_t from,
                              int16_t to);
MP3_EXPORT int32_t find_minbits_L(const int32_t *acc_a, const int32_t *acc_b, uint16_t *index_a,
                                  uint16_t *index_b);

// The two forms behind find_minbits_S (AVX2 when the processor has it), for
// the tests that hold them equal.
int32_t find_minbits_scalar(const int32_t *acc, uint16_t *index);
int32_t find_minbits_avx2(const int32_t *acc, uint16_t *index);

// The forms behind the long-block division of HCB_big_optimize (nb of
// 1..22; the vector ones sum in 16-bit saturating lanes), for the tests that
// hold them equal.
int32_t region_long_scalar(const uint16_t (*costs)[30], int16_t nb, RegionSearch *search);
int32_t region_long_avx2(const uint16_t (*costs)[30], int16_t nb, RegionSearch *search);
int32_t region_long_neon(const uint16_t (*costs)[30], int16_t nb, RegionSearch *search);

// The two forms behind HCB_ref (AVX2: all tables in one pass), for the tests
// that hold them equal.
void HCB_ref_scalar(const int16_t *pairs, int16_t maxval, int16_t n, uint16_t *out);
void HCB_ref_avx2(const int16_t *pairs, int16_t maxval, int16_t n, uint16_t *out);
