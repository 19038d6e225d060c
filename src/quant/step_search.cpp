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
#include "state/kernels.h"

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

namespace {

// The state of one band's search: the step tried last, its cost, and the
// largest quantized value it gave. Every cost call overwrites the record's
// first two fields with the cost, so the record keeps the last one.
struct StepSearch {
    const int32_t *y;
    band_quant_params *p;
    int32_t lines, recip, P, mode, target;
    int16_t max_index;
    int16_t qmax = 0;
    int32_t s = 0, c = 0;
    bool up_only = false;

    StepCostMemo *memo = nullptr;
    // The band cost kernel and its rounding offset (MK15), taken once.
    int32_t (*band_cost)(const int32_t *, uint16_t, int16_t *, uint16_t, int32_t) = nullptr;
    int32_t rounding = 0;

    int32_t cost_at(int32_t st) {
        // Steps on a grid of 2 or 4 share their lowest bits: the entry
        // follows the grid's own units.
        const int i = (st >> (mode >> 1)) & 3;
        if (memo != nullptr && memo->step[i] == st) {
            qmax = memo->qmax[i];
            store_cost(p, memo->cost[i]);
            return memo->cost[i];
        }
        qmax = max_index;
        // quantizer_min, without its look-ups on every probe.
        const int32_t v =
            wrap_mul(wrap_mul(band_cost(y, (uint16_t)st, &qmax, (uint16_t)lines, rounding), recip), 64);
        store_cost(p, v);
        if (memo != nullptr) {
            memo->step[i] = (int16_t)st;
            memo->qmax[i] = qmax;
            memo->cost[i] = v;
        }
        return v;
    }
};

// The lowest step the band may take: it keeps the largest quantized value
// codable. In mode 1 the granule's largest value sets it, since it is
// quantized at G too. Off mode 1 the step stays on the grid below P and
// within the range R a scalefactor can express.
int32_t lowest_step(int32_t L, int32_t m, int32_t floor_value, int32_t mode, int32_t P, int32_t R) {
    const int32_t Lp = (mode == 1 && m < floor_value) ? int_log2(floor_value) - kLog2Q8 : L;
    const int32_t S0 = min_scalefac(Lp);
    if (mode == 1) return S0;
    const int32_t a = P - R > S0 ? P - R : S0;
    return P - ((P - a) & ~(mode - 1));
}

// Too many bits: raise the step until the cost falls under hi. True, with the
// step in *out, when the search ends here.
bool raise_step(StepSearch &ss, int32_t hi, int16_t *out) {
    if (ss.s == ss.P) {
        *out = (int16_t)ss.s;
        return true;
    }
    bool fitted = false;
    while (ss.qmax >= 2) {
        const int32_t inc = step_increment(ss.c - hi, ss.mode);
        if (ss.s + inc >= ss.P) {
            *out = (int16_t)ss.P;
            return true;
        }
        ss.s += inc;
        ss.c = ss.cost_at(ss.s);
        if (ss.c - hi <= 0) {
            fitted = true;
            break;
        }
    }
    // Still far over: the refinement may only look upwards.
    if (!fitted && ss.c - hi >= ss.target) ss.up_only = true;
    return false;
}

// Too few bits: lower the step until the cost reaches lo, while the largest
// value stays below what the band's peak allows. True, with the step in
// *out, when the search ends here.
bool lower_step(StepSearch &ss, int32_t lo, int32_t m, int32_t S, int32_t D, int16_t *out) {
    if (S >= D || ss.s == 120) {
        *out = (int16_t)ss.s;
        return true;
    }
    while (lo - ss.c > 0) {
        if ((int32_t)(((uint32_t)m + 369) >> 8) <= ss.qmax) break;
        const int32_t dec = step_increment(lo - ss.c, ss.mode);
        if (ss.s - dec <= S) {
            *out = (int16_t)S;
            return true;
        }
        ss.s -= dec;
        ss.c = ss.cost_at(ss.s);
    }
    return false;
}

// The step of least distortion in a window around the step found, wider for
// bands with larger values; ties go to the lower step.
int16_t refine_by_distortion(const StepSearch &ss, int32_t S) {
    if (ss.mode != 1 && ss.qmax < 7) return (int16_t)ss.s;
    int32_t r = ss.mode;
    if (ss.qmax >= 8) {
        if (ss.qmax <= 16) r = 2 * ss.mode;
        else if (ss.qmax <= 30) r = 3 * ss.mode;
        else if (ss.qmax <= 60) r = 4 * ss.mode;
        else r = 5 * ss.mode;
    }
    const int32_t top = ss.s + r < ss.P ? ss.s + r : ss.P;
    int32_t bottom = ss.up_only ? ss.s : ss.s - (r >> 2);
    if (bottom < S) bottom = S;
    if (top < bottom) return (int16_t)bottom;
    int32_t best = bottom, best_noise = 0x7fffffff;
    for (int32_t t = top; t >= bottom; t -= ss.mode) {
        const int32_t n = quantizer_noise(ss.y, (uint16_t)t, (int16_t)ss.lines);
        if (n < best_noise) {
            best_noise = n;
            best = t;
        }
    }
    return (int16_t)best;
}

}  // namespace

MP3_EXPORT int16_t init_quant(const int32_t *y, int32_t target, int32_t floor_value, band_quant_params *p) {
    return init_quant_memo(y, target, floor_value, p, nullptr);
}

int16_t init_quant_memo(const int32_t *y, int32_t target, int32_t floor_value, band_quant_params *p,
                        StepCostMemo *memo) {
    const int32_t m = y[p->max_index];
    StepSearch ss{y, p, p->lines, p->recip, p->limit, p->mode_range & 0xFF, target, p->max_index};
    const int32_t mode = ss.mode, P = ss.P;

    // A band below its floor stays silent.
    if (mode == 1 ? m < 1 : m < floor_value) {
        store_cost(p, 0);
        return (int16_t)((mode == 1 && P == 255) ? 120 : P);
    }
    const int32_t L = int_log2(m) - kLog2Q8;
    const int32_t S = lowest_step(L, m, floor_value, mode, P, p->mode_range >> 8);

    // The quantizers round by the target's quarter bits per line.
    int32_t k = target >> 16;
    if (k < 0) k = 0;
    if (k > 37) k = 37;
    set_MK(rounding_table[k]);
    ss.band_cost = kernels().band_cost;
    ss.rounding = rounding_table[k];
    // Costs depend on the rounding: those of another class are of no use.
    if (memo != nullptr && memo->round_class != k) {
        memo->round_class = (int8_t)k;
        for (int16_t &st : memo->step) st = kNoStep;
    }
    ss.memo = memo;

    // First guess from the band's peak and target, then the search for a cost
    // between 205/256 and 320/256 of the target.
    const int32_t D = def_scalefac(L, target, (int16_t)P, (uint16_t)mode);
    ss.s = (int16_t)D > (int16_t)S ? (int16_t)D : (int16_t)S;
    ss.c = ss.cost_at(ss.s);
    const int32_t hi = (int32_t)(((int64_t)target * 320) >> 8);
    const int32_t lo = (int32_t)(((int64_t)target * 205) >> 8);
    int16_t out;
    if (ss.c > hi) {
        if (raise_step(ss, hi, &out)) return out;
    } else if (ss.c < lo) {
        if (lower_step(ss, lo, m, S, D, &out)) return out;
    } else if (ss.c >= ss.target) {
        // Within the window but over the target: look upwards only.
        ss.up_only = true;
    }
    return refine_by_distortion(ss, S);
}
