// Masking model in the log2_q18 domain: per half-band a threshold from the
// lower envelope of the neighbouring levels, lowered by the masking offset
// and smoothed over time; the weighted excess of level over threshold is the
// demand. Per band a demand value, per granule-channel a perceptual entropy.
#include "fixed/arith.h"
#include "fixed/fixed.h"
#include "psy/psy.h"
#include "psy/psy_kernels.h"
#include "state/kernels.h"
#include "ratectl/ratectl.h"

// Process-wide masking offset. Encoding only reads it; each call of the model
// derives its own effective offsets into the masking-loop work area.
extern "C" {
__attribute__((visibility("default"))) int32_t mask_offset = 262144;
}

MP3_EXPORT void set_mask_offset(int32_t value) {
    // Skip identical stores so that initialising one encoder does not write
    // the value other threads are reading.
    if (__atomic_load_n(&mask_offset, __ATOMIC_RELAXED) != value)
        __atomic_store_n(&mask_offset, value, __ATOMIC_RELAXED);
}

namespace {

struct LoopShape {
    int n;          // half-bands
    int stride;     // distance of consecutive E, T and Wd entries
    int32_t k_div;  // round(2^18 log2 n)
    int32_t k_off;  // round(2^18 log2 (n / 32))
    int floor_bands;
};

constexpr LoopShape kLong = {44, 1, 1431157, 120437, 6};
constexpr LoopShape kShort = {26, 3, 1232192, -78528, 4};

inline int32_t min2(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t max2(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

MaskingSums masking_levels_scalar(const int32_t *E, int32_t stride, int32_t n, PsyWork *w, int32_t *M,
                                  const int16_t *P) {
    const int32_t flag = w->flag;
    const int32_t offset = w->offset;
    int32_t *L = w->L, *c = w->c, *N = w->N;

    int32_t S = 0;
    for (int i = 0; i < n; i++) {
        int32_t e = E[i * stride];
        L[i] = fast_log2_18(e);
        S = wrap_add(S, e >> 5);
    }

    // Profile 1: nothing far below the granule's loudest half-band is heard
    // (at 16 bits it lies near the noise floor of the input itself).
    int32_t quiet = INT32_MIN;
    if (w->drop_masked != 0) {
        for (int i = 0; i < n; i++) quiet = max2(quiet, L[i]);
        quiet -= kAudibleRange;
    }

    N[0] = min2(L[0], L[1]);
    N[n - 1] = min2(L[n - 2], L[n - 1]);
    for (int i = 1; i < n - 1; i++) N[i] = min2(min2(L[i - 1], L[i + 1]), L[i] - 0x40000);

    int32_t pe = 0;
    for (int i = 0; i < n; i++) {
        int32_t s;
        if (i == 0)
            s = (N[0] + N[1]) >> 1;
        else if (i == n - 1)
            s = (9 * N[n - 2] + 7 * N[n - 1]) >> 4;
        else
            s = (3 * N[i - 1] + 2 * N[i] + 2 * N[i + 1]) >> 3;
        int32_t t = s - offset;
        // A falling threshold is held back, a rising one taken at once.
        if (flag != 0 && t <= M[i]) t = (3 * M[i] + 5 * t) >> 3;
        M[i] = t;
        // Levels lie in [0, 2^23) and thresholds above -2^23 (offsets stay
        // below 2^22), and the weights P are at most 16 (Q4): c < 2^24, and
        // pe, 44 of them at most, < 2^30. The energy sum S and the weighted
        // PE below have no such bound and wrap instead.
        t = max2(t, quiet);
        c[i] = L[i] > t ? ((L[i] - t) * P[i >> 1]) >> 4 : 0;
        pe += c[i];
    }
    return MaskingSums{S, pe};
}

namespace {

int32_t masking_loop(const LoopShape &sh, const int32_t *E, int32_t *T, PsyWork *w,
                     int32_t *M, const int16_t *P, const int16_t *Wd) {
    const int n = sh.n;
    int32_t *L = w->L, *c = w->c;
    const MaskingSums sums = kernels().masking_levels(E, sh.stride, n, w, M, P);
    const int32_t S = sums.energy, pe = sums.pe;

    int32_t lgE = int_log2(S < 0 ? 0x7fffffff : S);
    int32_t avg = int_exp2(int_log2(pe) - sh.k_div);  // about pe / n
    const int bands = n >> 1;
    if (lgE <= sh.k_off) {
        for (int b = 0; b < bands; b++) T[b * sh.stride] = c[2 * b] + c[2 * b + 1];
    } else {
        int32_t fl = (3 * avg) >> 1;
        int32_t o = sh.k_off - lgE + avg;  // avg minus log of the mean half-band energy
        for (int b = 0; b < bands; b++) {
            int32_t a0 = c[2 * b], a1 = c[2 * b + 1];
            if (b < sh.floor_bands) {
                a0 = max2(a0, fl);
                a1 = max2(a1, fl);
            }
            if (w->drop_masked != 0 && b >= sh.floor_bands && c[2 * b] == 0 && c[2 * b + 1] == 0)
                T[b * sh.stride] = 0;  // the whole band lies under its threshold
            else
                T[b * sh.stride] = max2(L[2 * b] + o, a0) + max2(L[2 * b + 1] + o, a1);
        }
    }

    int32_t PE = 0;
    for (int b = 0; b < bands; b++)
        PE = wrap_add(PE, wrap_mul(Wd[b * sh.stride], T[b * sh.stride]) >> 6);
    return PE;
}

}  // namespace

MP3_EXPORT int32_t psy_loop_L(const int32_t *E, int32_t *T, PsyWork *work, int32_t *M,
                              const int16_t *P, const int16_t *Wd) {
    return masking_loop(kLong, E, T, work, M, P, Wd);
}

MP3_EXPORT int32_t psy_loop_S(const int32_t *E, int32_t *T, PsyWork *work, int32_t *M,
                              const int16_t *P, const int16_t *Wd) {
    return masking_loop(kShort, E, T, work, M, P, Wd);
}

namespace {

// Offset and smoothing flag of each short window. Windows 1 and 2 smooth
// against the previous window unless the proposed gains mark an attack there,
// and the window of the attack masks less.
void short_window_offsets(const int32_t g[3], int32_t base, int32_t step, int32_t flag0, int32_t flag[3],
                          int32_t off[3]) {
    const bool rise1 = g[0] != 0 && g[1] == 0;
    const bool rise2 = g[0] != 0 && g[1] != 0 && g[2] == 0;
    for (int k = 0; k < 3; k++) {
        flag[k] = 1;
        off[k] = base;
    }
    flag[0] = flag0;
    if (rise1) {
        flag[1] = 0;
        off[1] = base + step * g[0];
        flag[2] = 0;
    } else if (rise2) {
        flag[1] = 0;
        flag[2] = 0;
        off[2] = base + step * (g[0] > g[1] ? g[0] : g[1]);
    }
}

// Masking of a short granule-channel, window by window; its proposed subblock
// gains are consumed (reset to zero) here. Returns the PE.
int32_t short_granule(int16_t *sg, int32_t base, int32_t step, int32_t flag0, const GranuleLayout *lay,
                      int32_t *E, int32_t *T, int32_t *M, PsyWork *pw) {
    const int32_t g[3] = {sg[0], sg[1], sg[2]};
    sg[0] = sg[1] = sg[2] = 0;
    int32_t flag[3], off[3];
    short_window_offsets(g, base, step, flag0, flag, off);
    int32_t pe = 0;
    for (int k = 0; k < 3; k++) {
        pw->flag = flag[k];
        pw->offset = off[k];
        pe = wrap_add(pe, psy_loop_S(E + k, T + k, pw, M, lay->psy_band, lay->width));
    }
    for (int b = 0; b < 13; b++)
        for (int k = 0; k < 3; k++) E[3 * b + k] = wrap_add(E[6 * b + k], E[6 * b + 3 + k]);
    return pe;
}

// The PE of a long granule-channel from its band demands, as the masking
// loop sums it.
int32_t granule_demand(const GranuleLayout *lay, const int32_t *T) {
    int32_t pe = 0;
    for (int b = 0; b < 22; b++) pe = wrap_add(pe, wrap_mul(lay->width[b], T[b]) >> 6);
    return pe;
}

}  // namespace

MP3_EXPORT void psy_model(FrameState *fs, SpectralArea *sp, WorkState *work) {
    const int32_t offset = __atomic_load_n(&mask_offset, __ATOMIC_RELAXED);
    PsyWork *pw = &work->psy;
    pw->drop_masked = fs->policy.drop_masked != 0 ? 1 : 0;
    // Where 0 dB SPL lies on this frame's energy scale: the energies are
    // squares of lines shifted right to keep the frame's largest near 12 bits.
    const int32_t margin = fs->by_quality != 0 ? fs->vbr_quality * fs->policy.vbr_level_margin : 0;
    const int32_t hearing = fs->by_quality != 0 ? fs->policy.vbr_hearing_level : 0;
    const int line_shift = sp->energy_shift > 12 ? sp->energy_shift - 12 : 0;
    const int32_t quiet = hearing - (2 * line_shift << 18);
    int32_t pe_total = 0;

    for (int ch = 0; ch < fs->channels; ch++) {
        const int32_t step = offset >> 2;
        int32_t *M = sp->mask_memory[ch];
        for (int gr = 0; gr < fs->granules; gr++) {
            // A rising peak lowers the thresholds by 1/8 of the rise, at most
            // by another full offset.
            int32_t boost = (fs->granule_peak[ch][gr + 1] - fs->granule_peak[ch][gr]) >> 3;
            if (boost < 0) boost = 0;
            if (boost > offset) boost = offset;
            const int32_t base = offset + boost;
            const int32_t flag0 = fs->kind_unchanged[ch][gr] != 0 ? 1 : 0;
            const GranuleLayout *lay = &sp->layout[ch][gr];
            int32_t *E = sp->sfb_energy[ch][gr];
            int32_t *T = sp->sfb_threshold[ch][gr];
            int32_t pe;
            if (fs->block_type[ch][gr] != 2) {
                pw->flag = flag0;
                pw->offset = base;
                pe = psy_loop_L(E, T, pw, M, lay->psy_band, lay->width);
                if (margin > 0) level_margin(lay, margin, T);
                if (hearing != 0) hearing_floor(lay, E, fs->sample_rate, quiet, T);
                if (margin > 0 || hearing != 0) pe = granule_demand(lay, T);
                for (int b = 0; b < 22; b++) E[b] = wrap_add(E[2 * b], E[2 * b + 1]);
            } else {
                pe = short_granule(fs->subblock_gain[ch][gr], base, step, flag0, lay, E, T, M, pw);
            }
            pe_total = wrap_add(pe_total, pe);
        }
    }

    // Kept for budgets that follow the frame's demand (quality VBR): the
    // conversion below replaces the demands with targets.
    fs->frame_pe = pe_total;

    // Mid/side needs bit targets before bit allocation runs: convert the
    // demands now, with bit allocation's own formula.
    if (fs->blocks_agree != 0 && fs->ms_enabled != 0) {
        const int32_t scale = demand_scale(fs, pe_total);
        for (int gr = 0; gr < fs->granules; gr++)
            for (int ch = 0; ch < fs->channels; ch++) demands_to_targets(fs, sp, ch, gr, scale);
    }
}
