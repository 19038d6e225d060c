// Rate-distortion loop: per granule-channel a global step on the reference
// band, a scalefactor grid, a step per band meeting its bit target, the
// scalefactors, final quantization, regions and Huffman tables; a
// granule-channel over its ceiling is coded again with smaller targets, and
// the frame settlement closes the frame.
#include <cstring>

#include "fixed/arith.h"
#include "fixed/fixed.h"
#include "huffman/huffman.h"
#include "quant/quant.h"
#include "quant/quant_simd.h"
#include "ratectl/ratectl.h"

namespace {

// 7 + pretab of MPEG-1 long bands 11..20: the reach of their scalefactors
// in grid units once pre-emphasis is used.
inline int32_t pretab_plus7(int b) { return 7 + pretab[b]; }

// After this many repetitions of one granule-channel its targets are long
// gone to zero; the granule-channel is then coded as silence, so the loop
// always ends.
constexpr int kMaxGranuleRepeats = 64;

struct ZeroThreshold {
    const int32_t *tab;
    // Zero threshold of step s (0 for s <= 0 where asked).
    int32_t at(int32_t s) const { return s > 96 ? ZERO_THRESHOLD_TOP : tab[s < 0 ? 0 : s]; }
    int32_t at_or_zero(int32_t s) const { return s <= 0 ? 0 : at(s); }
};

// Some deployed decoders carry a 24 kHz long-block table whose bands 17 and
// 18 are 52 and 64 lines instead of 54 and 62, so they see the boundary at
// line 330, not 332. Streams stay decodable alike in both when the pair of
// lines 330/331 is read with one Huffman table and one scalefactor either
// way: region 2 starts at band 18 only with region 1's table, and bands 17
// and 18 share their scalefactor wherever those lines are coded.
constexpr int kEdgeBand = 18;
inline bool guards_band_edge(const FrameState *fs, int32_t block_type) {
    return fs->version_id == 2 && fs->sampling_frequency == 1 && block_type != 2;
}

// Whether the band's largest line stays codable (at most kEscapeMax) at step s.
// Worked out in 64 bits: the quantizers' 32-bit products hold only for steps
// the band can take, and a held step may be far finer than a louder granule
// allows, where the product would wrap into a small, cheap-looking value.
bool peak_codable(int32_t peak, int32_t s) {
    const QuantStep st = quant_step_split(s);
    const int64_t pre = st.shift >= 0 ? (int64_t)(peak >> st.shift) : (int64_t)peak << -st.shift;
    return ((pre * st.m + MK15) >> 16) <= kEscapeMax;
}

// Held global steps (the policy's hold_global_step): the global step stays
// what the channel's previous granule of the same kind used while the
// reference band's cost there still lies in the window the step search
// accepts ([0.8, 1.25] of the target). Inside that window the search lands
// on a step that depends on the granule's phase; on a steady tone the noise
// then follows the step from granule to granule and is heard as sidebands.
// Only the global step is held: holding every band's step as well measured
// no better on tones and lost 0.2 dB of loudness on noise (steps held at the
// window's low end). The held step must keep the granule's largest value
// codable as well as the band's own: the reference band is not always the
// loudest, and the loudest may have risen since.
int32_t held_step(const int32_t *y, int32_t target, int32_t step, int32_t held, int16_t max_index, int16_t lines,
                  int16_t recip, int32_t granule_peak, int32_t *cost) {
    if (held == step || held < 0 || held > 255 || target < 65536) return step;
    if (!peak_codable(y[max_index], held) || !peak_codable(granule_peak, held)) return step;
    int16_t qmax = max_index;
    const int32_t c = wrap_mul(wrap_mul(quantizer_min(y, (uint16_t)held, &qmax, (uint16_t)lines), recip), 64);
    if (qmax > kEscapeMax) return step;
    const int32_t hi = (int32_t)(((int64_t)target * 320) >> 8);
    const int32_t lo = (int32_t)(((int64_t)target * 205) >> 8);
    if (c < lo || c > hi) return step;
    *cost = c;
    return held;
}

}  // namespace

namespace {

// What a band's quantized lines depend on besides the band itself: its step
// and rounding, or zero.
constexpr int32_t kNoQuantKey = INT32_MIN;
constexpr int32_t kZeroQuantKey = INT32_MIN + 1;

// final_quant; with keys (one per band) a band whose key is unchanged keeps
// the lines it holds, and every band's key is updated.
int16_t final_quant_keyed(const int32_t *y, int16_t *out, const int16_t *scalefac, const int16_t *widths,
                          WorkState *work, uint16_t G, int16_t n, int16_t shift, int32_t *keys) {
    if (n < 1) return 0;
    int32_t rnd = 21200;
    // The bands' steps and offsets first, then one pass over the granule.
    QuantBand bands[39];
    int32_t nb = 0, pos = 0;
    bool exact = false;
    auto band = [&](int32_t b, int32_t step) {
        // Steps lie in 16 bits and the rounding offsets in [2, 2^15), so no
        // key of a coded band is a sentinel.
        const uint32_t coded = (uint32_t)(step & 0xFFFF) << 16 | (uint32_t)exact << 15 | (uint32_t)rnd;
        const int32_t key = work->band_zero[b] ? kZeroQuantKey : (int32_t)coded;
        const bool kept = keys != nullptr && keys[b] == key;
        if (keys != nullptr) keys[b] = key;
        // The step travels in 16 bits through quantizer(), whole to the
        // exact form; a kept band's lines hold this quantization already.
        const int16_t mode = kept                 ? kKeptBand
                             : work->band_zero[b] ? kZeroBand
                             : exact              ? kExactBand
                                                  : kQuantizedBand;
        bands[nb++] = QuantBand{exact ? step : (int32_t)(int16_t)step, rnd, widths[b], mode};
        pos += widths[b];
    };
    for (int32_t b = 0; b < n; b++) {
        if (!work->band_zero[b]) {
            int32_t k = work->band_cost[b] >> 16;
            rnd = rounding_table[k < 0 ? 0 : k > 37 ? 37 : k];
            // Exact multipliers where a band codes finely enough for their
            // gain error to stand above its quantization noise.
            exact = work->exact_step_gains > 0 && k >= work->exact_step_gains;
        }
        band(b, (int32_t)G - shl32(scalefac[b], shift));
    }
    int32_t total, last;
    if (n == 21) {
        band(21, G);
        total = 576;
        last = 21;
    } else if (n == 36) {
        for (int32_t b = 36; b < 39; b++) band(b, G);
        total = 576;
        last = 38;
    } else {
        total = pos;
        last = n - 1;
    }
    quantize_granule(reinterpret_cast<uint16_t *>(out), y, bands, nb);
    for (int32_t b = last; b >= 0 && work->band_zero[b]; b--) total -= widths[b];
    return (int16_t)total;
}

}  // namespace

MP3_EXPORT int16_t final_quant(const int32_t *y, int16_t *out, const int16_t *scalefac, const int16_t *widths,
                               WorkState *work, uint16_t G, int16_t n, int16_t shift) {
    return final_quant_keyed(y, out, scalefac, widths, work, G, n, shift, nullptr);
}

MP3_EXPORT void find_big_val(const uint16_t *q, const int16_t *widths, BigValueRecord *rec) {
    rec->big_value_bands = rec->big_values = rec->count1 = 0;
    int32_t lines = rec->lines;
    if (lines <= 0) return;
    if (lines > 576) lines = 576;
    int32_t L = lines;
    while (L > 0 && q[L - 1] == 0) L--;
    int32_t E = L;
    if (L > 0 && q[L - 1] == 1) {
        E = L - 1;
        while (E > 0 && q[E - 1] <= 1) E--;
    }
    int32_t big_end = (E + 1) & ~1;
    int32_t c1 = (L - big_end + 3) >> 2;
    if (c1 < 0) c1 = 0;
    if (big_end + 4 * c1 > 576) {
        big_end += 2;
        c1 -= 1;
    }
    int32_t nb = 0, sum = 0;
    while (sum < big_end && nb < rec->band_count) sum += widths[nb++];
    rec->big_value_bands = (int16_t)nb;
    rec->big_values = (int16_t)(big_end >> 1);
    rec->count1 = (int16_t)c1;
}

MP3_EXPORT void granule_region(FrameState *fs, const int16_t *widths, const RegionRecord *rec) {
    const int ch = rec->ch, gr = rec->gr;
    int16_t &A = fs->region0_count[ch][gr];
    int16_t &B = fs->region1_count[ch][gr];
    int16_t *rl = fs->region_lines[ch][gr];
    const int32_t bv2 = 2 * fs->big_values[ch][gr];
    auto width_sum = [&](int32_t from, int32_t to) {
        int32_t s = 0;
        for (int32_t b = from; b < to; b++) s += widths[b];
        return s;
    };
    rl[2] = 0;
    if (rec->block_type != 0) {
        fs->table_select[ch][gr][2] = 0;
        if (B != 0) {
            rl[0] = (int16_t)width_sum(0, A);
            rl[1] = (int16_t)(bv2 - rl[0]);
        } else {
            rl[0] = (int16_t)bv2;
            rl[1] = 0;
        }
        return;
    }
    if (B == 0) {
        rl[0] = (int16_t)bv2;
        rl[1] = 0;
    } else {
        rl[0] = (int16_t)width_sum(0, A);
        if (A + B == rec->big_value_bands) {
            rl[1] = (int16_t)(bv2 - rl[0]);
        } else {
            rl[1] = (int16_t)width_sum(A, A + B);
            rl[2] = (int16_t)(bv2 - rl[0] - rl[1]);
        }
    }
    if (A != 0) A--;
    if (B != 0) B--;
}

namespace {

// What the steps of one granule-channel's coding share: its rows, its band
// layout and where each band starts.
struct GranuleJob {
    ZeroThreshold Z;
    const int32_t *y;
    int16_t *q;
    const GranuleLayout *lay;
    const int32_t *thr;
    const int16_t *mli;
    int16_t *sf;
    int32_t block_type;
    bool is_short;
    bool mpeg1;
    bool edge_guard;    // guards_band_edge()
    int32_t n_sf;       // bands with a scalefactor
    int32_t lower_end;  // first band of the upper scalefactor group
    int32_t start[40];
    StepCostMemo *memo;  // per band
    int32_t vmax(int b) const { return y[start[b] + mli[b]]; }
};

void prepare_job(const FrameState *fs, SpectralArea *sp, int ch, int gr, bool keep, GranuleJob *j) {
    j->Z = ZeroThreshold{sp->zero_threshold_table ? sp->zero_threshold_table : zero_threshold_table};
    j->y = sp->spectrum[ch][gr];
    j->q = sp->quant_mag[ch][gr];
    j->lay = &sp->layout[ch][gr];
    j->thr = sp->sfb_threshold[ch][gr];
    j->mli = sp->max_line_index[ch][gr];
    j->sf = sp->scalefac[ch][gr];
    j->memo = keep ? sp->recode.band[ch][gr] : nullptr;
    j->block_type = fs->block_type[ch][gr];
    j->is_short = j->block_type == 2;
    j->mpeg1 = fs->version_id == 3;
    j->edge_guard = guards_band_edge(fs, j->block_type);
    j->n_sf = j->is_short ? 36 : 21;
    j->lower_end = j->is_short ? 18 : 11;
    j->start[0] = 0;
    for (int b = 0; b < 39; b++) j->start[b + 1] = j->start[b] + (b < j->lay->sfb_count ? j->lay->width[b] : 0);
}

// Every band at the global step and coded as zero.
int32_t silence_steps(const GranuleJob &j, WorkState *work) {
    const int32_t G = 120;
    for (int b = 0; b < 39; b++) {
        j.sf[b] = (int16_t)G;
        work->band_zero[b] = 1;
        work->band_cost[b] = 0;
    }
    return G;
}

// With held steps, the previous granule's reference band while it holds at
// least half the energy of the loudest: two equal tones would otherwise take
// turns, and the global step would jump with them. The steps held are the
// previous granule's (null when it was of the other kind or the policy holds
// none).
int reference_band(const GranuleJob &j, SpectralArea *sp, int ch, int gr, const int16_t *held) {
    int b0 = sp->ref_band[ch][gr];
    if (held != nullptr) {
        const int pb = sp->step_memory_ref[ch][gr];
        const int32_t *e = sp->sfb_energy[ch][gr];
        if (pb >= 0 && pb < j.n_sf && pb != b0 && e[pb] >= (e[b0] >> 1)) b0 = pb;
    }
    sp->step_memory_ref[ch][gr + 1] = (int16_t)b0;
    return b0;
}

// The global step, found on the reference band b0 free of the scalefactor
// grid; the granule's peak keeps it high enough for the largest value to be
// coded.
int32_t reference_step(const GranuleJob &j, const SpectralArea *sp, int ch, int gr, int b0, const int16_t *held,
                       WorkState *work) {
    band_quant_params p;
    p.max_index = j.mli[b0];
    p.lines = (uint16_t)j.lay->width[b0];
    p.recip = j.lay->recip[b0];
    p.limit = 255;
    p.mode_range = 1;
    const int peak = sp->peak_band[ch][gr];
    const int32_t granule_peak = j.y[sp->peak_band_start[ch][gr] + j.mli[peak]];
    int32_t G = init_quant_memo(j.y + j.start[b0], j.thr[b0], granule_peak, &p,
                                j.memo != nullptr ? &j.memo[b0] : nullptr);
    work->band_cost[b0] = band_quant_cost(&p);
    if (held != nullptr)
        G = held_step(j.y + j.start[b0], j.thr[b0], G, held[b0], j.mli[b0], j.lay->width[b0], j.lay->recip[b0],
                      granule_peak, &work->band_cost[b0]);
    work->band_zero[b0] = j.vmax(b0) < j.Z.at(G);
    j.sf[b0] = (int16_t)G;
    return G;
}

// Quarter steps per scalefactor unit: 4 when some band needs more
// amplification than 2-step units can give but no more than the coarser grid
// reaches, 2 otherwise.
int32_t grid_multiplier(const GranuleJob &j, int32_t G) {
    for (int b = 0; b < j.n_sf; b++) {
        if (j.thr[b] <= 65536) continue;
        const int32_t v = j.vmax(b);
        const bool need4 = b < j.lower_end ? (j.Z.at_or_zero(G - 60) < v && v < j.Z.at_or_zero(G - 30))
                                           : (j.Z.at_or_zero(G - 28) < v && v < j.Z.at_or_zero(G - 14));
        if (need4) return 4;
    }
    return 2;
}

// A step on the grid for every other band, each meeting its bit target. Below
// the group's floor a band stays silent at scalefactor 0.
void band_steps(const GranuleJob &j, int b0, int32_t G, int32_t mult, WorkState *work) {
    const int32_t K = (j.mpeg1 && !j.is_short) ? 10 : 7;
    const int32_t floor_lo = j.Z.at_or_zero(G - 15 * mult);
    const int32_t floor_hi = j.Z.at_or_zero(G - K * mult);
    for (int b = 0; b < j.n_sf; b++) {
        if (b == b0) continue;
        const bool lower = b < j.lower_end;
        int32_t R;
        if (lower) R = 15 * mult;
        else if (j.mpeg1 && !j.is_short) R = pretab_plus7(b) * mult;
        else R = 7 * mult;
        band_quant_params bp;
        bp.max_index = j.mli[b];
        bp.lines = (uint16_t)j.lay->width[b];
        bp.recip = j.lay->recip[b];
        bp.limit = (int16_t)G;
        bp.mode_range = (uint16_t)(mult | (R << 8));
        StepCostMemo *memo = j.memo != nullptr ? &j.memo[b] : nullptr;
        const int32_t s = init_quant_memo(j.y + j.start[b], j.thr[b], lower ? floor_lo : floor_hi, &bp, memo);
        j.sf[b] = (int16_t)s;
        work->band_zero[b] = j.vmax(b) < j.Z.at(s);
        work->band_cost[b] = band_quant_cost(&bp);
    }
    // The bands without a scalefactor are quantized at G.
    if (j.is_short) {
        for (int b = 36; b < 39; b++) work->band_zero[b] = j.vmax(b) < j.Z.at(G);
    } else {
        work->band_zero[21] = j.vmax(21) < j.Z.at(G);
    }
}

// The global step and every band's step; returns the global step.
int32_t choose_steps(const GranuleJob &j, const FrameState *fs, SpectralArea *sp, int ch, int gr, WorkState *work) {
    const bool hold = fs->policy.hold_global_step && sp->step_memory_count[ch][gr] == j.lay->sfb_count;
    const int16_t *held = hold ? sp->step_memory[ch][gr] : nullptr;
    const int b0 = reference_band(j, sp, ch, gr, held);
    const int32_t G = reference_step(j, sp, ch, gr, b0, held, work);
    band_steps(j, b0, G, grid_multiplier(j, G), work);
    // A silent band 18 takes band 17's step: its lines stay zero, and the
    // pair at its lower edge gets one scalefactor in every decoder.
    if (j.edge_guard && work->band_zero[kEdgeBand] && !work->band_zero[kEdgeBand - 1])
        j.sf[kEdgeBand] = j.sf[kEdgeBand - 1];
    return G;
}

// Scalefactors from the band steps; returns their bits (part2_length).
int32_t code_scalefactors(const GranuleJob &j, FrameState *fs, int ch, int gr, int32_t G, ScalefacParams *sfp) {
    *sfp = ScalefacParams{(int16_t)G, (int16_t)j.block_type, 0, 0, 0};
    const int32_t part2 = j.mpeg1 ? sfc_compress_V1(j.sf, sfp) : sfc_compress_V2(j.sf, sfp);
    // Entries without a scalefactor are never written; keep them defined.
    for (int b = j.n_sf; b < 39; b++) j.sf[b] = 0;
    fs->preflag[ch][gr] = sfp->preflag;
    fs->scalefac_scale[ch][gr] = sfp->scalefac_scale;
    fs->scalefac_compress[ch][gr] = sfp->scalefac_compress;
    return (int16_t)part2;
}

// The policy's preemphasis_keeps_peaks. Pre-emphasis amplifies every band
// from 11 up by at least its pretab, so a band whose own step sits within
// that of the global step (the second tone of a loud pair, coded near the
// escape limit at high rates) can be pushed past the largest codable value,
// and the granule-channel would be coded again at a fraction of its targets.
// Such a granule-channel goes without pre-emphasis: its upper bands are held
// to the amplification scalefactors reach without it (15 quarter steps, 31
// where the lower bands already need the coarser scale), from the steps the
// search chose.
bool preemphasis_overflows(const GranuleJob &j, const WorkState *work, int32_t G, int32_t shift) {
    for (int b = 11; b < 21; b++)
        if (!work->band_zero[b] && !peak_codable(j.vmax(b), G - shl32(j.sf[b], shift))) return true;
    return false;
}

int32_t code_without_preemphasis(const GranuleJob &j, FrameState *fs, const int16_t *steps, int ch, int gr,
                                 int32_t G, ScalefacParams *sfp) {
    std::memcpy(j.sf, steps, 39 * sizeof(int16_t));
    bool low_big = false;
    for (int b = 0; b < 11; b++) low_big |= G - j.sf[b] >= 32;
    const int32_t most = low_big ? 31 : 15;
    for (int b = 11; b < 21; b++)
        if (G - j.sf[b] > most) j.sf[b] = (int16_t)(G - most);
    return code_scalefactors(j, fs, ch, gr, G, sfp);
}

// Bands 17 and 18 both coded with different scalefactors: the pair at their
// boundary is coded as zero rather than scaled two ways. Returns the band
// whose largest line may have been cut (-1 if none).
int32_t cut_band_edge(const GranuleJob &j) {
    if (!j.edge_guard || j.sf[kEdgeBand] == j.sf[kEdgeBand - 1]) return -1;
    j.q[j.start[kEdgeBand] - 2] = 0;
    j.q[j.start[kEdgeBand] - 1] = 0;
    return kEdgeBand - 1;
}

// Huffman tables and region counts of the big-values region; returns its
// bits. The largest value of band edge_cut is searched again, since the cut
// may have taken its largest line.
int32_t code_big_values(const GranuleJob &j, FrameState *fs, int ch, int gr, const BigValueRecord &bv,
                        int32_t edge_cut, WorkState *work) {
    const int32_t nb = bv.big_value_bands;
    for (int r = 0; r < nb; r++) {
        const int32_t lines = r == nb - 1 ? 2 * bv.big_values - j.start[r] : j.lay->width[r];
        // Quantization keeps the order of the values, so the band's largest
        // line is still its largest. A value past the escape range (only a
        // band amplified by pre-emphasis beyond its own search) makes every
        // table impossible, and the ceiling codes the granule-channel again.
        int32_t maxval = (uint16_t)j.q[j.start[r] + j.mli[r]];
        if (r == edge_cut) {
            for (int32_t i = 0; i < lines; i++) maxval = maxval > j.q[j.start[r] + i] ? maxval : j.q[j.start[r] + i];
        }
        if (maxval > kEscapeMax) maxval = kEscapeMax + 1;
        HCB_ref(j.q + j.start[r], (int16_t)maxval, (int16_t)lines, work->band_cost_table[r]);
    }
    RegionSearch *rs = &work->region_search;
    rs->shared_table_band = (int16_t)(j.edge_guard && j.block_type == 0 ? kEdgeBand : 0);
    const int32_t bits = HCB_big_optimize(work->band_cost_table, (int16_t)nb, (uint16_t)j.block_type, rs);
    fs->region0_count[ch][gr] = (int16_t)rs->acc[0];
    fs->region1_count[ch][gr] = (int16_t)rs->acc[1];
    for (int k = 0; k < 3; k++) fs->table_select[ch][gr][k] = (int16_t)rs->acc[2 + k];
    // Line counts of the regions, and the region counts as coded.
    RegionRecord rr{(int16_t)j.block_type, (int16_t)nb, (int16_t)ch, (int16_t)gr};
    granule_region(fs, j.lay->width, &rr);
    return bits;
}

// Rounding class of a band as final quantization reads it.
inline uint8_t round_class(const WorkState *work, int b) {
    const int32_t k = work->band_cost[b] >> 16;
    return (uint8_t)(k < 0 ? 0 : k > 37 ? 37 : k);
}

// Bands final quantization reads: those with a scalefactor and the rest at G.
inline int quantized_bands(const GranuleJob &j) { return j.is_short ? 39 : 22; }

// Whether the steps just chosen are those of the granule-channel's last
// coding in this frame: everything after them then comes out as it did.
// Records them otherwise.
bool steps_repeat(const GranuleJob &j, int32_t G, const WorkState *work, GranuleMemo *m) {
    bool same = m->valid != 0 && m->global_step == G;
    for (int b = 0; b < j.n_sf; b++) same = same && m->steps[b] == j.sf[b];
    for (int b = 0; b < quantized_bands(j); b++) {
        const uint8_t z = work->band_zero[b] != 0, rc = z ? 0 : round_class(work, b);
        same = same && m->zero[b] == z && m->round_class[b] == rc;
        m->zero[b] = z;
        m->round_class[b] = rc;
    }
    if (same) return true;
    m->keyed = 1;
    m->valid = 0;
    m->global_step = (int16_t)G;
    std::memcpy(m->steps, j.sf, sizeof m->steps);
    return false;
}

// Records what the coding produced.
void keep_coding(FrameState *fs, const GranuleJob &j, int ch, int gr, int32_t p23, GranuleMemo *m) {
    std::memcpy(m->scalefac, j.sf, sizeof m->scalefac);
    m->preflag = fs->preflag[ch][gr];
    m->scalefac_scale = fs->scalefac_scale[ch][gr];
    m->scalefac_compress = fs->scalefac_compress[ch][gr];
    m->big_values = fs->big_values[ch][gr];
    m->count1 = fs->count1[ch][gr];
    m->count1table_select = fs->count1table_select[ch][gr];
    m->region0_count = fs->region0_count[ch][gr];
    m->region1_count = fs->region1_count[ch][gr];
    std::memcpy(m->table_select, fs->table_select[ch][gr], sizeof m->table_select);
    std::memcpy(m->region_lines, fs->region_lines[ch][gr], sizeof m->region_lines);
    m->part2_3_length = p23;
    m->valid = 1;
}

void forget_coding(GranuleMemo *m) {
    m->valid = 0;
    m->keyed = 0;
    for (int32_t &k : m->quant_key) k = kNoQuantKey;
}

// Puts back what the recorded coding produced; returns its part2_3_length.
int32_t repeat_coding(FrameState *fs, const GranuleJob &j, int ch, int gr, const GranuleMemo &m) {
    std::memcpy(j.sf, m.scalefac, sizeof m.scalefac);
    fs->preflag[ch][gr] = m.preflag;
    fs->scalefac_scale[ch][gr] = m.scalefac_scale;
    fs->scalefac_compress[ch][gr] = m.scalefac_compress;
    fs->big_values[ch][gr] = m.big_values;
    fs->count1[ch][gr] = m.count1;
    fs->count1table_select[ch][gr] = m.count1table_select;
    fs->region0_count[ch][gr] = m.region0_count;
    fs->region1_count[ch][gr] = m.region1_count;
    std::memcpy(fs->table_select[ch][gr], m.table_select, sizeof m.table_select);
    std::memcpy(fs->region_lines[ch][gr], m.region_lines, sizeof m.region_lines);
    return m.part2_3_length;
}

// Codes one granule-channel once, with the frame's memo when keep; returns
// its part2_3_length.
int32_t code_granule_channel(FrameState *fs, SpectralArea *sp, WorkState *work, int ch, int gr, bool as_silence,
                             bool keep) {
    GranuleJob j;
    prepare_job(fs, sp, ch, gr, keep, &j);
    const int32_t G = as_silence ? silence_steps(j, work) : choose_steps(j, fs, sp, ch, gr, work);
    fs->global_gain[ch][gr] = (int16_t)G;
    // The steps chosen, before the scalefactors are derived from them, for
    // the channel's next granule.
    std::memcpy(sp->step_memory[ch][gr + 1], j.sf, sizeof sp->step_memory[ch][gr + 1]);
    sp->step_memory_count[ch][gr + 1] = as_silence ? 0 : j.lay->sfb_count;
    GranuleMemo *memo = &sp->recode.granule[ch][gr];
    if (!keep) {
        // The lines change under what an earlier coding recorded (never the
        // case in the loop: a frame keeps its memo from some coding on).
        if (memo->keyed != 0) forget_coding(memo);
        memo = nullptr;
    } else if (steps_repeat(j, G, work, memo)) {
        return repeat_coding(fs, j, ch, gr, *memo);
    }

    ScalefacParams sfp;
    int32_t p23 = code_scalefactors(j, fs, ch, gr, G, &sfp);
    if (fs->policy.preemphasis_keeps_peaks && sfp.preflag && j.mpeg1 && !j.is_short &&
        preemphasis_overflows(j, work, G, sfp.scalefac_scale + 1))
        p23 = code_without_preemphasis(j, fs, sp->step_memory[ch][gr + 1], ch, gr, G, &sfp);
    const int32_t count = final_quant_keyed(j.y, j.q, j.sf, j.lay->width, work, (uint16_t)G, (int16_t)j.n_sf,
                                            (int16_t)(sfp.scalefac_scale + 1), memo ? memo->quant_key : nullptr);
    const int32_t edge_cut = cut_band_edge(j);
    // The cut lines are no longer what the band's key says.
    if (memo != nullptr && edge_cut >= 0) memo->quant_key[edge_cut] = kNoQuantKey;
    BigValueRecord bv{(int16_t)count, j.lay->sfb_count, 0, 0, 0};
    find_big_val(reinterpret_cast<const uint16_t *>(j.q), j.lay->width, &bv);
    fs->big_values[ch][gr] = bv.big_values;
    fs->count1[ch][gr] = bv.count1;

    p23 += code_big_values(j, fs, ch, gr, bv, edge_cut, work);
    p23 += HCB_ct1_optimize(j.q + 2 * bv.big_values, 4 * bv.count1, &fs->count1table_select[ch][gr]);
    if (memo != nullptr) keep_coding(fs, j, ch, gr, p23, memo);
    return p23;
}

// A frame's first coding: nothing of another frame's codings holds.
void clear_memo(RecodeMemo *m) {
    for (auto &c : m->band)
        for (auto &g : c)
            for (StepCostMemo &b : g) b.round_class = -1;
    for (auto &c : m->granule)
        for (GranuleMemo &g : c) forget_coding(&g);
}

// The policy's fit_frame_first: the ceiling of a granule-channel so that the
// frame fits the first time. What is left of the frame's room (its own space and the
// reservoir, less the settlement's end guard) after the granule-channels
// already coded, less half the shares of those still to come (they rarely
// need all of it); a granule-channel over it is coded again alone, which
// costs a fraction of coding the whole frame again. Never under a quarter of
// the granule-channel's own share, so that a ceiling stays reachable.
constexpr int32_t kFrameTailRoom = 64;

void fit_ceiling(FrameState *fs, int32_t used, int gr, int ch) {
    const int32_t idx = fs->fixed_bitrate_index;
    const int32_t frame = fs->frame_bits_by_index[idx > 0 && idx <= 14 ? idx : 14];
    int32_t later = 0;
    for (int g = gr; g < fs->granules; g++)
        for (int c = g == gr ? ch + 1 : 0; c < fs->channels; c++) later += fs->alloc_bits[c][g];
    int32_t ceiling = main_bits_of(fs, frame) + fs->reservoir_bits - kFrameTailRoom - used - (later >> 1);
    const int32_t least = fs->alloc_bits[ch][gr] >> 2;
    if (ceiling < least) ceiling = least;
    if (ceiling < fs->max_bits[ch][gr]) fs->max_bits[ch][gr] = ceiling;
    if (fs->alloc_bits[ch][gr] > fs->max_bits[ch][gr]) fs->alloc_bits[ch][gr] = fs->max_bits[ch][gr];
}

// Scales a granule-channel's allocation and targets by f / 256 before it is
// coded again, and the frame's budget by the policy's granule_recode: by the
// same factor, or by the bits the allocation lost, so that the budget stays
// the sum the frame means to write.
void recode_budget(FrameState *fs, SpectralArea *sp, int ch, int gr, int32_t f) {
    if (fs->policy.granule_recode == GranuleRecode::kScaleFrameBudget) {
        set_spread_bits(fs, scale_q8(spread_bits(fs), f));
        scale_granule_budget(fs, sp, ch, gr, f);
        return;
    }
    const int32_t before = fs->alloc_bits[ch][gr];
    scale_granule_budget(fs, sp, ch, gr, f);
    fs->target_bits -= before - fs->alloc_bits[ch][gr];
}

// The last granule's steps carry over to the next frame's first.
void carry_steps(const FrameState *fs, SpectralArea *sp) {
    for (int ch = 0; ch < fs->channels; ch++) {
        std::memcpy(sp->step_memory[ch][0], sp->step_memory[ch][fs->granules], sizeof sp->step_memory[ch][0]);
        sp->step_memory_count[ch][0] = sp->step_memory_count[ch][fs->granules];
        sp->step_memory_ref[ch][0] = sp->step_memory_ref[ch][fs->granules];
    }
}

}  // namespace

MP3_EXPORT int32_t quantization(FrameState *fs, SpectralArea *sp, WorkState *work) {
    work->exact_step_gains = fs->policy.exact_step_gains;
    int32_t used = 0;
    if (fs->settle_repeats == 0) clear_memo(&sp->recode);
    for (int gr = 0; gr < fs->granules; gr++) {
        for (int ch = 0; ch < fs->channels; ch++) {
            if (fs->policy.fit_frame_first) fit_ceiling(fs, used, gr, ch);
            for (int rep = 0;; rep++) {
                // The memo pays where frames are coded again: in every frame
                // of a policy that does not fit them first, else from the
                // first repetition on.
                const bool keep = !fs->policy.fit_frame_first || fs->settle_repeats > 0 || rep > 0;
                int32_t p23 = code_granule_channel(fs, sp, work, ch, gr, rep >= kMaxGranuleRepeats, keep);
                fs->part2_3_length[ch][gr] = p23;
                if (p23 <= fs->max_bits[ch][gr]) break;
                work->quant_granule_repeats++;
                // Over the ceiling: scale every target by about
                // 254 * alloc / used (at least 100/256) and code again.
                int32_t f = int_exp2(int_log2(wrap_mul(254, fs->alloc_bits[ch][gr])) - int_log2(p23));
                if (f < 100) f = 100;
                recode_budget(fs, sp, ch, gr, f);
            }
            used += fs->part2_3_length[ch][gr];
        }
    }
    if (fs->version_id == 3) scfsi_compress(fs, sp);
    int32_t settled = frame_settle(fs, sp);
    if ((settled & 0xFFFF) != 0) work->quant_frame_repeats++;
    else carry_steps(fs, sp);
    return settled;
}
