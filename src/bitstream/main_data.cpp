// Main data of a frame: per granule and channel the scalefactors, then the
// big-value regions and the count1 quadruples, ending on a byte boundary.
//
// The code tables store the code word and a length that already counts the
// sign bits, so a pair is one write of (code, linbits, signs) in bitstream
// order. Table 23 alone can need 36 bits for a pair and takes two writes.
#include "bitstream/main_data.h"

#include "bitstream/bitstream.h"
#include "huffman/huffman.h"
#include "state/kernels.h"

namespace {

// Consecutive code words gathered into one write of up to 32 bits: the same
// bits in the same order, fewer writes.
struct CodeRun {
    FrameState *fs;
    BitPool *bp;
    uint64_t acc = 0;
    int32_t n = 0;
    void put(uint32_t v, int32_t len) {
        if (n + len > 32) flush();
        acc = (acc << len) | v;
        n += len;
    }
    void flush() {
        if (n > 0) bit_put((uint32_t)acc, n, fs, bp);
        acc = 0;
        n = 0;
    }
};

// Writes scalefac[from..to) in `bits` bits each, less pre-emphasis when
// `pre` is set. Values are masked to their field, so a stray value cannot
// spill into bits already written.
void write_sf(const int16_t *sf, int32_t from, int32_t to, int32_t bits, bool pre, FrameState *fs,
              BitPool *bp) {
    if (bits <= 0) return;
    uint32_t mask = (1u << bits) - 1;
    for (int32_t i = from; i < to; i++) {
        int32_t v = sf[i] - (pre ? pretab[i] : 0);
        bit_put((uint32_t)v & mask, bits, fs, bp);
    }
}

void scalefactors_v1(FrameState *fs, const int16_t *sf, int32_t ch, int32_t gr, BitPool *bp) {
    int32_t sc = fs->scalefac_compress[ch][gr] & 15;
    int32_t slen1 = slen_table[0][sc], slen2 = slen_table[1][sc];
    bool pre = fs->preflag[ch][gr] != 0;
    if (gr == 1 && fs->scfsi_used[ch] != 0) {
        static const int8_t start[5] = {0, 6, 11, 16, 21};
        for (int32_t band = 0; band < 4; band++) {
            if (fs->scfsi[ch][band] != 0) continue;
            write_sf(sf, start[band], start[band + 1], band < 2 ? slen1 : slen2, band >= 2 && pre, fs, bp);
        }
    } else if (fs->block_type[ch][gr] == 2) {
        write_sf(sf, 0, 18, slen1, false, fs, bp);
        write_sf(sf, 18, 36, slen2, false, fs, bp);
    } else {
        write_sf(sf, 0, 11, slen1, false, fs, bp);
        write_sf(sf, 11, 21, slen2, pre, fs, bp);
    }
}

// Scalefactor partitions without intensity stereo; the divisions by 3 and 5
// are exact by multiplication for the ranges of scalefac_compress.
void scalefactors_v2(FrameState *fs, const int16_t *sf, int32_t ch, int32_t gr, BitPool *bp) {
    int32_t s = fs->scalefac_compress[ch][gr];
    bool is_short = fs->block_type[ch][gr] == 2;
    int32_t slen[4];
    int32_t part[4];
    if (s >= 500) {
        int32_t u = s - 500;
        slen[0] = (u * 1366) >> 12;
        slen[1] = u - 3 * slen[0];
        slen[2] = slen[3] = 0;
        static const int8_t p_long[4] = {11, 10, 0, 0}, p_short[4] = {18, 18, 0, 0};
        for (int i = 0; i < 4; i++) part[i] = is_short ? p_short[i] : p_long[i];
    } else if (s >= 400) {
        int32_t t = (s - 400) >> 2;
        slen[0] = (t * 820) >> 12;
        slen[1] = t - 5 * slen[0];
        slen[2] = s & 3;
        slen[3] = 0;
        static const int8_t p_long[4] = {6, 5, 7, 3}, p_short[4] = {9, 9, 12, 6};
        for (int i = 0; i < 4; i++) part[i] = is_short ? p_short[i] : p_long[i];
    } else {
        int32_t t = s >> 4;
        slen[0] = (t * 820) >> 12;
        slen[1] = t - 5 * slen[0];
        slen[2] = (s >> 2) & 3;
        slen[3] = s & 3;
        static const int8_t p_long[4] = {6, 5, 5, 5}, p_short[4] = {9, 9, 9, 9};
        for (int i = 0; i < 4; i++) part[i] = is_short ? p_short[i] : p_long[i];
    }
    // Pre-emphasis is implied by the 500 range and covers the second
    // partition of a long block, bands 11 to 20.
    bool pre = s >= 500 && !is_short;
    int32_t at = 0;
    for (int i = 0; i < 4; i++) {
        write_sf(sf, at, at + part[i], slen[i], pre && i == 1, fs, bp);
        at += part[i];
    }
}

}  // namespace

void hcb_pair_codes_scalar(const int16_t *mag, const int16_t *sign, int32_t np, int32_t t, uint32_t *code,
                           uint32_t *len) {
    if (t <= 15) {
        const uint16_t *tab = HCB_tab[t];
        const uint32_t d = (uint32_t)HCB_dim[t];
        for (int32_t i = 0; i < np; i++) {
            uint32_t x = (uint16_t)mag[2 * i], y = (uint16_t)mag[2 * i + 1];
            uint32_t e = tab[x * d + y];
            uint32_t v = e & 0x3FF;
            if (x != 0) v = (v << 1) | (sign[2 * i] == 0);
            if (y != 0) v = (v << 1) | (sign[2 * i + 1] == 0);
            code[i] = v;
            len[i] = e >> 10;
        }
        return;
    }
    const int32_t lb = HCB_dim[t];
    const uint32_t *tab = t < kFirstTable24Words ? HCB_esc16 : HCB_esc24;
    for (int32_t i = 0; i < np; i++) {
        uint32_t x = (uint16_t)mag[2 * i], y = (uint16_t)mag[2 * i + 1];
        uint32_t e = tab[16 * (x < 15 ? x : 15) + (y < 15 ? y : 15)];
        uint32_t v = e & 0xFFFF;
        uint32_t n = e >> 16;
        if (x != 0) {
            if (x >= 15) {
                v = (v << lb) | (x - 15);
                n += (uint32_t)lb;
            }
            v = (v << 1) | (sign[2 * i] == 0);
        }
        if (y != 0) {
            if (y >= 15) {
                v = (v << lb) | (y - 15);
                n += (uint32_t)lb;
            }
            v = (v << 1) | (sign[2 * i + 1] == 0);
        }
        code[i] = v;
        len[i] = n;
    }
}

namespace {

// Table 23's pairs can take 36 bits: a write for each part.
int32_t code_long_pairs(const int16_t *mag, const int16_t *sign, int32_t np, FrameState *fs, BitPool *bp) {
    int32_t total = 0;
    CodeRun run{fs, bp};
    for (int32_t i = 0; i < np; i++) {
        uint32_t x = (uint16_t)mag[2 * i], y = (uint16_t)mag[2 * i + 1];
        uint32_t e = HCB_esc16_nosign[16 * (x < 15 ? x : 15) + (y < 15 ? y : 15)];
        uint32_t v = e & 0xFFFF;
        int32_t len = (int32_t)(e >> 16);
        if (x != 0) {
            if (x >= 15) {
                v = (v << 13) | (x - 15);
                len += 13;
            }
            v = (v << 1) | (sign[2 * i] == 0);
            len += 1;
        }
        run.put(v, len);
        total += len;
        if (y != 0) {
            uint32_t s = sign[2 * i + 1] == 0;
            if (y >= 15) {
                run.put(((y - 15) << 1) | s, 14);
                total += 14;
            } else {
                run.put(s, 1);
                total += 1;
            }
        }
    }
    run.flush();
    return total;
}

}  // namespace

MP3_EXPORT int32_t HCB_code(const int16_t *mag, const int16_t *sign, int32_t n, int32_t t, FrameState *fs,
                            BitPool *bp) {
    int32_t np = n > 0 ? n >> 1 : 0;
    if (t < 0 || t > 31 || np == 0 || (t <= 15 && HCB_tab[t] == nullptr)) return 0;
    if (t == kLongPairTable) return code_long_pairs(mag, sign, np, fs, bp);
    // The pairs' code words in blocks (the kernel), gathered into whole
    // words and written a block at a time: the same bits in the same order
    // as one write per pair.
    constexpr int32_t kBlock = 64;
    uint32_t code[kBlock], len[kBlock], words[kBlock + 1];
    const auto codes = kernels().hcb_pair_codes;
    int32_t total = 0, bits = 0;
    uint64_t acc = 0;
    for (int32_t at = 0; at < np; at += kBlock) {
        const int32_t k = np - at < kBlock ? np - at : kBlock;
        codes(mag + 2 * at, sign + 2 * at, k, t, code, len);
        int32_t nw = 0;
        for (int32_t i = 0; i < k; i++) {
            // A pair of these tables is at most 32 bits: bits stays below 64.
            acc = (acc << len[i]) | code[i];
            bits += (int32_t)len[i];
            if (bits >= 32) {
                bits -= 32;
                words[nw++] = (uint32_t)(acc >> bits);
            }
        }
        bit_put_words(words, nw, fs, bp);
        total += 32 * nw;
    }
    if (bits > 0) bit_put((uint32_t)acc & ((1u << bits) - 1), bits, fs, bp);
    return total + bits;
}

int32_t count1_code(const int16_t *mag, const int16_t *sign, int32_t quads, int32_t select, FrameState *fs,
                    BitPool *bp) {
    const uint16_t *tab = HCB_count1_code[select ? 0 : 1];
    int32_t total = 0;
    CodeRun run{fs, bp};
    for (int32_t i = 0; i < quads; i++) {
        const int16_t *m = mag + 4 * i, *s = sign + 4 * i;
        uint32_t e = tab[8 * m[0] + 4 * m[1] + 2 * m[2] + m[3]];
        uint32_t g = HCB_sign4[27 * s[0] + 9 * s[1] + 3 * s[2] + s[3]];
        int32_t len = (int32_t)(e >> 8);
        run.put(((e & 0xFF) << (g >> 8)) + (g & 0xFF), len);
        total += len;
    }
    run.flush();
    return total;
}

MP3_EXPORT void mp3_audio_data(FrameState *fs, SpectralArea *sp, BitPool *bp) {
    for (int32_t gr = 0; gr < fs->granules; gr++) {
        for (int32_t ch = 0; ch < fs->channels; ch++) {
            const int16_t *sf = sp->scalefac[ch][gr];
            if (fs->version_id == 3)
                scalefactors_v1(fs, sf, ch, gr, bp);
            else
                scalefactors_v2(fs, sf, ch, gr, bp);

            const int16_t *p = sp->quant_mag[ch][gr];
            const int16_t *q = sp->quant_sign[ch][gr];
            // The side information keeps regions and count1 inside the
            // granule; the bounds only guard the reads against a bad record.
            int32_t left = 576;
            int32_t regions = fs->block_type[ch][gr] == 0 ? 3 : 2;
            for (int32_t i = 0; i < regions; i++) {
                int32_t lines = fs->region_lines[ch][gr][i];
                if (lines < 0) lines = 0;
                if (lines > left) lines = left;
                int32_t t = fs->table_select[ch][gr][i];
                if (t != 0 && lines != 0) HCB_code(p, q, lines, t, fs, bp);
                p += lines;
                q += lines;
                left -= lines;
            }
            int32_t quads = fs->count1[ch][gr];
            if (quads > left >> 2) quads = left >> 2;
            count1_code(p, q, quads, fs->count1table_select[ch][gr], fs, bp);
        }
    }
    alia_pool(fs, bp);
}
