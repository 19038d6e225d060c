// Rate-distortion loop: regions, final quantization, and whole frames coded
// from prepared spectra and read back as a decoder reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "quant/main_data_reader.h"
#include "quant/quant.h"
#include "ratectl/ratectl.h"

namespace {

const int16_t kLong441[22] = {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158};
const int16_t kShort441[13] = {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56};
const int16_t kLong2205[22] = {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54};
const int16_t kShort2205[13] = {4, 4, 4, 6, 6, 8, 10, 14, 18, 26, 32, 42, 18};
const int16_t kBytes441[15] = {0, 104, 131, 157, 183, 209, 261, 313, 366, 418, 522, 627, 731, 836, 1045};
const int16_t kBytes2205[15] = {0, 26, 52, 78, 104, 131, 157, 183, 209, 261, 313, 366, 418, 470, 522};
const int32_t kRates1[16] = {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000,
                             192000, 224000, 256000, 320000, -1};
const int32_t kRates2[16] = {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000,
                             112000, 128000, 144000, 160000, -1};

// A context prepared as the encoder's initialisation would, for 44.1 kHz
// (MPEG-1) or 22.05 kHz (MPEG-2) stereo.
struct Ctx {
    std::unique_ptr<mp3_enc_context> c = std::make_unique<mp3_enc_context>();
    FrameState *fs;
    SpectralArea *sp;
    int16_t short39[39], recip_long[22], recip_short[39];
    explicit Ctx(bool mpeg1, int index = 9) {
        *c = mp3_enc_context{};
        fs = &c->fs;
        sp = &c->sp;
        const int16_t *lw = mpeg1 ? kLong441 : kLong2205;
        const int16_t *sw = mpeg1 ? kShort441 : kShort2205;
        for (int k = 0; k < 39; k++) short39[k] = sw[k / 3];
        for (int k = 0; k < 22; k++) recip_long[k] = (int16_t)((4096 + lw[k] / 2) / lw[k]);
        for (int k = 0; k < 39; k++) recip_short[k] = (int16_t)((4096 + short39[k] / 2) / short39[k]);
        fs->version_id = mpeg1 ? 3 : 2;
        fs->granules = mpeg1 ? 2 : 1;
        fs->channels = 2;
        fs->side_info_bits = mpeg1 ? 288 : 168;
        fs->short_line_limit = 192;
        fs->fixed_bitrate_index = (int16_t)index;
        fs->bitrate_table = mpeg1 ? kRates1 : kRates2;
        for (int i = 0; i < 15; i++) fs->frame_bits_by_index[i] = (int16_t)(8 * (mpeg1 ? kBytes441 : kBytes2205)[i]);
        fs->target_bits = fs->nominal_bits = fs->frame_bits_by_index[index];
        sp->zero_threshold_table = zero_threshold_table;
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) {
                set_long(ch, gr, lw);
                fs->max_bits[ch][gr] = mpeg1 ? 4035 : 4095;
                fs->alloc_bits[ch][gr] = 1000;
            }
    }
    void set_long(int ch, int gr, const int16_t *lw) {
        sp->layout[ch][gr] = GranuleLayout{lw, recip_long, nullptr, 22};
    }
    void set_block(int ch, int gr, int bt) {
        fs->block_type[ch][gr] = bt;
        fs->window_switching_flag[ch][gr] = bt != 0;
        if (bt == 2) sp->layout[ch][gr] = GranuleLayout{short39, recip_short, nullptr, 39};
    }
    // Fills a granule-channel with a decaying random spectrum and its band
    // energies and bit targets.
    void fill(int ch, int gr, std::mt19937 &rng, double amp, int32_t target_q18) {
        std::normal_distribution<double> nd;
        int32_t *x = sp->spectrum[ch][gr];
        for (int i = 0; i < 576; i++) x[i] = (int32_t)std::lround(amp * nd(rng) * std::exp(-i / 120.0));
        const GranuleLayout &lay = sp->layout[ch][gr];
        int at = 0;
        for (int b = 0; b < lay.sfb_count; b++) {
            double e = 0;
            for (int k = 0; k < lay.width[b]; k++) e += (double)x[at + k] * x[at + k];
            sp->sfb_energy[ch][gr][b] = (int32_t)std::min(e / 1024.0, 2e9);
            sp->sfb_threshold[ch][gr][b] = (int32_t)(target_q18 * (0.5 + (rng() % 100) / 100.0));
            at += lay.width[b];
        }
    }
    int32_t run() {
        spec_idx(fs, sp);
        spec_pow34(fs, sp);
        int32_t r = 0, reps = 0;
        while (((r = quantization(fs, sp, &c->work)) & 0xFFFF) != 0 && ++reps < 50) {
        }
        return reps;
    }
};

}  // namespace

TEST(FindBigVal, Regions) {
    uint16_t q[576] = {};
    BigValueRecord rec{576, 22, 9, 9, 9};
    find_big_val(q, kLong441, &rec);
    EXPECT_EQ(rec.big_value_bands, 0);
    EXPECT_EQ(rec.big_values, 0);
    EXPECT_EQ(rec.count1, 0);
    // A last value 1 preceded by ones and zeros: count1 starts after the last
    // value above 1, on a pair boundary.
    q[0] = 3; q[2] = 1; q[3] = 1; q[5] = 1;
    rec = BigValueRecord{576, 22, 0, 0, 0};
    find_big_val(q, kLong441, &rec);
    EXPECT_EQ(rec.big_values, 1);
    EXPECT_EQ(rec.count1, 1);
    EXPECT_EQ(rec.big_value_bands, 1);
    // L = 575 with big_end 574: the quadruple would pass line 576.
    uint16_t r[576] = {};
    r[573] = 2;
    r[574] = 1;
    rec = BigValueRecord{576, 22, 0, 0, 0};
    find_big_val(r, kLong441, &rec);
    EXPECT_EQ(rec.big_values, 288);
    EXPECT_EQ(rec.count1, 0);
    EXPECT_EQ(rec.big_value_bands, 22);
    rec = BigValueRecord{0, 22, 5, 5, 5};
    find_big_val(r, kLong441, &rec);
    EXPECT_EQ(rec.big_values, 0);
    EXPECT_EQ(rec.count1, 0);
    EXPECT_EQ(rec.big_value_bands, 0);
}

TEST(GranuleRegion, LongAndSwitched) {
    Ctx c(true);
    FrameState *fs = c.fs;
    fs->big_values[0][0] = 100;  // 200 lines
    fs->region0_count[0][0] = 5;
    fs->region1_count[0][0] = 3;
    RegionRecord rr{0, 17, 0, 0};
    granule_region(fs, kLong441, &rr);
    EXPECT_EQ(fs->region_lines[0][0][0], 20);
    EXPECT_EQ(fs->region_lines[0][0][1], 4 + 6 + 6);
    EXPECT_EQ(fs->region_lines[0][0][2], 200 - 36);
    EXPECT_EQ(fs->region0_count[0][0], 4);
    EXPECT_EQ(fs->region1_count[0][0], 2);
    // Region 2 empty.
    fs->region0_count[0][0] = 5;
    fs->region1_count[0][0] = 3;
    rr.big_value_bands = 8;
    fs->big_values[0][0] = 20;
    granule_region(fs, kLong441, &rr);
    EXPECT_EQ(fs->region_lines[0][0][1], 40 - 20);
    EXPECT_EQ(fs->region_lines[0][0][2], 0);
    // Everything in region 0.
    fs->region0_count[0][0] = 3;
    fs->region1_count[0][0] = 0;
    granule_region(fs, kLong441, &rr);
    EXPECT_EQ(fs->region_lines[0][0][0], 40);
    EXPECT_EQ(fs->region0_count[0][0], 2);
    EXPECT_EQ(fs->region1_count[0][0], 0);
    // A short block: counts stay as they are, table_select[2] cleared.
    c.set_block(0, 0, 2);
    fs->region0_count[0][0] = 9;
    fs->region1_count[0][0] = 3;
    fs->table_select[0][0][2] = 7;
    fs->big_values[0][0] = 30;
    RegionRecord rs{2, 12, 0, 0};
    granule_region(fs, c.short39, &rs);
    EXPECT_EQ(fs->region_lines[0][0][0], 36);
    EXPECT_EQ(fs->region_lines[0][0][1], 24);
    EXPECT_EQ(fs->region0_count[0][0], 9);
    EXPECT_EQ(fs->table_select[0][0][2], 0);
}

TEST(GranuleCount1Sign, ZerosOfTheCount1Region) {
    uint16_t q[576] = {};
    int16_t s[576];
    for (auto &v : s) v = 2;
    q[10] = 1;
    granule_count1sign(q, s, 2, 4);
    EXPECT_EQ(s[7], 2);
    EXPECT_EQ(s[8], 1);
    EXPECT_EQ(s[10], 2);
    EXPECT_EQ(s[15], 1);
    EXPECT_EQ(s[16], 2);
}

TEST(FinalQuant, ShortBandTwelveAtGlobalStepAndTrailingZeros) {
    Ctx c(true);
    c.set_block(0, 0, 2);
    WorkState &w = c.c->work;
    std::vector<int32_t> y(576, 0);
    int16_t sf[39] = {};
    for (int b = 0; b < 39; b++) w.band_zero[b] = 1;
    w.band_zero[0] = 0;
    w.band_cost[0] = 0;
    y[0] = 5 * 256;  // step 0: 5 with any offset below 0.5
    // Band 12's windows quantize at G even with a scalefactor stored there.
    w.band_zero[37] = 0;
    y[576 - 2 * 56 + 1] = 3 * 256;
    sf[37] = 5;
    int16_t q[576];
    int16_t count = final_quant(y.data(), q, sf, c.short39, &w, 0, 36, 1);
    EXPECT_EQ(q[0], 5);
    EXPECT_EQ(q[576 - 2 * 56 + 1], 3);
    EXPECT_EQ(count, 576 - 56);  // band 12 window 2 is zero
    w.band_zero[37] = 1;
    EXPECT_EQ(final_quant(y.data(), q, sf, c.short39, &w, 0, 36, 1), 4);
    EXPECT_EQ(final_quant(y.data(), q, sf, c.short39, &w, 0, 0, 1), 0);
}

// When every band with a scalefactor is zero, the band above them (coded at
// the global step) has no neighbour to take its rounding offset from and uses
// 21200 / 2^16, about 0.3235 of a step. At step 0 a line y (Q8 of |x|^(3/4))
// quantizes to floor(y / 256 + 0.3235), so fractions on either side of
// 1 - 0.3235 = 0.6765 round differently: 0.6719 down, 0.6836 up. An offset
// changed by more than about 300 moves one of them.
TEST(FinalQuant, TopBandAloneRoundsWithTheDefaultOffset) {
    Ctx c(true);
    WorkState &w = c.c->work;
    for (int b = 0; b < 22; b++) w.band_zero[b] = 1;
    w.band_zero[21] = 0;
    const int top = 576 - kLong441[21];
    std::vector<int32_t> y(576, 0);
    const int32_t lines[4] = {2 * 256 + 172, 2 * 256 + 175, 7 * 256 + 172, 7 * 256 + 175};
    for (int i = 0; i < 4; i++) y[top + i] = lines[i];
    int16_t sf[39] = {}, q[576];
    EXPECT_EQ(final_quant(y.data(), q, sf, kLong441, &w, 0, 21, 1), 576);
    for (int i = 0; i < 4; i++) {
        const int expected = (int)std::floor(lines[i] / 256.0 + 21200.0 / 65536.0);
        EXPECT_EQ(q[top + i], expected) << "line " << i;
    }
    EXPECT_EQ(q[top], 2);
    EXPECT_EQ(q[top + 1], 3);
}

TEST(Quantization, SilentGranuleChannels) {
    for (bool mpeg1 : {true, false}) {
        Ctx c(mpeg1);
        c.set_block(1, 0, 2);
        EXPECT_EQ(c.run(), 0);
        for (int gr = 0; gr < c.fs->granules; gr++)
            for (int ch = 0; ch < 2; ch++) {
                EXPECT_EQ(c.fs->global_gain[ch][gr], 120);
                EXPECT_EQ(c.fs->part2_3_length[ch][gr], 0);
                EXPECT_EQ(c.fs->big_values[ch][gr], 0);
                EXPECT_EQ(c.fs->count1[ch][gr], 0);
                EXPECT_EQ(c.fs->scalefac_compress[ch][gr], mpeg1 ? 0 : 400);
                for (int b = 0; b < 39; b++) EXPECT_EQ(c.sp->scalefac[ch][gr][b], 0);
            }
        EXPECT_EQ(mdcheck::check_frame(*c.fs, *c.sp), "");
    }
}

// Whole frames: every granule-channel fits its ceiling, and the main data
// the writer produces reads back bit-exact as part2_3_length, scalefactors,
// values and signs.
TEST(Quantization, FramesReadBackExactly) {
    std::mt19937 rng(4);
    int frames = 0, max_reps = 0;
    for (int trial = 0; trial < 60; trial++) {
        bool mpeg1 = trial % 3 != 2;
        Ctx c(mpeg1, mpeg1 ? 1 + trial % 14 : 1 + trial % 14);
        double amp = std::pow(10.0, 1.0 + (rng() % 50) / 10.0);  // 10 .. 1e6
        int32_t target = (int32_t)(rng() % 0x300000);
        for (int gr = 0; gr < c.fs->granules; gr++)
            for (int ch = 0; ch < 2; ch++) {
                int bt = (int)(rng() % 4);
                c.set_block(ch, gr, bt);
                c.fill(ch, gr, rng, amp, target);
            }
        if (trial % 7 == 0) c.fs->short_line_limit = 100 + trial;
        if (trial % 11 == 0) {
            c.fs->short_line_limit = 0;
            for (auto &v : c.sp->spectrum[0][0]) v = 0;
            for (auto &v : c.sp->spectrum[1][0]) v = 0;
        }
        // Band limiting as the transform leaves it.
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++) {
                int lim = c.fs->short_line_limit;
                for (int i = 0; i < 576; i++) {
                    bool out = c.fs->block_type[ch][gr] == 2 ? false : i >= 3 * lim;
                    if (out) c.sp->spectrum[ch][gr][i] = 0;
                }
                if (c.fs->block_type[ch][gr] == 2) {
                    int at = 0, first = 0;
                    for (int sfb = 0; sfb < 13; first += c.short39[3 * sfb], sfb++)
                        for (int win = 0; win < 3; win++)
                            for (int k = 0; k < c.short39[3 * sfb]; k++, at++)
                                if (first + k >= lim) c.sp->spectrum[ch][gr][at] = 0;
                }
            }
        int reps = c.run();
        ASSERT_LT(reps, 50) << "trial " << trial;
        max_reps = std::max(max_reps, reps);
        for (int gr = 0; gr < c.fs->granules; gr++)
            for (int ch = 0; ch < 2; ch++) EXPECT_LE(c.fs->part2_3_length[ch][gr], c.fs->max_bits[ch][gr]);
        std::string err = mdcheck::check_frame(*c.fs, *c.sp);
        EXPECT_EQ(err, "") << "trial " << trial;
        frames++;
    }
    EXPECT_EQ(frames, 60);
    EXPECT_LT(max_reps, 50);
}

// A granule-channel over its ceiling is coded again with smaller targets until
// it fits. Loud noise under a 200-bit ceiling fits after about a dozen cuts
// (its cheapest coding takes some 165 bits) and must stay coded, not be given
// up as silence; under a 20-bit ceiling only silence fits, and the loop must
// still end.
TEST(Quantization, CeilingMetByCodingOrBySilence) {
    struct Case {
        int32_t ceiling;
        bool coded;
    } cases[] = {{200, true}, {20, false}};
    for (const Case &k : cases) {
        Ctx c(true);
        std::mt19937 rng(3);
        for (int ch = 0; ch < 2; ch++)
            for (int gr = 0; gr < 2; gr++) c.fill(ch, gr, rng, 1e5, 1 << 18);
        c.fs->max_bits[0][0] = k.ceiling;
        c.run();
        const int32_t p23 = c.fs->part2_3_length[0][0];
        EXPECT_LE(p23, k.ceiling) << k.ceiling;
        EXPECT_GT(c.c->work.quant_granule_repeats, 0u) << k.ceiling;
        if (k.coded) {
            EXPECT_GT(p23, 0) << k.ceiling;
            EXPECT_NE(c.fs->global_gain[0][0], 120) << k.ceiling;
        } else {
            EXPECT_EQ(p23, 0);
            EXPECT_EQ(c.fs->global_gain[0][0], 120);
        }
        EXPECT_EQ(mdcheck::check_frame(*c.fs, *c.sp), "") << k.ceiling;
    }
}
