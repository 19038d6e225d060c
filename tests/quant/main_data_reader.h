// Test helper: reads back the main data of a frame as a decoder does (side
// information, scalefactor layouts, region boundaries from the band tables,
// count1 quadruples up to part2_3_length) with the Huffman tables of the
// standard's text, and compares every granule-channel with the encoder's
// state: bits read equal part2_3_length, scalefactors, magnitudes and signs
// equal what the encoder holds.
#pragma once

#include <sstream>
#include <string>

#include "bitstream/bitstream.h"
#include "bitstream/main_data.h"
#include "huffman/iso_huffman.h"

namespace mdcheck {

// Pre-emphasis per long band, added to the transmitted scalefactor when the preflag is set.
// check_frame compares 21 long bands, so the last entry is not reached there.
inline const int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// Reads n values of `bits` bits each into out.
inline void read_sf(iso::BitReader &r, int *out, int n, int bits) {
    // A width of zero puts nothing in the stream: the values are 0 and the reader does not move.
    for (int i = 0; i < n; i++) out[i] = bits > 0 ? (int)r.get(bits) : 0;
}

// Bits per entry and entry counts of an MPEG-2 scalefac_compress, as a
// decoder reads them (no intensity stereo).
inline void v2_layout(int c, bool is_short, int slen[4], int nr[4], bool *pre) {
    // In all three tables the row is chosen by is_short, and its four counts sum to the
    // transmitted scalefactors: 21 for long blocks, 36 for short ones.
    static const int n1[2][4] = {{6, 5, 5, 5}, {9, 9, 9, 9}};
    static const int n2[2][4] = {{6, 5, 7, 3}, {9, 9, 12, 6}};
    static const int n3[2][4] = {{11, 10, 0, 0}, {18, 18, 0, 0}};
    const int(*part)[4];
    *pre = false;
    if (c < 400) {
        // For example c = 213 gives 213 >> 4 = 13, so widths 2 and 3, and a low nibble of 5, so
        // widths 1 and 1.
        slen[0] = (c >> 4) / 5; slen[1] = (c >> 4) % 5; slen[2] = (c & 15) >> 2; slen[3] = c & 3;
        part = n1;
    } else if (c < 500) {
        int t = c - 400;
        slen[0] = (t >> 2) / 5; slen[1] = (t >> 2) % 5; slen[2] = t & 3; slen[3] = 0;
        part = n2;
    } else {
        int t = c - 500;
        // c = 507 gives t = 7 and widths 2 and 1. Only this range implies pre-emphasis, which the
        // caller checks against the encoder's preflag.
        slen[0] = t / 3; slen[1] = t % 3; slen[2] = slen[3] = 0;
        part = n3;
        *pre = true;
    }
    for (int i = 0; i < 4; i++) nr[i] = part[is_short][i];
}

// Checks one frame's main data, as mp3_audio_data writes it, against the
// encoder state. Empty result when everything matches.
inline std::string check_frame(const FrameState &fs_in, const SpectralArea &sp) {
    static const int kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                                     {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
    std::ostringstream err;
    iso::Sink sink;
    // The frame state is copied so that setting header_written leaves the caller's untouched. The
    // spectral area is not copied; the cast below only drops const.
    FrameState fs = fs_in;
    fs.header_written = 1;
    SpectralArea *spm = const_cast<SpectralArea *>(&sp);
    mp3_audio_data(&fs, spm, &sink.bp);
    iso::BitReader r = sink.reader();
    const iso::Tables &T = iso::tables();
    // One reader runs through the whole frame, so granules must be the outer loop and channels the
    // inner one, as in the stream.
    for (int gr = 0; gr < fs.granules; gr++) {
        for (int ch = 0; ch < fs.channels; ch++) {
            // Taken before the scalefactors, because part2_3_length counts them together with the
            // Huffman bits.
            const size_t begin = r.pos;
            const int p23 = fs.part2_3_length[ch][gr];
            const int bt = fs.block_type[ch][gr];
            const bool is_short = bt == 2;
            const int16_t *width = sp.layout[ch][gr].width;
            const int nbands = sp.layout[ch][gr].sfb_count;
            // Scalefactors.
            int sf[39] = {};
            // Short blocks send 12 bands times 3 windows. The highest band has no transmitted
            // scalefactor in either layout and is not compared.
            int n_sf = is_short ? 36 : 21;
            int nr[4], slen[4];
            bool pre = false;
            if (fs.version_id == 3) {
                int c = fs.scalefac_compress[ch][gr] & 15;
                pre = fs.preflag[ch][gr] != 0;
                if (is_short) {
                    nr[0] = 18; nr[1] = 18; nr[2] = nr[3] = 0;
                    slen[0] = kSlen[0][c]; slen[1] = kSlen[1][c]; slen[2] = slen[3] = 0;
                } else {
                    // These four groups, bands 0-5, 6-10, 11-15 and 16-20, are also the units that
                    // scfsi can reuse one by one.
                    nr[0] = 6; nr[1] = 5; nr[2] = 5; nr[3] = 5;
                    slen[0] = slen[1] = kSlen[0][c];
                    slen[2] = slen[3] = kSlen[1][c];
                }
            } else {
                v2_layout(fs.scalefac_compress[ch][gr], is_short, slen, nr, &pre);
                if (pre != (fs.preflag[ch][gr] != 0)) err << "gr " << gr << " ch " << ch << ": preflag mismatch\n";
            }
            int at = 0;
            for (int i = 0; i < 4; i++) {
                bool reuse = fs.version_id == 3 && gr == 1 && !is_short && fs.scfsi_used[ch] && fs.scfsi[ch][i];
                if (reuse) {
                    // Transmitted values are never negative, so -1 can mark a reused entry for the
                    // comparison below.
                    for (int k = 0; k < nr[i]; k++) sf[at + k] = -1;  // copied from granule 0
                } else {
                    read_sf(r, sf + at, nr[i], slen[i]);
                }
                at += nr[i];
            }
            for (int b = 0; b < n_sf; b++) {
                int want = sp.scalefac[ch][gr][b];
                if (sf[b] < 0) {
                    // Reused: the decoder takes granule 0's transmitted value
                    // plus this granule's pre-emphasis.
                    int t0 = sp.scalefac[ch][0][b] - (!is_short && fs.preflag[ch][0] ? kPretab[b] : 0);
                    int eff = t0 + (!is_short && pre ? kPretab[b] : 0);
                    if (eff != want) err << "gr " << gr << " ch " << ch << " sfb " << b << ": scfsi gives " << eff
                                         << ", encoder used " << want << "\n";
                    continue;
                }
                int eff = sf[b] + (!is_short && pre ? kPretab[b] : 0);
                if (eff != want)
                    err << "gr " << gr << " ch " << ch << " sfb " << b << ": read " << eff << " want " << want << "\n";
            }
            // Big values, with the region boundaries a decoder derives.
            int start[40] = {0};
            for (int b = 0; b < nbands; b++) start[b + 1] = start[b] + width[b];
            const int bv2 = 2 * fs.big_values[ch][gr];
            int r1, r2;
            if (bt == 0) {
                // Both counts are stored less one: region0_count 3 and region1_count 2 put the
                // boundaries at start[4] and start[7]. A boundary beyond the last band becomes
                // 576.
                int a = fs.region0_count[ch][gr] + 1, b = a + fs.region1_count[ch][gr] + 1;
                r1 = a <= nbands ? start[a] : 576;
                r2 = b <= nbands ? start[b] : 576;
            } else {
                // Other block types have fixed boundaries: nine short entries (three bands of
                // three windows) or eight long bands. With r2 at 576 the third table is never
                // selected.
                r1 = is_short ? start[9] : start[8];
                r2 = 576;
            }
            int mag[576] = {}, sgn[576];
            for (int i = 0; i < 576; i++) sgn[i] = 1;
            try {
                for (int i = 0; i < bv2; i += 2) {
                    int t = fs.table_select[ch][gr][i < r1 ? 0 : i < r2 ? 1 : 2];
                    // Table 0 uses no bits, so the pair stays zero and its sign is a placeholder
                    // that the comparison ignores.
                    if (t == 0) { sgn[i] = sgn[i + 1] = 2; continue; }
                    if (!T.present[t]) { err << "gr " << gr << " ch " << ch << ": table " << t << " missing\n"; break; }
                    read_pair(r, t, &mag[i], &mag[i + 1], &sgn[i], &sgn[i + 1]);
                }
                int i = bv2;
                const size_t end = begin + (size_t)p23;
                // The bit position ends this loop, not the encoder's count1, so that count can be
                // checked independently. The second condition keeps a quadruple inside the 576
                // lines.
                while (r.pos < end && i + 4 <= 576) {
                    int v[4], s[4];
                    read_quad(r, fs.count1table_select[ch][gr], v, s);
                    for (int k = 0; k < 4; k++) { mag[i + k] = v[k]; sgn[i + k] = s[k]; }
                    i += 4;
                }
                // Also catches a last quadruple that ran past the end.
                if (r.pos != end)
                    err << "gr " << gr << " ch " << ch << ": read " << (r.pos - begin) << " bits, part2_3_length "
                        << p23 << "\n";
                if ((i - bv2) / 4 != fs.count1[ch][gr])
                    err << "gr " << gr << " ch " << ch << ": " << (i - bv2) / 4 << " quadruples, count1 "
                        << fs.count1[ch][gr] << "\n";
                // Realigns to the declared end, so a mismatch here does not spill into the next
                // granule-channel.
                r.pos = end;
            } catch (const std::exception &e) {
                err << "gr " << gr << " ch " << ch << ": " << e.what() << "\n";
                // After a decoding exception the position is unreliable, so the rest of the frame
                // is not checked.
                return err.str();
            }
            const int16_t *q = sp.quant_mag[ch][gr];
            const int16_t *qs = sp.quant_sign[ch][gr];
            int bad = 0;
            for (int k = 0; k < 576 && bad < 3; k++) {
                // Signs are compared only as zero or non-zero, and only where the magnitude is
                // non-zero, since a zero line carries no sign bit.
                bool sign_bad = mag[k] != 0 && ((sgn[k] == 0) != (qs[k] == 0));
                if (mag[k] != q[k] || sign_bad) {
                    err << "gr " << gr << " ch " << ch << " line " << k << ": read " << mag[k] << "/" << sgn[k]
                        << " encoder " << q[k] << "/" << qs[k] << "\n";
                    bad++;
                }
            }
        }
    }
    return err.str();
}

}  // namespace mdcheck
