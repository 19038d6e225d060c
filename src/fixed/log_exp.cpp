// Base-2 logarithm and exponent in the log2_q18 domain, by table lookup and
// linear interpolation. No division, no floating point.
#include "fixed/fixed.h"

extern const int32_t log2_tab[1025];
extern const int32_t exp2_tab[1025];

MP3_EXPORT int32_t int_log2(int32_t x) {
    if (x <= 1023) {
        // Negative input is not defined; keep the lookup inside the table.
        return x < 0 ? 0 : log2_tab[x];
    }
    // n: the bit length of x >> 10 (at least 1 here).
    const int n = 32 - __builtin_clz((uint32_t)x >> 10);
    int32_t idx = x >> n;                 // 512..1023
    int32_t r = x - (idx << n);           // the n bits shifted out
    int32_t f;                            // 9-bit fraction, may reach 512
    if (n <= 9)
        f = r << (9 - n);
    else
        f = (r + (1 << (n - 10))) >> (n - 9);
    // (512 - f) * log2_tab[idx] + f * log2_tab[idx + 1] + 256 <= 512 * 2621440 + 256
    int32_t interp = ((512 - f) * log2_tab[idx] + f * log2_tab[idx + 1] + 256) >> 9;
    return (n << 18) + interp;
}

MP3_EXPORT int32_t int_exp2(int32_t L) {
    if (L <= 0) return 0;
    if (L >= 0x7c0000) return 0x7fffffff;
    int32_t e = L >> 18;                  // 0..30
    int32_t i = (L >> 8) & 1023;
    int32_t f = (L & 255) << 2;           // 10-bit fraction, 0..1020
    // v approximates 2^28 * 2^(fraction of L) and stays below 2^29.
    int32_t v = (1024 - f) * exp2_tab[i] + f * exp2_tab[i + 1] + 512;
    if (e >= 28) return v << (e - 28);
    return (v + (1 << (27 - e))) >> (28 - e);
}

MP3_EXPORT void int_vector_log2(const int32_t *in, int32_t *out, int16_t n) {
    for (int k = 0; k < n; k++) out[k] = int_log2(in[k]);
}

MP3_EXPORT void int_vector_exp2(const int32_t *in, int32_t *out, int16_t n) {
    for (int k = 0; k < n; k++) out[k] = int_exp2(in[k]);
}

// Bit length by a balanced comparison tree: no table, no loop.
MP3_EXPORT uint32_t fast_log2(int32_t x) {
    if (x <= 0) return 0;
    if (x < 0x8000) {
        if (x < 0x80) {
            if (x < 0x8) {
                if (x < 0x2) return 1;
                return x < 0x4 ? 2 : 3;
            }
            if (x < 0x20) return x < 0x10 ? 4 : 5;
            return x < 0x40 ? 6 : 7;
        }
        if (x < 0x800) {
            if (x < 0x200) return x < 0x100 ? 8 : 9;
            return x < 0x400 ? 10 : 11;
        }
        if (x < 0x2000) return x < 0x1000 ? 12 : 13;
        return x < 0x4000 ? 14 : 15;
    }
    if (x < 0x800000) {
        if (x < 0x80000) {
            if (x < 0x20000) return x < 0x10000 ? 16 : 17;
            return x < 0x40000 ? 18 : 19;
        }
        if (x < 0x200000) return x < 0x100000 ? 20 : 21;
        return x < 0x400000 ? 22 : 23;
    }
    if (x < 0x8000000) {
        if (x < 0x2000000) return x < 0x1000000 ? 24 : 25;
        return x < 0x4000000 ? 26 : 27;
    }
    if (x < 0x20000000) return x < 0x10000000 ? 28 : 29;
    return x < 0x40000000 ? 30 : 31;
}

// The same tree with each leaf giving the length already in log2_q18 units.
MP3_EXPORT int32_t fast_log2_18(int32_t x) {
    if (x <= 0) return 0;
    if (x < 0x8000) {
        if (x < 0x80) {
            if (x < 0x8) {
                if (x < 0x2) return 1 << 18;
                return x < 0x4 ? 2 << 18 : 3 << 18;
            }
            if (x < 0x20) return x < 0x10 ? 4 << 18 : 5 << 18;
            return x < 0x40 ? 6 << 18 : 7 << 18;
        }
        if (x < 0x800) {
            if (x < 0x200) return x < 0x100 ? 8 << 18 : 9 << 18;
            return x < 0x400 ? 10 << 18 : 11 << 18;
        }
        if (x < 0x2000) return x < 0x1000 ? 12 << 18 : 13 << 18;
        return x < 0x4000 ? 14 << 18 : 15 << 18;
    }
    if (x < 0x800000) {
        if (x < 0x80000) {
            if (x < 0x20000) return x < 0x10000 ? 16 << 18 : 17 << 18;
            return x < 0x40000 ? 18 << 18 : 19 << 18;
        }
        if (x < 0x200000) return x < 0x100000 ? 20 << 18 : 21 << 18;
        return x < 0x400000 ? 22 << 18 : 23 << 18;
    }
    if (x < 0x8000000) {
        if (x < 0x2000000) return x < 0x1000000 ? 24 << 18 : 25 << 18;
        return x < 0x4000000 ? 26 << 18 : 27 << 18;
    }
    if (x < 0x20000000) return x < 0x10000000 ? 28 << 18 : 29 << 18;
    return x < 0x40000000 ? 30 << 18 : 31 << 18;
}
