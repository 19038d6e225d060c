// Frame header and side information as a list of writes. Formatting them
// apart from the bit writer lets the writer open a frame (which it must do
// whenever it delivers one) without this file calling back into it.
//
// The fields are grouped into writes of at most 32 bits; only their order
// matters to the format. Every field is masked to its width so that an out of
// range value cannot spill into its neighbours.
#include "bitstream/header.h"

namespace {

inline uint32_t field(int32_t v, int bits) {
    return (uint32_t)v & ((1u << bits) - 1u);
}

// The 22 bits between window_switching_flag and preflag: block type,
// mixed flag, two tables and three subblock gains for a switched block;
// three tables and the two region counts otherwise.
uint32_t region_fields(const FrameState *fs, int ch, int gr) {
    const int16_t *ts = fs->table_select[ch][gr];
    int32_t bt = fs->block_type[ch][gr];
    if (bt != 0) {
        const int16_t *sg = fs->subblock_gain[ch][gr];
        return (field(bt, 2) << 20) | (field(fs->mixed_block_flag[ch][gr], 1) << 19) |
               (field(ts[0], 5) << 14) | (field(ts[1], 5) << 9) | (field(sg[0], 3) << 6) |
               (field(sg[1], 3) << 3) | field(sg[2], 3);
    }
    return (field(ts[0], 5) << 17) | (field(ts[1], 5) << 12) | (field(ts[2], 5) << 7) |
           (field(fs->region0_count[ch][gr], 4) << 3) | field(fs->region1_count[ch][gr], 3);
}

// part2_3_length, big_values, global_gain (stored as the bitstream value - 110).
uint32_t gain_fields(const FrameState *fs, int ch, int gr) {
    return (field(fs->part2_3_length[ch][gr], 12) << 17) | (field(fs->big_values[ch][gr], 9) << 8) |
           field(fs->global_gain[ch][gr] + 110, 8);
}

// MPEG audio's check: CRC-16, polynomial 0x8005, register 0xFFFF at the
// start, the `bits` low bits of value most significant first.
uint16_t crc_bits(uint16_t crc, uint32_t value, int32_t bits) {
    for (int32_t i = bits - 1; i >= 0; i--) {
        const uint32_t in = (value >> i) & 1u;
        const uint32_t top = (crc >> 15) & 1u;
        crc = (uint16_t)(crc << 1);
        if ((in ^ top) != 0) crc ^= 0x8005;
    }
    return crc;
}

// A protected frame carries, right after the header, the check of the
// header's last 16 bits and the whole side information.
void insert_check_word(SideInfoWords *out) {
    uint16_t crc = crc_bits(0xFFFF, out->value[0], 16);
    for (int32_t i = 1; i < out->count; i++) crc = crc_bits(crc, out->value[i], out->bits[i]);
    for (int32_t i = out->count; i > 1; i--) {
        out->value[i] = out->value[i - 1];
        out->bits[i] = out->bits[i - 1];
    }
    out->value[1] = crc;
    out->bits[1] = 16;
    out->count++;
}

// Appends one write of `bits` bits.
void put(SideInfoWords *out, uint32_t value, int32_t bits) {
    out->value[out->count] = value;
    out->bits[out->count] = (int8_t)bits;
    out->count++;
}

}  // namespace

void side_info_words(const FrameState *fs, SideInfoWords *out) {
    out->count = 0;
    uint32_t head = (0x7FFu << 21) | (field(fs->version_id, 2) << 19) | (1u << 17) | ((fs->crc != 0 ? 0u : 1u) << 16) |
                    (field(fs->bitrate_index, 4) << 12) | (field(fs->sampling_frequency, 2) << 10) |
                    (field(fs->padding_bit, 1) << 9) | (1u << 8) | (field(fs->mode, 2) << 6) |
                    (field(fs->mode_extension, 2) << 4) | (1u << 3) | (1u << 2);
    put(out, head, 32);

    int nch = fs->channels == 2 ? 2 : 1;
    if (fs->version_id == 3) {
        // main_data_begin 9, private bits 5 or 3, then scfsi of every channel.
        uint32_t v = field(fs->main_data_begin, 9);
        int n = 9 + (nch == 1 ? 5 : 3);
        v <<= (nch == 1 ? 5 : 3);
        for (int ch = 0; ch < nch; ch++) {
            for (int b = 0; b < 4; b++) v = (v << 1) | field(fs->scfsi[ch][b], 1);
            n += 4;
        }
        put(out, v, n);
        for (int gr = 0; gr < 2; gr++) {
            for (int ch = 0; ch < nch; ch++) {
                put(out, gain_fields(fs, ch, gr), 29);
                uint32_t w = (field(fs->scalefac_compress[ch][gr], 4) << 26) |
                             ((fs->block_type[ch][gr] != 0 ? 1u : 0u) << 25) | (region_fields(fs, ch, gr) << 3) |
                             (field(fs->preflag[ch][gr], 1) << 2) | (field(fs->scalefac_scale[ch][gr], 1) << 1) |
                             field(fs->count1table_select[ch][gr], 1);
                put(out, w, 30);
            }
        }
    } else {
        // main_data_begin 8, private bits 1 or 2; one granule.
        int priv = nch == 1 ? 1 : 2;
        put(out, field(fs->main_data_begin, 8) << priv, 8 + priv);
        for (int ch = 0; ch < nch; ch++) {
            put(out, gain_fields(fs, ch, 0), 29);
            put(out, field(fs->scalefac_compress[ch][0], 9), 9);
            uint32_t w = ((fs->block_type[ch][0] != 0 ? 1u : 0u) << 24) | (region_fields(fs, ch, 0) << 2) |
                         (field(fs->scalefac_scale[ch][0], 1) << 1) | field(fs->count1table_select[ch][0], 1);
            put(out, w, 25);
        }
    }
    if (fs->crc != 0) insert_check_word(out);
}
