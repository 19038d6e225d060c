// Masking loops and the psychoacoustic driver: silent granules, the silent
// case boundary, threshold smoothing, onset boost, short-window parameters,
// rescaling to bit targets, and that mask_offset is never written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fixed/fixed.h"
#include "psy/psy.h"
#include "psy/psy_kernels.h"
#include "stereo/fixture.h"

using namespace psyfix;

namespace {

// Restores the process-wide offset after a test changed it.
struct OffsetGuard {
    int32_t saved = mask_offset;
    explicit OffsetGuard(int32_t v) { set_mask_offset(v); }
    ~OffsetGuard() { set_mask_offset(saved); }
};

int32_t run_long(const int32_t *E, int32_t *T, int32_t *M, int32_t flag, int32_t offset,
                 PsyWork *w) {
    w->flag = flag;
    w->offset = offset;
    return psy_loop_L(E, T, w, M, kPsyLong1, kLong441);
}

void random_long(Lcg &rng, int32_t *E, int bits) {
    for (int i = 0; i < 44; i++) E[i] = (int32_t)(rng.next() >> (24 - bits));
}

}  // namespace

TEST(PsyLoop, InitialMaskOffset) {
    // Every test restores the value it changed, so the library's initial
    // value is still visible here.
    EXPECT_EQ(mask_offset, 262144);
}

// Silence, derived in log2 units (the loop works in Q18 of them): every level
// L is 0, so the lower envelope N of the neighbours is 0 at both ends and -1
// inside; the spread s of N is -1/2 at half-bands 0 and 1, -7/8 from 2 to 41,
// -5/8 at 42 and -9/16 at 43. The threshold is t = s - offset, the demand
// c = (L - t) * P / 16 with the band's weight P, the band value T the sum of
// its two halves, and the PE the sum of width * T / 64.
TEST(PsyLoop, SilentLongGranule) {
    int32_t E[44] = {}, T[22], M[44] = {};
    PsyWork w{};
    const double offset = 6.0;  // 0x180000
    int32_t pe = run_long(E, T, M, 0, (int32_t)std::ldexp(offset, 18), &w);
    double spread[44];
    for (int i = 0; i < 44; i++) spread[i] = i < 2 ? -0.5 : i < 42 ? -0.875 : i == 42 ? -0.625 : -0.5625;
    double want_pe = 0;
    for (int b = 0; b < 22; b++) {
        double want = 0;
        for (int i = 2 * b; i < 2 * b + 2; i++) want += (0.0 - (spread[i] - offset)) * kPsyLong1[b] / 16.0;
        EXPECT_EQ(T[b], std::ldexp(want, 18)) << "band " << b;
        want_pe += std::floor(kLong441[b] * std::ldexp(want, 18) / 64.0);
    }
    EXPECT_EQ(pe, want_pe);
    EXPECT_EQ(w.N[0], 0);
    EXPECT_EQ(w.N[43], 0);
    for (int i = 1; i < 43; i++) EXPECT_EQ(w.N[i], -0x40000) << i;
    // Without smoothing the thresholds are stored as computed.
    EXPECT_EQ(M[0], std::ldexp(spread[0] - offset, 18));
    EXPECT_EQ(M[43], std::ldexp(spread[43] - offset, 18));
}

// A long granule whose energy sum S (of E / 32) stays below 44 / 32, the mean
// over its 44 half-bands, is treated as silent and keeps the demands alone;
// above it every band also gets the floor of its level relative to the mean
// energy. One half-band of energy e gives S = e / 32: silent for 32 and 63,
// not for 64. The expected values are evaluated in double precision: the loop's
// logarithms and exponentials are approximations, so within 1/500 of a log2 unit.
TEST(PsyLoop, SilentCaseBoundary) {
    const double k_div = std::log2(44.0), k_off = std::log2(44.0 / 32.0);
    for (int32_t e : {32, 63, 64}) {
        int32_t E[44] = {}, T[22], M[44] = {};
        E[5] = e;
        PsyWork w{};
        int32_t pe = run_long(E, T, M, 0, 0x180000, &w);
        const double S = e >> 5;
        const bool silent = S < 44.0 / 32.0;
        double sum = 0;
        for (int i = 0; i < 44; i++) sum += w.c[i] / 262144.0;
        const double avg = std::exp2(std::log2(sum) - k_div);  // mean demand
        const double o = k_off - std::log2(S) + avg, fl = 1.5 * avg;
        double want_pe = 0;
        for (int b = 0; b < 22; b++) {
            double want;
            double a0 = w.c[2 * b] / 262144.0, a1 = w.c[2 * b + 1] / 262144.0;
            if (silent) {
                want = a0 + a1;
            } else {
                if (b < 6) {
                    a0 = std::max(a0, fl);
                    a1 = std::max(a1, fl);
                }
                want = std::max(w.L[2 * b] / 262144.0 + o, a0) + std::max(w.L[2 * b + 1] / 262144.0 + o, a1);
            }
            EXPECT_NEAR(T[b] / 262144.0, want, 0.002) << "e=" << e << " b=" << b;
            want_pe += kLong441[b] * want * 262144.0 / 64.0;
        }
        EXPECT_NEAR(pe, want_pe, 0.002 * want_pe) << "e=" << e;
    }
}

TEST(PsyLoop, ThresholdSmoothing) {
    Lcg rng(7);
    int32_t E[44], T[22];
    random_long(rng, E, 20);
    // Fresh thresholds of this granule.
    int32_t fresh[44] = {};
    PsyWork w{};
    run_long(E, T, fresh, 0, 0x180000, &w);

    int32_t old[44];
    for (int i = 0; i < 44; i++) old[i] = fresh[i] + ((i & 1) ? 0x30000 : -0x30000);
    old[10] = fresh[10];  // equal counts as falling
    for (int flag : {0, 1}) {
        int32_t M[44];
        std::copy(old, old + 44, M);
        run_long(E, T, M, flag, 0x180000, &w);
        for (int i = 0; i < 44; i++) {
            int32_t want = fresh[i];
            if (flag && fresh[i] <= old[i]) want = (3 * old[i] + 5 * fresh[i]) >> 3;
            EXPECT_EQ(M[i], want) << "flag " << flag << " i " << i;
        }
    }
}

// Short windows read and write every third entry only.
TEST(PsyLoop, ShortWindowStride) {
    Lcg rng(3);
    int32_t E[78], T[39], M[44] = {};
    for (int i = 0; i < 78; i++) E[i] = (int32_t)(rng.next() >> 6);
    int16_t Wd[39];
    for (int k = 0; k < 39; k++) Wd[k] = kShort441[k / 3];
    PsyWork w{};
    w.flag = 0;
    w.offset = 0x180000;
    for (int i = 0; i < 39; i++) T[i] = -7;
    int32_t pe = psy_loop_S(E + 1, T + 1, &w, M, kPsyShort1, Wd);
    for (int i = 0; i < 39; i++) {
        if (i % 3 != 1) {
            EXPECT_EQ(T[i], -7) << i;
        }
    }
    int32_t want_pe = 0;
    for (int b = 0; b < 13; b++) want_pe += (kShort441[b] * T[1 + 3 * b]) >> 6;
    EXPECT_EQ(pe, want_pe);

    // Poisoning the entries of the other windows changes nothing.
    int32_t E3[78];
    std::copy(E, E + 78, E3);
    for (int i = 0; i < 78; i++) {
        if (i % 3 != 1) E3[i] = 0x7fffffff;
    }
    int32_t T3[39], M3[44] = {};
    w.flag = 0;
    w.offset = 0x180000;
    EXPECT_EQ(psy_loop_S(E3 + 1, T3 + 1, &w, M3, kPsyShort1, Wd), pe);
    for (int b = 0; b < 13; b++) EXPECT_EQ(T3[1 + 3 * b], T[1 + 3 * b]);
    for (int i = 0; i < 26; i++) EXPECT_EQ(M3[i], M[i]);
    // Entries past the 26 a short window uses keep older values.
    for (int i = 26; i < 44; i++) EXPECT_EQ(M[i], 0);
}

TEST(PsyModel, OnsetBoost) {
    OffsetGuard g(0x180000);
    struct Case {
        int32_t prev, cur, boost;
    } cases[] = {
        {0x100000, 0x500000, 0x80000},   // rise of 16.0
        {0x500000, 0x100000, 0},         // fall
        {0x300000, 0x300000, 0},         // equal
        {0, 0x7c0000, 0xf8000},          // rise of 31.0: 0xf8000, below the clamp
    };
    Lcg rng(11);
    for (const Case &cs : cases) {
        Ctx dx;
        setup(dx, 1, 1, 0);
        FrameState *fs = dx.fs;
        fs->granule_peak[0][0] = cs.prev;
        fs->granule_peak[0][1] = cs.cur;
        fs->kind_unchanged[0][0] = 1;
        int32_t E[44];
        random_long(rng, E, 18);
        std::copy(E, E + 44, dx.sp->sfb_energy[0][0]);
        for (int i = 0; i < 44; i++) dx.sp->mask_memory[0][i] = -0x100000 + i * 0x1000;
        int32_t M[44], T[22];
        std::copy(dx.sp->mask_memory[0], dx.sp->mask_memory[0] + 44, M);
        PsyWork w{};
        run_long(E, T, M, 1, 0x180000 + cs.boost, &w);
        psy_model(fs, dx.sp, dx.work);
        for (int b = 0; b < 22; b++) EXPECT_EQ(dx.sp->sfb_threshold[0][0][b], T[b]);
        for (int i = 0; i < 44; i++) EXPECT_EQ(dx.sp->mask_memory[0][i], M[i]);
        // Energies repacked to one per band.
        for (int b = 0; b < 22; b++) EXPECT_EQ(dx.sp->sfb_energy[0][0][b], E[2 * b] + E[2 * b + 1]);
        EXPECT_EQ(mask_offset, 0x180000);
    }
}

TEST(PsyModel, BoostClampedToOffset) {
    OffsetGuard g(0x40000);
    Ctx dx;
    setup(dx, 1, 1, 0);
    FrameState *fs = dx.fs;
    fs->granule_peak[0][0] = 0;
    fs->granule_peak[0][1] = 0x7c0000;  // boost 0xf8000, clamped to 0x40000
    int32_t E[44] = {};
    E[3] = 1000;
    std::copy(E, E + 44, dx.sp->sfb_energy[0][0]);
    int32_t M[44] = {}, T[22];
    PsyWork w{};
    run_long(E, T, M, 0, 0x80000, &w);
    psy_model(fs, dx.sp, dx.work);
    for (int b = 0; b < 22; b++) EXPECT_EQ(dx.sp->sfb_threshold[0][0][b], T[b]);
    EXPECT_EQ(mask_offset, 0x40000);
}

// The flag and offset of each short window follow the proposed subblock gains.
TEST(PsyModel, ShortWindowParameters) {
    OffsetGuard g(0x180000);
    const int32_t base = 0x180000, step = 0x180000 >> 2;
    struct Row {
        int16_t g[3];
        int32_t flag1, off1, flag2, off2;
    } rows[] = {
        {{0, 0, 0}, 1, base, 1, base},
        {{2, 0, 0}, 0, base + 2 * step, 0, base},
        {{1, 3, 0}, 0, base, 0, base + 3 * step},
        {{3, 1, 0}, 0, base, 0, base + 3 * step},
        {{1, 2, 3}, 1, base, 1, base},
        {{0, 4, 0}, 1, base, 1, base},
    };
    Lcg rng(5);
    for (const Row &r : rows) {
        Ctx x;
        x.fs->block_type[0][0] = 2;
        setup(x, 1, 1, 0);
        FrameState *fs = x.fs;
        fs->kind_unchanged[0][0] = 1;
        for (int k = 0; k < 3; k++) fs->subblock_gain[0][0][k] = r.g[k];
        int32_t E[78];
        for (int i = 0; i < 78; i++) E[i] = (int32_t)(rng.next() >> 4);
        std::copy(E, E + 78, x.sp->sfb_energy[0][0]);
        int32_t M[44];
        for (int i = 0; i < 44; i++) M[i] = x.sp->mask_memory[0][i] = 0x300000 - i * 0x8000;

        int32_t T[39];
        PsyWork w{};
        const int32_t flags[3] = {1, r.flag1, r.flag2}, offs[3] = {base, r.off1, r.off2};
        int32_t pe = 0;
        for (int k = 0; k < 3; k++) {
            w.flag = flags[k];
            w.offset = offs[k];
            pe += psy_loop_S(E + k, T + k, &w, M, kPsyShort1, x.sp->layout[0][0].width);
        }
        (void)pe;
        psy_model(fs, x.sp, x.work);
        for (int i = 0; i < 39; i++) {
            EXPECT_EQ(x.sp->sfb_threshold[0][0][i], T[i]) << r.g[0] << r.g[1] << r.g[2] << " i " << i;
        }
        for (int i = 0; i < 44; i++) EXPECT_EQ(x.sp->mask_memory[0][i], M[i]);
        for (int k = 0; k < 3; k++) EXPECT_EQ(fs->subblock_gain[0][0][k], 0);
        for (int b = 0; b < 13; b++)
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(x.sp->sfb_energy[0][0][3 * b + k], E[6 * b + k] + E[6 * b + 3 + k]);
        EXPECT_EQ(mask_offset, 0x180000);
    }
}

// Stereo long frame with mid/side allowed: demands become bit targets whose
// width-weighted sum is the budget; without mid/side they stay demands.
TEST(PsyModel, RescaleToBitTargets) {
    OffsetGuard g(0x180000);
    for (int ms : {0, 1}) {
        for (int target : {3344, 800, 40000}) {
            Ctx x;
            setup(x, 2, 2, ms);
            x.fs->target_bits = target;
            Lcg rng(21);
            for (int ch = 0; ch < 2; ch++)
                for (int gr = 0; gr < 2; gr++)
                    for (int i = 0; i < 44; i++)
                        x.sp->sfb_energy[ch][gr][i] = (int32_t)(rng.next() >> (i / 4 + 1));
            // Demands of the same input without rescaling.
            Ctx y;
            setup(y, 2, 2, 0);
            std::copy(&x.sp->sfb_energy[0][0][0], &x.sp->sfb_energy[0][0][0] + 4 * 78,
                      &y.sp->sfb_energy[0][0][0]);
            psy_model(y.fs, y.sp, y.work);
            psy_model(x.fs, x.sp, x.work);
            double sum = 0, pe = 0;
            bool capped = false;
            for (int ch = 0; ch < 2; ch++) {
                for (int gr = 0; gr < 2; gr++) {
                    for (int b = 0; b < 22; b++) {
                        int32_t v = x.sp->sfb_threshold[ch][gr][b];
                        pe += (kLong441[b] * y.sp->sfb_threshold[ch][gr][b]) >> 6;
                        if (!ms) {
                            EXPECT_EQ(v, y.sp->sfb_threshold[ch][gr][b]);
                            continue;
                        }
                        EXPECT_GE(v, 0);
                        EXPECT_LE(v, 0x300000);
                        capped |= v == 0x300000;
                        sum += (double)kLong441[b] * v;
                    }
                }
            }
            if (!ms) continue;
            if (target == 40000) {
                EXPECT_TRUE(capped);
                continue;
            }
            ASSERT_FALSE(capped);
            // The factor is an integer near 2^22 * target / PE: its rounding
            // is the precision of the sum.
            double factor = 4194304.0 * target / pe;
            EXPECT_NEAR(sum / (target * 262144.0), 1.0, 0.005 + 0.6 / factor) << target;
            if (target == 3344) {
                EXPECT_NEAR(sum / (target * 262144.0), 1.0, 0.01);
            }
        }
    }
}

#if defined(__x86_64__)
// The AVX2 half-band pass against the portable one, long (44 half-bands)
// and short (26, every third energy): energies from silence and negative
// (wrapped) sums to INT32_MAX, memories far above and below the new
// thresholds, smoothing on and off, both masked-band rules and weights
// 0..16. Levels, envelope, demands, memory and both sums must agree.
TEST(PsyLoop, VectorLevelsEqualScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(9);
    for (int trial = 0; trial < 4000; trial++) {
        const bool is_long = trial % 2 == 0;
        const int32_t n = is_long ? 44 : 26, stride = is_long ? 1 : 3;
        std::vector<int32_t> E(3 * 44), M(44);
        std::vector<int16_t> P(is_long ? 22 : 13);
        const int kind = trial % 5;
        for (auto &e : E) {
            e = (int32_t)(rng() >> (rng() % 32));
            if (kind == 1 && rng() % 3 == 0) e = 0;
            if (kind == 2) e = rng() % 2 ? INT32_MAX : (int32_t)rng();  // negatives too
        }
        for (auto &m : M) m = (int32_t)(rng() % (1u << 25)) - (1 << 24);
        for (auto &p : P) p = (int16_t)(rng() % 17);
        PsyWork ws{}, wv{};
        ws.flag = (int32_t)(rng() % 2);
        ws.offset = (int32_t)(rng() % (1u << 22));
        ws.drop_masked = (int32_t)(rng() % 2);
        wv = ws;
        std::vector<int32_t> Ms = M, Mv = M;
        const MaskingSums s = masking_levels_scalar(E.data(), stride, n, &ws, Ms.data(), P.data());
        const MaskingSums v = masking_levels_avx2(E.data(), stride, n, &wv, Mv.data(), P.data());
        ASSERT_EQ(s.energy, v.energy) << trial;
        ASSERT_EQ(s.pe, v.pe) << trial;
        ASSERT_EQ(Ms, Mv) << trial;
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(ws.L[i], wv.L[i]) << trial << " level " << i;
            ASSERT_EQ(ws.N[i], wv.N[i]) << trial << " envelope " << i;
            ASSERT_EQ(ws.c[i], wv.c[i]) << trial << " demand " << i;
        }
    }
}
#endif
