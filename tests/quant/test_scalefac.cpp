// Scalefactor side information: MPEG-1 and MPEG-2 layouts, scfsi.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "huffman/huffman.h"
#include "quant/main_data_reader.h"
#include "quant/quant.h"

namespace {

struct Steps {
    int16_t sf[39];
    explicit Steps(int G) {
        for (auto &v : sf) v = (int16_t)G;
    }
};

using mdcheck::kPretab;
using mdcheck::v2_layout;

}  // namespace

TEST(SfcCompressV1, AllAtGlobalStep) {
    for (int bt : {0, 2}) {
        Steps s(100);
        ScalefacParams p{100, (int16_t)bt, 9, 9, 9};
        EXPECT_EQ(sfc_compress_V1(s.sf, &p), 0);
        EXPECT_EQ(p.scalefac_compress, 0);
        EXPECT_EQ(p.preflag, 0);
        EXPECT_EQ(p.scalefac_scale, 0);
        for (int b = 0; b < (bt == 2 ? 36 : 21); b++) EXPECT_EQ(s.sf[b], 0);
    }
}

TEST(SfcCompressV1, PreflagAndScale) {
    // d = 16 in band 11: preflag, no scale; band 11 stores 8 and sends 7.
    Steps a(100);
    a.sf[11] = 84;
    ScalefacParams p{100, 0, 0, 0, 0};
    int16_t part2 = sfc_compress_V1(a.sf, &p);
    EXPECT_EQ(p.preflag, 1);
    EXPECT_EQ(p.scalefac_scale, 0);
    EXPECT_EQ(a.sf[11], 8);
    EXPECT_EQ(a.sf[17], 3);  // pre-emphasis alone
    EXPECT_EQ(slen_table[1][p.scalefac_compress], 3);
    EXPECT_EQ(slen_table[0][p.scalefac_compress], 0);
    EXPECT_EQ(part2, 30);
    // d = 18 in band 11 (limit 17): scale, no preflag.
    Steps b(100);
    b.sf[11] = 82;
    p = ScalefacParams{100, 0, 0, 0, 0};
    sfc_compress_V1(b.sf, &p);
    EXPECT_EQ(p.scalefac_scale, 1);
    EXPECT_EQ(p.preflag, 0);
    EXPECT_EQ(b.sf[11], 4);
    // d >= 32 in a low band sets the scale; preflag only with an upper d >= 32.
    Steps c(100);
    c.sf[3] = 60;
    c.sf[15] = 68;
    p = ScalefacParams{100, 0, 0, 0, 0};
    sfc_compress_V1(c.sf, &p);
    EXPECT_EQ(p.scalefac_scale, 1);
    EXPECT_EQ(p.preflag, 1);
    EXPECT_EQ(c.sf[3], 10);
    EXPECT_EQ(c.sf[15], 8);
    // A band that ended above G gets scalefactor 0.
    Steps d(100);
    d.sf[4] = 104;
    p = ScalefacParams{100, 0, 0, 0, 0};
    EXPECT_EQ(sfc_compress_V1(d.sf, &p), 0);
    EXPECT_EQ(d.sf[4], 0);
}

TEST(SfcCompressV1, ShortBlocksNeverPreflag) {
    Steps s(100);
    s.sf[20] = 84;  // d = 16 in the upper group: scale
    ScalefacParams p{100, 2, 0, 0, 0};
    int16_t part2 = sfc_compress_V1(s.sf, &p);
    EXPECT_EQ(p.preflag, 0);
    EXPECT_EQ(p.scalefac_scale, 1);
    EXPECT_EQ(s.sf[20], 4);
    EXPECT_EQ(part2, 18 * (slen_table[0][p.scalefac_compress] + slen_table[1][p.scalefac_compress]));
    EXPECT_EQ(slen_table[0][p.scalefac_compress], 0);
    EXPECT_EQ(slen_table[1][p.scalefac_compress], 3);
}

// Steps anywhere in the search ranges: every transmitted value fits its
// field, and the band is never quantized finer than its search found
// (except where pre-emphasis forces a scalefactor).
TEST(SfcCompressV1, RandomStepsFitTheirFields) {
    std::mt19937 rng(1);
    for (int trial = 0; trial < 5000; trial++) {
        const int G = 130;
        const int mult = (rng() & 1) ? 4 : 2;
        const bool is_short = rng() % 3 == 0;
        const int n = is_short ? 36 : 21;
        Steps s(G);
        int16_t step[36];
        for (int b = 0; b < n; b++) {
            bool lower = b < (is_short ? 18 : 11);
            int R = lower ? 15 * mult : (is_short ? 7 : 7 + kPretab[b]) * mult;
            int k = (int)(rng() % (R / mult + 1));
            step[b] = (int16_t)(rng() % 8 == 0 ? G + 2 : G - k * mult);
            s.sf[b] = step[b];
        }
        ScalefacParams p{(int16_t)G, (int16_t)(is_short ? 2 : 0), 0, 0, 0};
        int16_t part2 = sfc_compress_V1(s.sf, &p);
        int c = p.scalefac_compress;
        int l1 = slen_table[0][c], l2 = slen_table[1][c];
        EXPECT_EQ(part2, is_short ? 18 * (l1 + l2) : 11 * l1 + 10 * l2);
        for (int b = 0; b < n; b++) {
            bool lower = b < (is_short ? 18 : 11);
            int sent = s.sf[b] - (p.preflag && !is_short ? kPretab[b] : 0);
            ASSERT_GE(sent, 0);
            ASSERT_LT(sent, 1 << (lower ? l1 : l2)) << "band " << b << " trial " << trial;
            int final_step = G - (s.sf[b] << (p.scalefac_scale + 1));
            if (!(p.preflag && sent == 0 && kPretab[b] > 0 && !is_short)) {
                ASSERT_GE(final_step, std::min<int>(step[b], G));
            }
        }
    }
}

TEST(SfcCompressV2, ModeChoice) {
    // All at G: three-length mode, 400, no bits.
    Steps a(90);
    ScalefacParams p{90, 0, 0, 0, 0};
    EXPECT_EQ(sfc_compress_V2(a.sf, &p), 0);
    EXPECT_EQ(p.scalefac_compress, 400);
    EXPECT_EQ(p.preflag, 0);
    // Bands 11..20 exactly at pretab: pre-emphasis mode.
    Steps b(90);
    for (int k = 11; k <= 20; k++) b.sf[k] = (int16_t)(90 - 2 * kPretab[k]);
    b.sf[2] = 90 - 2 * 5;
    p = ScalefacParams{90, 0, 0, 0, 0};
    int16_t part2 = sfc_compress_V2(b.sf, &p);
    EXPECT_EQ(p.preflag, 1);
    EXPECT_EQ(p.scalefac_compress, 500 + 3 * 3 + 0);
    EXPECT_EQ(part2, 11 * 3);
    // Band 15 below its pretab of 2: no pre-emphasis; bands 18..20 zero: 400..499.
    b.sf[15] = 90 - 2;
    b.sf[18] = b.sf[19] = b.sf[20] = 90;
    p = ScalefacParams{90, 0, 0, 0, 0};
    sfc_compress_V2(b.sf, &p);
    EXPECT_EQ(p.preflag, 0);
    EXPECT_GE(p.scalefac_compress, 400);
    EXPECT_LT(p.scalefac_compress, 500);
    // Something in band 19: four-length mode.
    b.sf[19] = 90 - 2 * 3;
    p = ScalefacParams{90, 0, 0, 0, 0};
    sfc_compress_V2(b.sf, &p);
    EXPECT_LT(p.scalefac_compress, 400);
}

// Random steps in MPEG-2 ranges: the compress value decodes to a layout whose
// fields hold every transmitted value and whose bit count is part2.
TEST(SfcCompressV2, RandomStepsDecodeToTheirLayout) {
    std::mt19937 rng(2);
    for (int trial = 0; trial < 5000; trial++) {
        const int G = 120;
        const int mult = (rng() & 1) ? 4 : 2;
        const bool is_short = rng() % 3 == 0;
        const int n = is_short ? 36 : 21;
        const int lower_end = is_short ? 18 : 11;
        Steps s(G);
        for (int b = 0; b < n; b++) {
            int R = (b < lower_end ? 15 : 7) * mult;
            int density = (int)(rng() % 4);
            int k = (int)(rng() % (density + 1) == 0 ? rng() % (R / mult + 1) : 0);
            s.sf[b] = (int16_t)(G - k * mult);
        }
        if (!is_short && rng() % 4 == 0)
            for (int b = 11; b <= 20; b++) s.sf[b] = (int16_t)(G - 2 * (kPretab[b] + (int)(rng() % 4)));
        ScalefacParams p{(int16_t)G, (int16_t)(is_short ? 2 : 0), 0, 0, 0};
        int16_t part2 = sfc_compress_V2(s.sf, &p);
        int slen[4], nr[4];
        bool pre;
        v2_layout(p.scalefac_compress, is_short, slen, nr, &pre);
        ASSERT_EQ(pre, p.preflag != 0);
        ASSERT_LT(p.scalefac_compress, 512);
        int bits = 0, at = 0;
        for (int i = 0; i < 4; i++) {
            bits += nr[i] * slen[i];
            for (int k = 0; k < nr[i]; k++, at++) {
                int sent = s.sf[at] - (pre ? kPretab[at] : 0);
                ASSERT_GE(sent, 0) << at;
                ASSERT_LT(sent, 1 << slen[i]) << "entry " << at << " compress " << p.scalefac_compress;
            }
        }
        ASSERT_EQ(at, n);
        ASSERT_EQ(part2, bits);
    }
}

namespace {

struct ScfsiFixture {
    std::unique_ptr<FrameState> fs = std::make_unique<FrameState>();
    std::unique_ptr<SpectralArea> sp = std::make_unique<SpectralArea>();
    ScfsiFixture() {
        *fs = FrameState{};
        *sp = SpectralArea{};
        fs->channels = 1;
        fs->granules = 2;
        fs->part2_3_length[0][1] = 500;
    }
};

}  // namespace

TEST(ScfsiCompress, AllZeroGroupsAreShared) {
    ScfsiFixture f;
    scfsi_compress(f.fs.get(), f.sp.get());
    for (int g = 0; g < 4; g++) EXPECT_EQ(f.fs->scfsi[0][g], 1);
    EXPECT_EQ(f.fs->scfsi_used[0], 1);
    EXPECT_EQ(f.fs->part2_3_length[0][1], 500);  // slen 0: nothing saved
}

TEST(ScfsiCompress, SavesTheGroupsBits) {
    ScfsiFixture f;
    f.fs->scalefac_compress[0][1] = 15;  // slen 4, 3
    for (int b = 0; b < 21; b++) f.sp->scalefac[0][0][b] = f.sp->scalefac[0][1][b] = (int16_t)(b % 5);
    f.sp->scalefac[0][1][7] = 4;  // group 1 differs
    f.sp->scalefac[0][0][7] = 1;
    scfsi_compress(f.fs.get(), f.sp.get());
    EXPECT_EQ(f.fs->scfsi[0][0], 1);
    EXPECT_EQ(f.fs->scfsi[0][1], 0);
    EXPECT_EQ(f.fs->scfsi[0][2], 1);
    EXPECT_EQ(f.fs->scfsi[0][3], 1);
    EXPECT_EQ(f.fs->part2_3_length[0][1], 500 - 6 * 4 - 5 * 3 - 5 * 3);
}

TEST(ScfsiCompress, NeedsEqualLongBlockTypes) {
    ScfsiFixture f;
    f.fs->block_type[0][0] = 1;
    scfsi_compress(f.fs.get(), f.sp.get());
    EXPECT_EQ(f.fs->scfsi_used[0], 0);
    f.fs->block_type[0][0] = f.fs->block_type[0][1] = 2;
    scfsi_compress(f.fs.get(), f.sp.get());
    EXPECT_EQ(f.fs->scfsi_used[0], 0);
    f.fs->block_type[0][0] = f.fs->block_type[0][1] = 3;
    scfsi_compress(f.fs.get(), f.sp.get());
    EXPECT_EQ(f.fs->scfsi_used[0], 1);
}

// A decoder rebuilds a shared group from granule 0's transmitted values plus
// granule 1's pre-emphasis: equal effective values under different preflags
// are not shared, equal transmitted values are.
TEST(ScfsiCompress, PreflagDifferenceComparesTransmittedValues) {
    ScfsiFixture f;
    for (int b = 11; b <= 20; b++) f.sp->scalefac[0][0][b] = f.sp->scalefac[0][1][b] = (int16_t)(kPretab[b] + 1);
    f.fs->preflag[0][1] = 1;
    scfsi_compress(f.fs.get(), f.sp.get());
    EXPECT_EQ(f.fs->scfsi[0][0], 1);
    EXPECT_EQ(f.fs->scfsi[0][2], 0);
    EXPECT_EQ(f.fs->scfsi[0][3], 0);
    for (int b = 11; b <= 20; b++) f.sp->scalefac[0][0][b] = 1;
    scfsi_compress(f.fs.get(), f.sp.get());
    EXPECT_EQ(f.fs->scfsi[0][2], 1);
    EXPECT_EQ(f.fs->scfsi[0][3], 1);
}
