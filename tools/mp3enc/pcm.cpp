/*
 * Turns packed samples into floats or 16-bit integers, one at a time and without regard to
 * channels. Integers of any width are first brought to the top of a 32-bit word, so one scale or
 * one shift fits them all. Floats are put in little-endian order, freed of NaN and clipped before
 * either conversion.
 */
#include "pcm.h"

#include <cmath>
#include <cstring>

namespace mp3enc {

namespace {

// The sample's integer value, sign-extended, in the top bits of 32.
int32_t load_int(const PcmFormat &f, const uint8_t *p) {
    const int nb = f.bytes();
    uint32_t u = 0;
    for (int i = 0; i < nb; ++i) {
        uint32_t byte = f.big_endian ? p[i] : p[nb - 1 - i];
        u = u << 8 | byte;
    }
    // Moves the sign bit to bit 31. For unsigned input, flipping that bit then moves the midpoint
    // to zero: 8-bit 0xC0 becomes 0xC0000000, then 0x40000000, which is 0.5 of full scale.
    u <<= 32 - 8 * nb;
    if (!f.is_signed) u ^= 0x80000000u;
    return static_cast<int32_t>(u);
}

double load_float(const PcmFormat &f, const uint8_t *p) {
    uint8_t b[8];
    const int nb = f.bytes();
    for (int i = 0; i < nb; ++i) b[i] = f.big_endian ? p[nb - 1 - i] : p[i];  // to little-endian
    double v;
    if (nb == 4) {
        float x;
        std::memcpy(&x, b, 4);
        v = x;
    } else {
        std::memcpy(&v, b, 8);
    }
    // NaN fails both comparisons below and would pass through unclipped, so it becomes silence.
    if (std::isnan(v)) return 0;
    return v > 1 ? 1 : v < -1 ? -1 : v;
}

}  // namespace

void decode_pcm(const PcmFormat &f, const uint8_t *src, size_t n, float *dst) {
    const int nb = f.bytes();
    for (size_t i = 0; i < n; ++i, src += nb)
        dst[i] = f.is_float ? static_cast<float>(load_float(f, src))
                            : static_cast<float>(load_int(f, src) * (1.0 / 2147483648.0));
}

void decode_pcm(const PcmFormat &f, const uint8_t *src, size_t n, int16_t *dst) {
    const int nb = f.bytes();
    if (!f.is_float && f.is_signed && !f.big_endian && nb == 2) {
        // The common case, 16-bit little-endian: the same values as below, a
        // loop the compiler vectorizes.
        for (size_t i = 0; i < n; ++i)
            dst[i] = static_cast<int16_t>(static_cast<uint16_t>(src[2 * i] | src[2 * i + 1] << 8));
        return;
    }
    for (size_t i = 0; i < n; ++i, src += nb) {
        if (f.is_float) {
            // Full scale 1.0 gives 32768, one more than fits, and is cut to 32767; -1.0 gives
            // -32768, which fits.
            long v = std::lround(load_float(f, src) * 32768.0);
            dst[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        } else {
            // Keeps the top 16 bits: 8-bit 0xC0 gives 16384, while wider samples lose their low
            // bits without rounding.
            dst[i] = static_cast<int16_t>(load_int(f, src) >> 16);
        }
    }
}

}  // namespace mp3enc
