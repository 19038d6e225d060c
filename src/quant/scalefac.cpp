// Scalefactor side information: band steps turned into scalefactors,
// scalefac_scale, preflag and scalefac_compress, and the MPEG-1 reuse of the
// first granule's scalefactors (scfsi).
//
// d_b = G - step_b is the amplification of band b in quarter steps; the
// scalefactor is d_b >> (scalefac_scale + 1). Stored scalefactors are the
// effective ones, pre-emphasis included.
#include <cstdint>

#include "huffman/huffman.h"
#include "quant/quant.h"

namespace {

// Pre-emphasis of long bands 11..20 (the standard's pretab); without
// scalefac_scale a band with preflag tolerates d_b up to 15 + 2 * pretab.
inline int32_t pre(int b) { return pretab[b]; }

inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }

// Bits needed for a scalefactor value 0..15.
inline int32_t slen_of(int32_t v) {
    return v <= 0 ? 0 : v == 1 ? 1 : v <= 3 ? 2 : v <= 7 ? 3 : 4;
}

// Smallest MPEG-1 scalefac_compress whose (slen1, slen2) covers max1, max2.
int16_t compress_v1(int32_t max1, int32_t max2) {
    if (max1 >= 8) return max2 <= 3 ? 14 : 15;
    if (max1 >= 4) return max2 == 0 ? 4 : max2 == 1 ? 11 : max2 <= 3 ? 12 : 13;
    if (max1 >= 2) return max2 <= 1 ? 8 : max2 <= 3 ? 9 : 10;
    if (max1 == 1) return max2 <= 1 ? 5 : max2 <= 3 ? 6 : 7;
    return max2 == 0 ? 0 : max2 == 1 ? 1 : max2 <= 3 ? 2 : 3;
}

}  // namespace

// Takes the band steps in scalefac and overwrites them with the scalefactors, so a second call on
// the same array would treat scalefactors as steps. Sets preflag, scalefac_scale and
// scalefac_compress in p and returns the number of bits the scalefactors take.
MP3_EXPORT int16_t sfc_compress_V1(int16_t *scalefac, ScalefacParams *p) {
    const int32_t G = p->global_step;
    int32_t d[36];
    if (p->block_type == 2) {
        int32_t scale = 0;
        for (int j = 0; j < 36; j++) {
            d[j] = G - scalefac[j];
            // The first 18 values have at most 4 bits and the others 3. At shift 1, d = 32 gives
            // 16 and d = 16 gives 8, each one too large for its field, so the coarser scale is
            // needed.
            if (j < 18 ? d[j] >= 32 : d[j] >= 16) scale = 1;
        }
        int32_t shift = scale + 1, max1 = 0, max2 = 0;
        for (int j = 0; j < 36; j++) {
            // A step above G makes d negative; such a band gets no amplification. The shift rounds
            // down: d = 11 at shift 1 gives 5.
            int32_t sf = imax(d[j] >> shift, 0);
            scalefac[j] = (int16_t)sf;
            if (j < 18) max1 = imax(max1, sf);
            else max2 = imax(max2, sf);
        }
        int16_t comp = compress_v1(max1, max2);
        p->preflag = 0;
        p->scalefac_scale = (int16_t)scale;
        p->scalefac_compress = comp;
        return (int16_t)(18 * (slen_table[0][comp] + slen_table[1][comp]));
    }

    // Only 21 bands are read here; the band above them has no scalefactor in a long block.
    for (int b = 0; b < 21; b++) d[b] = G - scalefac[b];
    int32_t scale = 0, preflag = 0;
    bool low_big = false;
    for (int b = 0; b <= 10; b++) low_big |= d[b] >= 32;
    if (low_big) {
        scale = 1;
        // With the scale already coarse, d = 32 shifts to 8, one more than 3 bits hold.
        // Pre-emphasis then takes the pretab share off the transmitted value.
        for (int b = 11; b <= 20; b++) preflag |= d[b] >= 32;
    } else {
        for (int b = 11; b <= 20; b++) {
            // Beyond 31 even the coarse scale leaves 8 or more, so both measures are needed and no
            // later band can change that.
            if (d[b] > 31) {
                preflag = 1;
                scale = 1;
                break;
            }
            if (scale == 0) {
                if (d[b] > 15) preflag = 1;
                // Preflag alone is no longer enough for this band, so the coarse scale replaces
                // it. With a pretab of 1, d = 17 still fits (8 - 1 = 7), while d = 18 leaves 8.
                // Later bands are then tested only against 31, which can bring preflag back.
                if (d[b] > 15 + 2 * pre(b)) {
                    preflag = 0;
                    scale = 1;
                }
            }
        }
    }
    int32_t shift = scale + 1, max1 = 0, max2 = 0;
    for (int b = 0; b < 21; b++) {
        int32_t v = d[b] >> shift;
        if (b <= 10) {
            int32_t sf = imax(v, 0);
            scalefac[b] = (int16_t)sf;
            max1 = imax(max1, sf);
        } else if (preflag) {
            int32_t pt = pre(b);
            // The decoder adds pretab to what it reads, and a transmitted value can't be negative,
            // so the effective scalefactor is at least pretab. Only the part above it counts
            // towards slen2.
            int32_t sf = imax(v, pt);
            scalefac[b] = (int16_t)sf;
            max2 = imax(max2, sf - pt);
        } else {
            int32_t sf = imax(v, 0);
            scalefac[b] = (int16_t)sf;
            max2 = imax(max2, sf);
        }
    }
    int16_t comp = compress_v1(max1, max2);
    p->preflag = (int16_t)preflag;
    p->scalefac_scale = (int16_t)scale;
    p->scalefac_compress = comp;
    return (int16_t)(11 * slen_table[0][comp] + 10 * slen_table[1][comp]);
}

// The MPEG-2 counterpart of sfc_compress_V1, with the same in-place change from steps to
// scalefactors. It tries the pre-emphasis layout first, then four or three partition lengths;
// scalefac_compress falls in 500..511, 0..399 or 400..499 accordingly, and that range tells the
// decoder which layout was used.
MP3_EXPORT int16_t sfc_compress_V2(int16_t *scalefac, ScalefacParams *p) {
    const int32_t G = p->global_step;
    const bool is_short = p->block_type == 2;
    // Group boundaries: long 0..5, 6..10, 11..15, 16..20; short 9 entries each.
    const int32_t g1 = is_short ? 9 : 6, g2 = is_short ? 18 : 11, g3 = is_short ? 27 : 16;
    const int32_t n = is_short ? 36 : 21;

    int32_t d[36];
    int32_t scale = 0;
    for (int j = 0; j < n; j++) {
        d[j] = G - scalefac[j];
        if (j < g2 ? d[j] > 31 : d[j] > 15) scale = 1;
    }
    const int32_t shift = scale + 1;
    int32_t mg[4] = {0, 0, 0, 0};
    for (int j = 0; j < n; j++) {
        int32_t grp = j < g1 ? 0 : j < g2 ? 1 : j < g3 ? 2 : 3;
        // Unlike the MPEG-1 path, values are clamped to their field: at shift 2, d = 70 gives 17
        // and is stored as 15 in the first two groups, as 7 in the last two.
        int32_t sf = imin(imax(d[j] >> shift, 0), grp < 2 ? 15 : 7);
        scalefac[j] = (int16_t)sf;
        mg[grp] = imax(mg[grp], sf);
    }
    const int32_t m12 = imax(mg[0], mg[1]), m34 = imax(mg[2], mg[3]);
    p->scalefac_scale = (int16_t)scale;

    // Pre-emphasis mode: bands 11..20 within 0..3 above their pretab.
    if (!is_short && m12 <= 7) {
        bool fits = true;
        int32_t top = 0;
        for (int b = 11; b <= 20; b++) {
            // What would be transmitted once pretab is taken off. A negative value can't be coded,
            // and one above 3 needs more than the 2 bits this layout allows.
            int32_t t = scalefac[b] - pre(b);
            if (t < 0 || t > 3) {
                fits = false;
                break;
            }
            top = imax(top, t);
        }
        if (fits) {
            int32_t s1 = slen_of(m12), s2 = slen_of(top);
            p->preflag = 1;
            // s1 is at most 3 and s2 at most 2, so the code ends at 511. For example s1 = 2 and s2
            // = 1 give 507 and 22 + 10 = 32 bits.
            p->scalefac_compress = (int16_t)(500 + 3 * s1 + s2);
            return (int16_t)(11 * s1 + 10 * s2);
        }
    }
    p->preflag = 0;

    // Four lengths when the last partition (long bands 18..20, short
    // sfb 10 and 11) carries anything, three otherwise.
    bool last_used = false;
    for (int j = is_short ? 30 : 18; j < n; j++) last_used |= scalefac[j] != 0;
    const int32_t s1 = slen_of(mg[0]), s2 = slen_of(mg[1]);
    if (last_used) {
        int32_t s3 = imin(slen_of(mg[2]), 3), s4 = imin(slen_of(mg[3]), 3);
        p->scalefac_compress = (int16_t)(((5 * s1 + s2) << 4) | (s3 << 2) | s4);
        return (int16_t)(is_short ? 9 * (s1 + s2 + s3 + s4) : 6 * s1 + 5 * (s2 + s3 + s4));
    }
    // The third partition here is long bands 11..17 or short entries 18..29, which reaches past g3
    // into the last group, so its length has to cover the maxima of both groups.
    int32_t s3 = imin(slen_of(m34), 3);
    // For s1 = 3, s2 = 2, s3 = 1 this is 400 + (17 << 2 | 1) = 469, costing 18 + 10 + 7 = 35 bits
    // in a long block.
    p->scalefac_compress = (int16_t)(400 + (((5 * s1 + s2) << 2) | s3));
    return (int16_t)(is_short ? 9 * (s1 + s2) + 12 * s3 : 6 * s1 + 5 * s2 + 7 * s3);
}

// Needs the final scalefactors, preflag and scalefac_compress of both granules, and a
// part2_3_length for granule 1 that still includes all its scalefactor bits. Each call subtracts
// the savings again, so it may run only once per frame.
MP3_EXPORT void scfsi_compress(FrameState *fs, SpectralArea *sp) {
    static const int32_t kGroupStart[5] = {0, 6, 11, 16, 21};
    for (int ch = 0; ch < fs->channels; ch++) {
        for (int g = 0; g < 4; g++) fs->scfsi[ch][g] = 0;
        fs->scfsi_used[ch] = 0;
        // Sharing needs two granules of the same block type, and short blocks are left out. The
        // flags are cleared before this test so that a skipped channel keeps none from earlier.
        if (fs->block_type[ch][0] != fs->block_type[ch][1] || fs->block_type[ch][1] == 2) continue;
        const int32_t comp = fs->scalefac_compress[ch][1] & 15;
        const int32_t slen1 = slen_table[0][comp], slen2 = slen_table[1][comp];
        const int16_t *sf0 = sp->scalefac[ch][0];
        const int16_t *sf1 = sp->scalefac[ch][1];
        const int32_t pre0 = fs->preflag[ch][0], pre1 = fs->preflag[ch][1];
        for (int g = 0; g < 4; g++) {
            // A decoder copies the transmitted values and adds granule 1's
            // own pre-emphasis, so the groups with pretab compare what is
            // transmitted.
            bool same = true;
            for (int b = kGroupStart[g]; b < kGroupStart[g + 1] && same; b++) {
                int32_t t0 = sf0[b], t1 = sf1[b];
                if (b >= 11) {
                    t0 -= pre0 * pre(b);
                    t1 -= pre1 * pre(b);
                }
                same = t0 == t1;
            }
            if (!same) continue;
            fs->scfsi[ch][g] = 1;
            fs->scfsi_used[ch] = 1;
            // The group's values are no longer sent in granule 1, so their bits come off at that
            // granule's lengths: with slen1 = 3, group 0 saves 18 bits and group 1 saves 15.
            fs->part2_3_length[ch][1] -= g < 2 ? (g == 0 ? 6 : 5) * slen1 : 5 * slen2;
        }
    }
}
