// Band step search: the step at which a band's Huffman cost per line meets
// its bit target, then refined by the smallest distortion in a small window.
//
// Mode 1 searches the granule's global step freely; modes 2 and 4 search on
// the scalefactor grid G - k * mode below P = G, within the range R that a
// scalefactor can express.
#include <cstdint>

#include "fixed/arith.h"
#include "fixed/fixed.h"
#include "quant/quant.h"

namespace {

inline void store_cost(band_quant_params *p, int32_t c) {
    p->max_index = (int16_t)(uint16_t)((uint32_t)c & 0xFFFF);
    p->lines = (uint16_t)((uint32_t)c >> 16);
}

// Step increment for a cost error e (Q18 bits per line), on the grid.
inline int32_t step_increment(int32_t e, int32_t mode) {
    uint32_t k = (uint32_t)e >> 16;
    int32_t inc = step_increment_table[k > 8 ? 8 : k];
    return (inc + mode - 1) & ~(mode - 1);
}

}  // namespace

MP3_EXPORT int32_t min_scalefac(int32_t L) {
    if (L < 3408518) return 0;
    return (((L - 3358342) >> 10) * 5462) >> 18;
}

MP3_EXPORT int16_t def_scalefac(int32_t L, int32_t target, int16_t P, uint16_t mode) {
    if (target < 65536) return 120;
    // k: the largest quantized value to aim at; the bound of k = 3 is exclusive.
    int32_t k = 1;
    for (int32_t row = 1; row < 16; row++) {
        int32_t bound = def_scalefac_bounds[row];
        if (row == 2 ? target > bound : target >= bound) k = row + 1;
        else break;
    }
    int32_t T = k < 16 ? log2_small_table[k] : int_log2(int_exp2(target - 375531));
    // 16/3 steps per octave, in Q18.
    int32_t c = ((L - T) >> 10) * 5461;
    if (mode == 1) return (int16_t)((c + 0x20000) >> 18);
    int32_t Pq = shl32(P, 18);
    if (Pq - c < 0) return P;
    int32_t half = mode == 2 ? 0x40000 : 0x80000;
    int32_t mask = mode == 2 ? (int32_t)0xFFF80000u : (int32_t)0xFFF00000u;
    return (int16_t)((Pq - ((Pq - c + half) & mask)) >> 18);
}

MP3_EXPORT int16_t init_quant(const int32_t *y, int32_t target, int32_t floor_value, band_quant_params *p) {
    const int32_t m = y[p->max_index];
    const int32_t lines = p->lines;
    const int32_t recip = p->recip;
    const int32_t P = p->limit;
    const int32_t mode = p->mode_range & 0xFF;
    const int32_t R = p->mode_range >> 8;

    // 1. Silent band.
    if (mode == 1 ? m < 1 : m < floor_value) {
        store_cost(p, 0);
        return (int16_t)((mode == 1 && P == 255) ? 120 : P);
    }

    // 2-4. Lower limit: keeps the largest quantized value codable. In mode 1
    // the granule's largest value sets it, since it is quantized at G too.
    const int32_t L = int_log2(m) - kLog2Q8;
    const int32_t Lp = (mode == 1 && m < floor_value) ? int_log2(floor_value) - kLog2Q8 : L;
    const int32_t S0 = min_scalefac(Lp);
    int32_t S;
    if (mode == 1) {
        S = S0;
    } else {
        int32_t a = P - R > S0 ? P - R : S0;
        S = P - ((P - a) & ~(mode - 1));
    }

    // 5. Rounding offset by the target's quarter bits per line.
    {
        int32_t k = target >> 16;
        if (k < 0) k = 0;
        set_MK(rounding_table[k > 37 ? 37 : k]);
    }

    // Every cost call overwrites the record's first two fields with the cost.
    const int16_t max_index = p->max_index;
    int16_t qmax = 0;
    auto cost_at = [&](int32_t st) {
        qmax = max_index;
        int32_t c = wrap_mul(wrap_mul(quantizer_min(y, (uint16_t)st, &qmax, (uint16_t)lines), recip), 64);
        store_cost(p, c);
        return c;
    };

    // 6-7. First guess and its cost.
    const int32_t D = def_scalefac(L, target, (int16_t)P, (uint16_t)mode);
    int32_t s = (int16_t)D > (int16_t)S ? (int16_t)D : (int16_t)S;
    int32_t c = cost_at(s);
    const int32_t hi = (int32_t)(((int64_t)target * 320) >> 8);
    const int32_t lo = (int32_t)(((int64_t)target * 205) >> 8);

    bool up_only = false;
    if (c > hi) {
        // 8. Too many bits: raise the step.
        if (s == P) return (int16_t)s;
        bool fitted = false;
        while (qmax >= 2) {
            int32_t inc = step_increment(c - hi, mode);
            if (s + inc >= P) return (int16_t)P;
            s += inc;
            c = cost_at(s);
            if (c - hi <= 0) {
                fitted = true;
                break;
            }
        }
        if (!fitted && c - hi >= target) up_only = true;
    } else if (c < lo) {
        // 9. Too few bits: lower the step.
        if (S >= D) return (int16_t)s;
        if (s == 120) return (int16_t)s;
        while (lo - c > 0) {
            if ((int32_t)(((uint32_t)m + 369) >> 8) <= qmax) break;
            int32_t dec = step_increment(lo - c, mode);
            if (s - dec <= S) return (int16_t)S;
            s -= dec;
            c = cost_at(s);
        }
    } else {
        // 10. Within the band: keep it.
        if (c >= target) up_only = true;
    }

    // 11. Refinement by distortion.
    if (mode != 1 && qmax < 7) return (int16_t)s;
    int32_t r = mode;
    if (qmax >= 8) {
        if (qmax <= 16) r = 2 * mode;
        else if (qmax <= 30) r = 3 * mode;
        else if (qmax <= 60) r = 4 * mode;
        else r = 5 * mode;
    }
    int32_t top = s + r < P ? s + r : P;
    int32_t bottom = up_only ? s : s - (r >> 2);
    if (bottom < S) bottom = S;
    if (top < bottom) return (int16_t)bottom;
    int32_t best = bottom, best_noise = 0x7fffffff;
    for (int32_t t = top; t >= bottom; t -= mode) {
        int32_t n = quantizer_noise(y, (uint16_t)t, (int16_t)lines);
        if (n < best_noise) {
            best_noise = n;
            best = t;
        }
    }
    // The record keeps the cost of the last quantizer_min call.
    return (int16_t)best;
}
