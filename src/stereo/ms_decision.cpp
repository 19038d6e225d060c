// Mid/side decision: one vote per band from the mid and side peaks, weighed
// by the band's bit target, and the switch of spectrum, energies and targets
// to mid/side when enough lines vote for it.
#include "fixed/arith.h"
#include "fixed/fixed.h"
#include "stereo/stereo.h"

namespace {

// 1: mid dominates the band, -1: side dominates, 0: neither. A band with a
// high bit target needs a larger ratio before it votes.
int16_t band_vote(int32_t pM, int32_t pS, int32_t t) {
    int32_t m = pM > pS ? pM : pS;
    if (m >= 0x100001) {
        // Bring the peaks to 20 bits, keeping their ratio, so that the Q10
        // products below stay inside 31 bits.
        uint32_t um = (uint32_t)m;
        uint32_t before;
        do {
            before = um;
            pM >>= 1;
            pS >>= 1;
            um >>= 1;
        } while (before > 0x200001u);
    }
    int32_t r = int_exp2(kLog2Q10 - ((7 * t) >> 3));  // Q10, 2^(-0.875 t)
    if ((wrap_mul(r, pM) >> 10) > pS) return 1;
    if ((wrap_mul(r, pS) >> 10) > pM) return -1;
    return 0;
}

// Profile 1: both channels of a mid/side band keep their energy, and the
// band's bits are split so that both are quantized with about the same step:
// the weaker channel takes a bit per line less for every halving of its peak
// (bits grow with the log of |x|^(3/4); the extra quarter measured better),
// none once that reaches zero.
// Dropping the weaker channel instead loses all of it, which is heard on
// wide sources.
void split_band(SpectralArea *sp, int gr, int b, int pos, int w, int shift, int up) {
    int32_t *t0 = &sp->sfb_threshold[0][gr][b];
    int32_t *t1 = &sp->sfb_threshold[1][gr][b];
    sp->sfb_energy[0][gr][b] = shl32(line_energy(sp->spectrum[0][gr] + pos, w, shift), up);
    sp->sfb_energy[1][gr][b] = shl32(line_energy(sp->spectrum[1][gr] + pos, w, shift), up);
    const int32_t pm = sp->ms_band_peak[0][gr][b], ps = sp->ms_band_peak[1][gr][b];
    // Targets are at most kMaxLineCap (16 bits per line) each: the sum fits.
    const int32_t sum = in32_add(*t0, *t1);
    int32_t d = int_log2(pm) - int_log2(ps);
    if (d > sum) d = sum;
    if (d < -sum) d = -sum;
    *t0 = (sum + d) >> 1;
    *t1 = (sum - d) >> 1;
}

// Whether mid/side codes the frame in fewer bits at the noise
// level the targets aim at, for frames the band vote leaves in left/right
// (at high targets it asks for ratios of 30 dB and more). A band costs about
// half a bit per line for every doubling of a channel's energy above that
// level, which lies two log2 units of energy (6 dB) per targeted bit below
// the louder channel; channels under it cost nothing. Mid/side wins when its
// two channels cost at least a quarter bit per line less over the audible
// bands than left and right do. Under a bit per line most lines code as zero
// or one whatever their energy, and the vote alone decides.
constexpr int32_t kMsLeastGain = 1 << 17;    // log2_q18 of energy per line: a quarter bit
constexpr int32_t kMsLeastTarget = 1 << 18;  // mean target per line: one bit

bool ms_pays(const FrameState *fs, const SpectralArea *sp, int shift) {
    int64_t lr = 0, ms = 0, lines = 0, bits = 0;
    for (int gr = 0; gr < fs->granules; gr++) {
        const GranuleLayout *lay = &sp->layout[0][gr];
        int32_t budget = 3 * fs->short_line_limit;
        int pos = 0;
        for (int b = 0; b < lay->sfb_count && budget > 0; b++) {
            const int w = lay->width[b];
            const int32_t t0 = sp->sfb_threshold[0][gr][b], t1 = sp->sfb_threshold[1][gr][b];
            const int32_t t = t0 > t1 ? t0 : t1;
            budget -= w;
            if (t > 0) {
                // Energies below 1 count as 1: their logs are then 0.
                auto lg = [](int32_t e) { return int_log2(e > 1 ? e : 1); };
                const int32_t l = lg(sp->sfb_energy[0][gr][b]), r = lg(sp->sfb_energy[1][gr][b]);
                const int32_t m = lg(line_energy(sp->ms_spectrum[0][gr] + pos, w, shift));
                const int32_t d = lg(line_energy(sp->ms_spectrum[1][gr] + pos, w, shift));
                // Targets are at most 12 bits per line: the floor stays above -2^25.
                const int32_t floor = (l > r ? l : r) - 2 * t;
                auto cost = [floor](int32_t x) { return x > floor ? x - floor : 0; };
                lr += (int64_t)w * (cost(l) + cost(r));
                ms += (int64_t)w * (cost(m) + cost(d));
                lines += w;
                bits += (int64_t)w * t;
            }
            pos += w;
        }
    }
    if (bits < lines * kMsLeastTarget) return false;
    return lr - ms > lines * kMsLeastGain;
}

}  // namespace

MP3_EXPORT int32_t MS_loop(FrameState *fs, SpectralArea *sp, WorkState *work) {
    if (fs->ms_enabled != 1) return 0;

    int16_t count = 0;
    for (int gr = 0; gr < fs->granules; gr++) {
        const GranuleLayout *lay = &sp->layout[0][gr];
        for (int b = 0; b < lay->sfb_count; b++) {
            int32_t t0 = sp->sfb_threshold[0][gr][b], t1 = sp->sfb_threshold[1][gr][b];
            int16_t v = band_vote(sp->ms_band_peak[0][gr][b], sp->ms_band_peak[1][gr][b],
                                  t0 > t1 ? t0 : t1);
            work->ms_band_vote[gr][b] = v;
            if (v != 0) count = (int16_t)(count + lay->width[b]);
        }
    }
    // Energies are rescaled to the level they would have had with the
    // frame's full 12-bit scale.
    int e = sp->energy_shift - 12;
    int shift = e > 0 ? e : 0;
    int up = e < 1 ? -2 * e : 0;
    const int16_t forced = work->test.force_ms;
    bool wanted = 40 * fs->granules < count;
    if (fs->policy.ms_by_cost != 0 && !wanted) wanted = ms_pays(fs, sp, shift);
    if (forced == 1 || (forced == 0 && !wanted)) return 0;

    // Mid/side chosen.
    for (int gr = 0; gr < fs->granules; gr++) {
        const GranuleLayout *lay = &sp->layout[0][gr];
        int n = 3 * fs->short_line_limit;
        if (n > 576) n = 576;
        if (n > 0) {
            for (int ch = 0; ch < 2; ch++)
                for (int i = 0; i < n; i++) sp->spectrum[ch][gr][i] = sp->ms_spectrum[ch][gr][i];
        }
        int32_t budget = 3 * fs->short_line_limit;
        int pos = 0;
        for (int b = 0; b < lay->sfb_count; b++) {
            int w = lay->width[b];
            int32_t *t0 = &sp->sfb_threshold[0][gr][b];
            int32_t *t1 = &sp->sfb_threshold[1][gr][b];
            int32_t *e0 = &sp->sfb_energy[0][gr][b];
            int32_t *e1 = &sp->sfb_energy[1][gr][b];
            if (budget <= 0) {
                *t0 = *t1 = 0;
                *e0 = *e1 = 0;
            } else if (fs->policy.ms_band_rule == MsBandRule::kSplit) {
                budget -= w;
                split_band(sp, gr, b, pos, w, shift, up);
            } else {
                budget -= w;
                // Targets are at most kMaxLineCap each: sums fit.
                switch (work->ms_band_vote[gr][b]) {
                case 1:
                    *e0 = shl32(line_energy(sp->spectrum[0][gr] + pos, w, shift), up);
                    *e1 = 0;
                    *t0 = in32_add(*t0, *t1);
                    *t1 = 0;
                    break;
                case -1:
                    *e0 = 0;
                    *e1 = shl32(line_energy(sp->spectrum[1][gr] + pos, w, shift), up);
                    *t1 = in32_add(*t1, *t0);
                    *t0 = 0;
                    break;
                default:
                    *e0 = shl32(line_energy(sp->spectrum[0][gr] + pos, w, shift), up);
                    *e1 = shl32(line_energy(sp->spectrum[1][gr] + pos, w, shift), up);
                    *t0 = *t1 = in32_add(*t0, *t1) >> 1;
                    break;
                }
            }
            pos += w;
        }
    }
    return 1;
}

MP3_EXPORT void stereo_encode(FrameState *fs, SpectralArea *sp, WorkState *work) {
    if (fs->channels == 2) {
        if (fs->ms_candidate != 0) fs->ms_on = (int16_t)MS_loop(fs, sp, work);
        // The mode stays the same in every frame: demuxers that lock onto
        // constant header fields take a switch for a lost sync and drop
        // audio. Joint stereo with mode_extension 0 decodes as plain stereo.
        fs->mode = fs->ms_enabled == 1 ? 1 : 0;
        fs->mode_extension = fs->ms_on != 0 ? 2 : 0;
    } else {
        fs->mode = 3;
        fs->mode_extension = 0;
    }
}
