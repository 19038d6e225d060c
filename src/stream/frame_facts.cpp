// MPEG audio frame facts the stream layer needs: versions, bit rates, frame
// lengths and the CRC of the Info-tag extension.
#include "stream/stream.h"

extern const int32_t stream_rates[9];
extern const int32_t bitrate_table_v1[16];
extern const int32_t bitrate_table_v2[16];

namespace mp3stream {

namespace {

// stream_rates holds each version's three rates in header order:
// MPEG-1 at 0..2, MPEG-2 at 3..5, MPEG-2.5 at 6..8.
int rate_slot(int32_t rate) {
    for (int i = 0; i < 9; ++i)
        if (stream_rates[i] == rate) return i;
    return -1;
}

// CRC-16 four bytes per step: t[0][b] is the register after shifting b
// through 8 steps; t[k][b] that of b followed by k zero bytes (the table is
// linear in b, and the register holds two bytes).
struct Crc16Table {
    uint16_t t[4][256];
    constexpr Crc16Table() : t() {
        for (int b = 0; b < 256; ++b) {
            uint16_t crc = static_cast<uint16_t>(b);
            for (int k = 0; k < 8; ++k)
                crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
            t[0][b] = crc;
        }
        for (int k = 1; k < 4; ++k)
            for (int b = 0; b < 256; ++b)
                t[k][b] = static_cast<uint16_t>((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
    }
};
constexpr Crc16Table kCrc16;

}  // namespace

int mpeg_version(int32_t rate) {
    const int slot = rate_slot(rate);
    return slot < 0 ? 0 : slot / 3 + 1;
}

int samples_per_frame(int32_t rate) { return mpeg_version(rate) == 1 ? 1152 : 576; }

int rate_index(int32_t rate) {
    const int slot = rate_slot(rate);
    return slot < 0 ? 0 : slot % 3;
}

int32_t bitrate_of_index(int32_t rate, int index) {
    if (index < 1 || index > 14) return 0;
    return mpeg_version(rate) == 1 ? bitrate_table_v1[index] : bitrate_table_v2[index];
}

// 144 (MPEG-1) or 72 bytes per bit/s and Hz: a frame is 1152 or 576 samples
// of bit_rate / 8 bits per second. 144 * 320000 stays inside 31 bits.
int32_t frame_bytes(int32_t rate, int index) {
    const int32_t k = mpeg_version(rate) == 1 ? 144 : 72;
    return rate > 0 ? k * bitrate_of_index(rate, index) / rate : 0;
}

int32_t frame_length(const uint8_t *p, size_t avail) {
    if (avail < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
    const int vbits = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
    const int bi = p[2] >> 4, si = (p[2] >> 2) & 3, pad = (p[2] >> 1) & 1;
    if (vbits == 1 || layer != 1 || bi == 0 || bi == 15 || si == 3) return 0;
    const int first = vbits == 3 ? 0 : vbits == 2 ? 3 : 6;
    return frame_bytes(stream_rates[first + si], bi) + pad;
}

uint16_t crc16(uint16_t crc, const uint8_t *p, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint16_t x = static_cast<uint16_t>(crc ^ (p[i] | p[i + 1] << 8));
        crc = static_cast<uint16_t>(kCrc16.t[3][x & 0xFF] ^ kCrc16.t[2][x >> 8] ^ kCrc16.t[1][p[i + 2]] ^
                                    kCrc16.t[0][p[i + 3]]);
    }
    for (; i < n; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16.t[0][(crc ^ p[i]) & 0xFF]);
    return crc;
}

}  // namespace mp3stream
