// Constants of the MDCT kernels, their inverses and the alias butterflies
// (generated into transform_tables.cpp by tools/gen_transform_tables.py).
#pragma once

#include <cstdint>

// Windows, value = (mask ? 1 : 0) + q16 / 65536; rows normal, start, stop.
extern const int32_t mdct_win_mask[3][36];
extern const int16_t mdct_win_q16[3][36];
extern const int32_t mdct_swin_mask[12];
extern const int16_t mdct_swin_q16[12];

// Rotations around the complex DFT of the forward long DCT-IV (cos, sin
// pairs) and the DFT constants; the generator describes the formats.
extern const int16_t mdct18_pre_q18[9][2];
extern const int16_t mdct18_post_q16[8][2];
extern const int16_t mdct_dft_const[7];
// Forward short DCT-IV, [k][n].
extern const int16_t mdct_cos6_lo[6][6];       // cos / 6, Q18 = hi * 32768 + lo
extern const int32_t mdct_cos6_hi[6][6];

// Inverse transforms, [n][k], and the half windows applied to the overlap.
extern const int16_t imdct_cos18_q15[18][18];
extern const int16_t imdct_cos6_q15[6][6];
extern const int16_t imdct_lhalf_q16[18];      // long window at 18 + t, halved
extern const int16_t imdct_shalf_q16[12];      // short window at t, halved
