// Main data: scalefactor layouts of MPEG-1 and MPEG-2, the order of
// scalefactors, big-value regions and count1 data, and the byte alignment
// at the end, read back with a decoder built from the text tables.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "bitstream/main_data.h"
#include "huffman/huffman.h"
#include "iso_huffman.h"

namespace {

// The standard's lists (ISO/IEC 11172-3 and 13818-3).
const int kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
// Bit widths by scalefac_compress: kSlen1 serves the first part of a channel's scalefactors,
// kSlen2 the rest. Value 15 gives 4 and 3 bits, so a long block takes 11 * 4 + 10 * 3 = 74 bits.
const int kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
// Per-band pre-emphasis of long blocks. The tests store scalefactors with this amount included and
// expect the stream to carry them without it.
const int kPretab[21] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2};
// nr_of_sfb_block without intensity stereo: [range][short][partition].
const int kPartitions[3][2][4] = {{{6, 5, 5, 5}, {9, 9, 9, 9}},
                                  {{6, 5, 7, 3}, {9, 9, 12, 6}},
                                  {{11, 10, 0, 0}, {18, 18, 0, 0}}};

// The expected stream, one array element per bit, so that a mismatch can be compared directly with
// the bits of the sink.
struct Expect {
    std::vector<uint8_t> bits;
    // Most significant bit first: put(5, 3) appends 1, 0, 1. A width of 0 appends nothing, so
    // scalefactors of zero width need no special case.
    void put(uint32_t v, int n) {
        for (int b = n - 1; b >= 0; b--) bits.push_back((v >> b) & 1);
    }
    void align() {
        while (bits.size() % 8) bits.push_back(0);
    }
};

// The frame state lives inside the sink, while the spectral data is a separate heap object. One
// Frame serves many repetitions, and setup must come before any field is filled in.
struct Frame {
    iso::Sink sink;
    std::unique_ptr<SpectralArea> sp = std::make_unique<SpectralArea>();
    FrameState &fs() { return sink.fs; }
    void setup(int version, int granules, int channels) {
        // Tests set only the fields they care about and read others, such as the block type of a
        // long granule, as zero, so each repetition has to start from a cleared state.
        sink.reset();
        *sp = SpectralArea{};
        // The tests pair version 3 with two granules and the MPEG-1 layout, and version 2 with one
        // granule and the MPEG-2 layout.
        fs().version_id = (int16_t)version;
        fs().granules = (int16_t)granules;
        fs().channels = (int16_t)channels;
    }
};

// Uniform over what the width can hold, for example 0..7 for 3 bits. Width 0 yields 0 without
// drawing from the generator.
int random_fill(std::mt19937 &rng, int bits) { return bits ? (int)(rng() % (1u << bits)) : 0; }

TEST(MainData, Mpeg1ScalefactorLayouts) {
    std::mt19937 rng(10);
    Frame f;
    for (int rep = 0; rep < 50; rep++) {
        f.setup(3, 2, 2);
        FrameState &fs = f.fs();
        Expect want;
        // gr 0 ch 0 long with preflag, gr 0 ch 1 short, gr 1 ch 0 with some
        // scfsi bands shared, gr 1 ch 1 with all four shared.
        fs.block_type[1][0] = 2;
        // Sharing is indexed by channel and band group, and it affects granule 1 only; granule 0
        // is written in full whatever these flags say.
        fs.scfsi_used[0] = 1;
        fs.scfsi_used[1] = 1;
        for (int b = 0; b < 4; b++) {
            fs.scfsi[0][b] = (int16_t)((rng() >> b) & 1);
            fs.scfsi[1][b] = 1;
        }
        for (int gr = 0; gr < 2; gr++)
            for (int ch = 0; ch < 2; ch++) {
                int sc = (int)(rng() % 16);
                fs.scalefac_compress[ch][gr] = (int16_t)sc;
                bool is_short = fs.block_type[ch][gr] == 2;
                // Short blocks never get the flag here, which also keeps kPretab, with its 21
                // entries, from being indexed by their 36 scalefactors.
                bool pre = !is_short && (rng() & 1);
                fs.preflag[ch][gr] = pre;
                int16_t *sf = f.sp->scalefac[ch][gr];
                int count = is_short ? 36 : 21;
                int split = is_short ? 18 : 11;
                // Shared bands of granule 1 are filled with fresh values as well, so a writer that
                // failed to skip them would put extra bits into the stream whenever their width is
                // not 0.
                for (int i = 0; i < count; i++) {
                    int bits = i < split ? kSlen1[sc] : kSlen2[sc];
                    int v = random_fill(rng, bits);
                    // Band 20 with v = 3 and preflag set is stored as 5, and the stream must hold
                    // 3.
                    sf[i] = (int16_t)(v + (pre && !is_short ? kPretab[i] : 0));
                }
                // Granule 1 of a channel with scfsi writes only the bands
                // whose scfsi is 0 (bands 0-5, 6-10, 11-15, 16-20).
                static const int band_start[5] = {0, 6, 11, 16, 21};
                for (int i = 0; i < count; i++) {
                    if (gr == 1) {
                        // Finds the group that holds band i: i = 12 passes 6 and 11, stops before
                        // 16 and gives group 2. Both channels are long in granule 1, so i stays
                        // below 21 and the search ends inside the table.
                        int band = 0;
                        while (i >= band_start[band + 1]) band++;
                        if (fs.scfsi[ch][band]) continue;
                    }
                    int bits = i < split ? kSlen1[sc] : kSlen2[sc];
                    want.put((uint32_t)(sf[i] - (pre && !is_short ? kPretab[i] : 0)), bits);
                }
            }
        want.align();
        // No region lines or count1 quadruples were set, so the scalefactors and the final padding
        // are all that may appear.
        mp3_audio_data(&fs, f.sp.get(), &f.sink.bp);
        ASSERT_EQ(f.sink.bits(), want.bits) << "rep " << rep;
        ASSERT_EQ(f.sink.bp.bits_left, 8);
    }
}

// Granule 0 has scalefac_compress 0 and so zero widths. Granule 1 would take 74 bits at value 15,
// so a single written bit can only mean that the sharing was ignored.
TEST(MainData, Mpeg1SharedScalefactorsWriteNothing) {
    Frame f;
    f.setup(3, 2, 1);
    f.fs().scalefac_compress[0][1] = 15;
    f.fs().scfsi_used[0] = 1;
    for (int b = 0; b < 4; b++) f.fs().scfsi[0][b] = 1;
    for (int i = 0; i < 21; i++) f.sp->scalefac[0][1][i] = 1;
    mp3_audio_data(&f.fs(), f.sp.get(), &f.sink.bp);
    EXPECT_EQ(f.sink.written(), 0);
}

// Every scalefac_compress value of MPEG-2, long and short blocks.
TEST(MainData, Mpeg2ScalefactorLayouts) {
    std::mt19937 rng(11);
    Frame f;
    for (int s = 0; s < 512; s++)
        for (int is_short = 0; is_short < 2; is_short++) {
            f.setup(2, 1, 1);
            FrameState &fs = f.fs();
            fs.scalefac_compress[0][0] = (int16_t)s;
            fs.block_type[0][0] = is_short ? 2 : 0;
            int slen[4], range;
            // The value selects one of three ranges, each packing its widths differently. The top
            // of the first, 399, gives 399 >> 4 = 24, hence 4 and 4, then 15 >> 2 = 3 and 3.
            if (s < 400) {
                range = 0;
                slen[0] = (s >> 4) / 5;
                slen[1] = (s >> 4) % 5;
                slen[2] = (s % 16) >> 2;
                slen[3] = s % 4;
            } else if (s < 500) {
                range = 1;
                // At 499 the offset is 99: 99 >> 2 = 24 gives widths 4 and 4, and 99 % 4 gives 3.
                // The fourth partition is empty in this range.
                slen[0] = ((s - 400) >> 2) / 5;
                slen[1] = ((s - 400) >> 2) % 5;
                slen[2] = (s - 400) % 4;
                slen[3] = 0;
            } else {
                range = 2;
                slen[0] = (s - 500) / 3;
                slen[1] = (s - 500) % 3;
                slen[2] = slen[3] = 0;
            }
            // Guards the test's own arithmetic at the largest value: offset 11 gives 11 / 3 = 3
            // and 11 % 3 = 2.
            if (s == 511 && !is_short) {
                ASSERT_EQ(slen[0], 3);
                ASSERT_EQ(slen[1], 2);
            }
            Expect want;
            int16_t *sf = f.sp->scalefac[0][0];
            int at = 0;
            for (int p = 0; p < 4; p++)
                for (int k = 0; k < kPartitions[range][is_short][p]; k++, at++) {
                    // The pre-emphasis of the 500 range covers bands 11-20 of a long block.
                    int pre = range == 2 && !is_short ? kPretab[at] : 0;
                    int v = random_fill(rng, slen[p]);
                    // The preflag field is not set by this test, yet the expected bits leave the
                    // pre-emphasis out, so the writer has to derive it from the range alone.
                    sf[at] = (int16_t)(v + pre);
                    want.put((uint32_t)v, slen[p]);
                }
            // The partition sizes must add up to a whole block, such as 6 + 5 + 7 + 3 = 21 for a
            // long block in the second range.
            ASSERT_EQ(at, is_short ? 36 : 21);
            want.align();
            mp3_audio_data(&fs, f.sp.get(), &f.sink.bp);
            ASSERT_EQ(f.sink.bits(), want.bits) << "s " << s << " short " << is_short;
        }
}

// Random granules with scalefactors, three (or two) regions and count1
// quadruples: the decoder reads every value back in order, each
// granule-channel takes the bits the counting functions predict, and the
// main data ends byte-aligned with zero padding.
TEST(MainData, GranulesDecodeInOrder) {
    std::mt19937 rng(12);
    Frame f;
    for (int rep = 0; rep < 200; rep++) {
        // Four repetitions cover the combinations: MPEG-1 mono, MPEG-2 mono, MPEG-1 stereo, MPEG-2
        // stereo.
        bool v1 = rep % 2 == 0;
        int channels = 1 + (rep / 2) % 2;
        f.setup(v1 ? 3 : 2, v1 ? 2 : 1, channels);
        FrameState &fs = f.fs();
        int predicted[2][2] = {};
        for (int gr = 0; gr < fs.granules; gr++)
            for (int ch = 0; ch < channels; ch++) {
                int bt = (int)(rng() % 4);
                fs.block_type[ch][gr] = bt;
                // Staying below 400 for MPEG-2 keeps to the first range, so one width formula and
                // kPartitions[0] are enough and no pre-emphasis comes in.
                fs.scalefac_compress[ch][gr] = (int16_t)(v1 ? rng() % 16 : rng() % 400);
                int16_t *sf = f.sp->scalefac[ch][gr];
                int sc = fs.scalefac_compress[ch][gr];
                int part2 = 0;
                if (v1) {
                    int count = bt == 2 ? 36 : 21, split = bt == 2 ? 18 : 11;
                    for (int i = 0; i < count; i++) {
                        int bits = i < split ? kSlen1[sc] : kSlen2[sc];
                        sf[i] = (int16_t)random_fill(rng, bits);
                        part2 += bits;
                    }
                } else {
                    int slen[4] = {(sc >> 4) / 5, (sc >> 4) % 5, (sc % 16) >> 2, sc % 4};
                    int at = 0;
                    for (int p = 0; p < 4; p++)
                        for (int k = 0; k < kPartitions[0][bt == 2][p]; k++, at++) {
                            sf[at] = (int16_t)random_fill(rng, slen[p]);
                            part2 += slen[p];
                        }
                }
                int16_t *mag = f.sp->quant_mag[ch][gr], *sign = f.sp->quant_sign[ch][gr];
                int regions = bt == 0 ? 3 : 2;
                // The bit count starts with the scalefactor bits, because the prediction covers
                // the whole granule-channel.
                int line = 0, bits = part2;
                for (int r = 0; r < regions; r++) {
                    int lines = 2 * (int)(rng() % 40);
                    int t = (int)(rng() % 32);
                    // Tables 4 and 14 do not exist in the standard; table 0 stands in and forces
                    // an all-zero region.
                    if (t == 4 || t == 14) t = 0;
                    int cap = iso::capacity(t);
                    fs.region_lines[ch][gr][r] = (int16_t)lines;
                    fs.table_select[ch][gr][r] = (int16_t)t;
                    for (int i = 0; i < lines; i++, line++) {
                        // Two draws in three stay at 15 or below, and the rest span the table's
                        // full capacity, so both small values and long escape codes turn up.
                        int v = cap == 0 ? 0 : (int)(rng() % 3 ? rng() % std::min(cap + 1, 16) : rng() % (cap + 1));
                        mag[line] = (int16_t)v;
                        // A zero here always carries sign 2, the value the decoding loop expects
                        // back; zeros in the count1 part carry 1 instead.
                        sign[line] = v && (rng() & 1) ? 0 : 2;
                    }
                    for (int i = line - lines; i < line; i += 2) bits += iso::pair_bits(t, mag[i], mag[i + 1]);
                }
                // Bounded by the lines left: after 234 lines, 342 / 4 allows up to 85 quadruples,
                // and anything above 40 is drawn again from 0..40.
                int quads = (int)(rng() % ((576 - line) / 4 + 1));
                if (quads > 40) quads = (int)(rng() % 41);
                fs.count1[ch][gr] = (int16_t)quads;
                fs.count1table_select[ch][gr] = (int16_t)(rng() & 1);
                for (int i = 0; i < 4 * quads; i++) {
                    int v = rng() % 2;
                    mag[line + i] = (int16_t)v;
                    sign[line + i] = v ? ((rng() & 1) ? 0 : 2) : 1;
                }
                int16_t sel;
                // The returned cost belongs to the table reported in sel, so it can be used only
                // when that matches the randomly selected one.
                int a_or_b = HCB_ct1_optimize(mag + line, 4 * quads, &sel);
                if (sel != fs.count1table_select[ch][gr]) {
                    // The writer uses the selected table, whichever is cheaper.
                    int other = 0;
                    for (int i = 0; i < quads; i++)
                        other += iso::quad_bits(fs.count1table_select[ch][gr], mag[line + 4 * i], mag[line + 4 * i + 1],
                                                mag[line + 4 * i + 2], mag[line + 4 * i + 3]);
                    a_or_b = other;
                }
                predicted[ch][gr] = bits + a_or_b;
            }
        mp3_audio_data(&fs, f.sp.get(), &f.sink.bp);
        ASSERT_EQ(f.sink.bp.bits_left, 8);

        // One reader runs through all granules and channels without realigning, so a missing or
        // extra bit shifts everything decoded after it.
        iso::BitReader r = f.sink.reader();
        for (int gr = 0; gr < fs.granules; gr++)
            for (int ch = 0; ch < channels; ch++) {
                size_t start = r.pos;
                int bt = fs.block_type[ch][gr], sc = fs.scalefac_compress[ch][gr];
                const int16_t *sf = f.sp->scalefac[ch][gr];
                if (v1) {
                    int count = bt == 2 ? 36 : 21, split = bt == 2 ? 18 : 11;
                    for (int i = 0; i < count; i++)
                        ASSERT_EQ((int)r.get(i < split ? kSlen1[sc] : kSlen2[sc]), sf[i]);
                } else {
                    int slen[4] = {(sc >> 4) / 5, (sc >> 4) % 5, (sc % 16) >> 2, sc % 4};
                    int at = 0;
                    for (int p = 0; p < 4; p++)
                        for (int k = 0; k < kPartitions[0][bt == 2][p]; k++, at++)
                            ASSERT_EQ((int)r.get(slen[p]), sf[at]);
                }
                const int16_t *mag = f.sp->quant_mag[ch][gr], *sign = f.sp->quant_sign[ch][gr];
                int line = 0;
                for (int reg = 0; reg < (bt == 0 ? 3 : 2); reg++) {
                    int t = fs.table_select[ch][gr][reg], lines = fs.region_lines[ch][gr][reg];
                    for (int i = 0; i < lines; i += 2, line += 2) {
                        // Table 0 takes no bits from the stream, so these defaults are the decoded
                        // result for its pairs: zero magnitudes with sign 2.
                        int x = 0, y = 0, sx = 2, sy = 2;
                        if (t != 0) iso::read_pair(r, t, &x, &y, &sx, &sy);
                        ASSERT_EQ(x, mag[line]) << "table " << t;
                        ASSERT_EQ(y, mag[line + 1]) << "table " << t;
                        ASSERT_EQ(sx, sign[line]);
                        ASSERT_EQ(sy, sign[line + 1]);
                    }
                }
                // Quadruples begin at the line where the last region ended, which is why line
                // carries over from the loop above.
                for (int q = 0; q < fs.count1[ch][gr]; q++, line += 4) {
                    int v[4], s[4];
                    iso::read_quad(r, fs.count1table_select[ch][gr], v, s);
                    for (int j = 0; j < 4; j++) {
                        ASSERT_EQ(v[j], mag[line + j]);
                        ASSERT_EQ(s[j], sign[line + j]);
                    }
                }
                // Correct values alone do not prove the counting functions right; this compares
                // the bits actually consumed with their prediction.
                ASSERT_EQ((int)(r.pos - start), predicted[ch][gr]) << "gr " << gr << " ch " << ch;
            }
        // Only zero padding up to the byte boundary follows.
        ASSERT_LT(r.bits.size() - r.pos, 8u);
        while (r.pos < r.bits.size()) ASSERT_EQ(r.get(1), 0u);
        // Together with fewer than 8 bits left over, this shows that the padding is the least that
        // fills the last byte.
        ASSERT_EQ(r.bits.size() % 8, 0u);
    }
}

}  // namespace
