// Input sample formats to the encoder's 16-bit samples: rounding to the
// nearest value (ties to even), clipping at full scale, the clipped samples
// counted. IEEE-754 binary32 input is read through its bit pattern with
// integer operations only, so a device without a floating-point unit takes
// it too and the library holds no floating-point instruction.
#include <cstring>

#include "stream/stream.h"

namespace mp3stream {

namespace {

// m / 2^r rounded to the nearest integer, ties to even (0 <= r <= 62).
uint64_t round_shift(uint64_t m, int r) {
    if (r == 0) return m;
    const uint64_t q = m >> r, rem = m & ((uint64_t{1} << r) - 1), half = uint64_t{1} << (r - 1);
    return q + ((rem > half || (rem == half && (q & 1) != 0)) ? 1 : 0);
}

// A magnitude and sign to a 16-bit sample, clipping beyond full scale.
int16_t to_i16(bool negative, uint64_t mag, uint64_t *clipped) {
    if (!negative && mag > 32767) {
        ++*clipped;
        return 32767;
    }
    if (negative && mag > 32768) {
        ++*clipped;
        return -32768;
    }
    return static_cast<int16_t>(negative ? -static_cast<int32_t>(mag) : static_cast<int32_t>(mag));
}

// A signed value of full scale 2^bits (bits >= 15).
int16_t from_fixed(int32_t v, int bits, uint64_t *clipped) {
    const bool negative = v < 0;
    const uint64_t mag = negative ? static_cast<uint64_t>(-static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    return to_i16(negative, round_shift(mag, bits - 15), clipped);
}

// An IEEE-754 binary32 bit pattern of full scale 1.0: the value times 2^15.
int16_t from_binary32(uint32_t b, uint64_t *clipped) {
    const bool negative = (b >> 31) != 0;
    const int e = static_cast<int>((b >> 23) & 0xFF);
    const uint32_t frac = b & 0x7FFFFF;
    if (e == 0xFF) {
        if (frac != 0) return 0;  // NaN
        return to_i16(negative, UINT32_MAX, clipped);
    }
    // Subnormals (e = 0) are below 2^-126: they round to 0.
    if (e == 0) return 0;
    // value * 2^15 = (2^23 + frac) * 2^(e - 127 - 23 + 15).
    const uint64_t m = uint64_t{0x800000} | frac;
    const int shift = e - 135;
    if (shift >= 8) return to_i16(negative, UINT32_MAX, clipped);  // |value| >= 2^16
    if (shift >= 0) return to_i16(negative, m << shift, clipped);
    if (shift < -40) return 0;  // below 2^-17: rounds to 0
    return to_i16(negative, round_shift(m, -shift), clipped);
}

int32_t s24_at(const uint8_t *p) {
    // Sign-extended from bit 23.
    const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    return static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
}

uint32_t u32_at(const void *base, size_t index) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(base) + 4 * index, sizeof v);
    return v;
}

// Sample `c` of sample frame `k`.
int16_t sample(const Source &src, int channels, size_t k, int c, uint64_t *clipped) {
    const size_t i = k * static_cast<size_t>(channels) + static_cast<size_t>(c);
    switch (src.kind) {
    case Source::kInt16:
        return static_cast<const int16_t *>(src.data)[i];
    case Source::kInt16Planar:
        return static_cast<const int16_t *>(src.planes[c])[k];
    case Source::kInt32:
        return from_fixed(static_cast<const int32_t *>(src.data)[i], 31, clipped);
    case Source::kS24:
        return from_fixed(s24_at(static_cast<const uint8_t *>(src.data) + 3 * i), 23, clipped);
    case Source::kBinary32:
        return from_binary32(u32_at(src.data, i), clipped);
    case Source::kBinary32Planar:
        return from_binary32(u32_at(src.planes[c], k), clipped);
    }
    return 0;
}

}  // namespace

void convert(const Source &src, int channels, size_t first, int32_t n, int16_t *dst, uint64_t *clipped) {
    if (src.kind == Source::kInt16) {
        std::memcpy(dst, static_cast<const int16_t *>(src.data) + first * static_cast<size_t>(channels),
                    static_cast<size_t>(n) * static_cast<size_t>(channels) * sizeof(int16_t));
        return;
    }
    for (int32_t k = 0; k < n; ++k)
        for (int c = 0; c < channels; ++c)
            dst[k * channels + c] = sample(src, channels, first + static_cast<size_t>(k), c, clipped);
}

}  // namespace mp3stream
