// Window switching: the straight-line residual, the detector's limits, the
// block-type sequences of the attack history and the band layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "psy/block_type.h"

namespace {

TEST(Lookline, Examples) {
    struct Case {
        int32_t g[8];
        int32_t want;
    } cases[] = {
        {{5, 5, 5, 5, 5, 5, 5, 5}, 0},
        {{0, 3, 6, 9, 12, 15, 18, 21}, 0},
        {{10, 10, 10, 10, 40, 40, 40, 40}, 428},
        {{10, 10, 10, 10, 10, 10, 10, 60}, 1458},
        {{0, 0, 0, 0, 93, 93, 93, 93}, 4118},
        {{90, 80, 70, 60, 50, 40, 30, 20}, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(lookline_24(c.g), c.want) << c.g[0] << " " << c.g[7];
}

// 24 time slots (12 of the older granule from slot 6, 12 of the newer) with
// a value per slot and subband.
struct Span {
    std::vector<int32_t> older = std::vector<int32_t>(12 * 32, 0);
    std::vector<int32_t> newer = std::vector<int32_t>(12 * 32, 0);
    void set(int t, int sb, int32_t v) { (t < 12 ? older[32 * t + sb] : newer[32 * (t - 12) + sb]) = v; }
    int detect() const { return block_detect_sub_signal(older.data(), newer.data()); }
};

#if defined(__x86_64__) || defined(__aarch64__)
// A vector form of the bit lengths against the per-slot loop: random
// subband samples of every scale, full-scale ones of both signs (band sums
// and the subband-0 sum wrap), INT32_MIN samples, and a constant subband 0
// whose offset leaves zero differences.
void expect_bit_lengths_equal(int32_t (*form)(const int32_t *, const int32_t *, int32_t (*)[24])) {
    uint32_t x = 99;
    auto next = [&] { return x = x * 1664525u + 1013904223u; };
    for (int trial = 0; trial < 3000; ++trial) {
        Span s;
        const int kind = trial % 4, scale = trial / 4 % 32;
        for (int t = 0; t < 24; ++t)
            for (int sb = 0; sb < 32; ++sb) {
                int32_t v = (int32_t)next();
                if (kind == 0) v >>= scale;
                if (kind == 2 && next() % 5 == 0) v = INT32_MIN;
                if (kind == 3) v = sb == 0 ? (int32_t)((1u << scale) - 1) : (int32_t)(next() >> 31) * INT32_MAX;
                s.set(t, sb, v);
            }
        int32_t bs[11][24], bv[11][24];
        const int32_t Ls = detector_bit_lengths_scalar(s.older.data(), s.newer.data(), bs);
        const int32_t Lv = form(s.older.data(), s.newer.data(), bv);
        ASSERT_EQ(Ls, Lv) << trial;
        for (int k = 0; k < 11; ++k)
            for (int t = 0; t < 24; ++t) ASSERT_EQ(bs[k][t], bv[k][t]) << trial << " band " << k << " slot " << t;
    }
}

#endif

#if defined(__x86_64__)
// The vector score (a band's eight groups per vector) against the band loop:
// random bit lengths 0..32, all 0, all 32 (the largest group sums and
// residual products) and lone spikes in every slot, with a level course
// already holding values.
TEST(Detector, VectorScoreEqualsScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    uint32_t x = 7;
    auto next = [&] { return x = x * 1664525u + 1013904223u; };
    for (int trial = 0; trial < 3000; ++trial) {
        int32_t b[11][24];
        const int kind = trial % 4;
        for (int k = 0; k < 11; ++k)
            for (int t = 0; t < 24; ++t) {
                int32_t v = (int32_t)(next() >> 8) % 33;
                if (kind == 1) v = trial % 8 == 1 ? 0 : 32;
                if (kind == 2) v = t == trial / 4 % 24 ? 32 : (trial & 8 ? 10 : 0);
                b[k][t] = v;
            }
        int32_t ls[8], lv[8];
        for (int k = 0; k < 8; ++k) ls[k] = lv[k] = (int32_t)(next() >> 20);
        const int32_t ss = detector_score_scalar(b, ls), sv = detector_score_avx2(b, lv);
        ASSERT_EQ(ss, sv) << trial;
        for (int k = 0; k < 8; ++k) ASSERT_EQ(ls[k], lv[k]) << trial << " group " << k;
    }
}
TEST(Detector, VectorBitLengthsEqualScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    expect_bit_lengths_equal(detector_bit_lengths_avx2);
}
#endif

#if defined(__aarch64__)
TEST(Detector, NeonBitLengthsEqualScalar) { expect_bit_lengths_equal(detector_bit_lengths_neon); }
#endif

TEST(Detector, SilenceIsNoAttack) {
    Span s;
    EXPECT_EQ(s.detect(), 0);
}

TEST(Detector, StepIsAnAttackAndSteadyLevelIsNot) {
    Span step, steady;
    for (int t = 0; t < 24; ++t)
        for (int sb = 0; sb < 32; ++sb) {
            step.set(t, sb, t >= 15 ? (1 << 20) : 0);
            steady.set(t, sb, (sb & 1) ? (1 << 20) : -(1 << 20));
        }
    EXPECT_EQ(step.detect(), 1);
    EXPECT_EQ(steady.detect(), 0);
}

// s of a span in which only subband 1 is non-zero, stepping from 0 to a
// value of bit length bl at slot first_loud.
int32_t step_score(int bl, int first_loud) {
    int32_t G[8];
    for (int k = 0; k < 8; ++k) {
        int c = 0;
        for (int i = 0; i < 3; ++i) c += (3 * k + i >= first_loud) ? bl : 0;
        G[k] = c;
    }
    return (lookline_24(G) * bl) >> 8;
}

// The limit of s * total_bits is 7200 L up to L = 16 and (U - 100) U above
// (U = 24 L): 115200 at L = 16, 125664 at L = 17. A subband-0 constant sets
// L without adding to the score.
TEST(Detector, LimitBetweenLevelSixteenAndSeventeen) {
    const int32_t s = step_score(28, 12);
    const int32_t P = s * 12 * 28;
    ASSERT_GT(P, 115200);
    ASSERT_LE(P, 125664);
    for (int level : {16, 17}) {
        Span sp;
        for (int t = 0; t < 24; ++t) {
            sp.set(t, 0, 1 << (level - 2));  // m = 2.67 * constant: bit length `level`
            sp.set(t, 1, t >= 12 ? (1 << 27) : 0);
        }
        EXPECT_EQ(sp.detect(), level == 16 ? 1 : 0) << level;
    }
}

// s = 30 is never an attack; s = 31 is one only when 31 * total_bits
// exceeds 72000 (L = 10).
TEST(Detector, ScoreThirtyOneAndTotalBits) {
    int bl30 = 0, n30 = 0, bl31 = 0, n31 = 0;
    for (int bl = 1; bl <= 31; ++bl)
        for (int n = 1; n < 24; ++n) {
            const int32_t s = step_score(bl, n);
            if (s == 30 && !bl30) bl30 = bl, n30 = n;
            if (s == 31 && !bl31) bl31 = bl, n31 = n;
        }
    ASSERT_TRUE(bl30 && bl31);
    struct Case {
        int bl, first_loud;
        bool loud_rest;  // steady full-level bands 2..10 add total_bits only
        int want;
    } cases[] = {{bl30, n30, true, 0}, {bl31, n31, true, 1}, {bl31, n31, false, 0}};
    for (const Case &c : cases) {
        Span sp;
        for (int t = 0; t < 24; ++t) {
            sp.set(t, 1, t >= c.first_loud ? (1 << (c.bl - 1)) : 0);
            if (c.loud_rest)
                for (int sb = 2; sb < 32; ++sb) sp.set(t, sb, 1 << 24);
        }
        const int total = (24 - c.first_loud) * c.bl + (c.loud_rest ? 9 * 24 * 25 : 0);
        ASSERT_EQ(31 * total > 72000, c.loud_rest);
        EXPECT_EQ(sp.detect(), c.want) << "bl " << c.bl << " from " << c.first_loud;
    }
}

// The decision of block_type_detect on one span, with the least level rise
// an attack needs (0: none).
int attack_with_rise(const Span &sp, int32_t min_rise) {
    static FilterbankState fb;
    std::memset(&fb, 0, sizeof(fb));
    fb.attack_min_rise = min_rise;
    // With one granule per frame and ring_index 0 the detector reads slots
    // 6..17 of ring entry 2 and slots 0..11 of entry 3.
    std::memcpy(&fb.subband_ring[0][2][6][0], sp.older.data(), 12 * 32 * sizeof(int32_t));
    std::memcpy(&fb.subband_ring[0][3][0][0], sp.newer.data(), 12 * 32 * sizeof(int32_t));
    int32_t bt[2][2] = {};
    block_type_detect(&fb, bt, 1, 1);
    return (int)(fb.attack_history[0] & 1);
}

// The attack rule of profile 1: an onset must lift the level of bands 1..10
// by the policy's least rise, 50 summed bit lengths over a group of three
// slots (30 values: 1.7 bits, 10 dB, a band). One band stepping from silence
// to bit length n over steady bands 2..10 lifts a group by 3n: n = 14 (a rise
// of 42) passes the shape test but not the rule, n = 20 (60) both. Without
// the rule (profile 0) both are attacks.
TEST(Detector, ProfileOneAttacksLiftTheLevel) {
    const int32_t rule = rate_policy(1).attack_min_rise;
    ASSERT_EQ(rate_policy(0).attack_min_rise, 0);
    for (int n : {14, 20}) {
        Span sp;
        for (int t = 0; t < 24; ++t) {
            sp.set(t, 1, t >= 12 ? 1 << (n - 1) : 0);
            for (int sb = 2; sb < 32; ++sb) sp.set(t, sb, 1 << 24);
        }
        ASSERT_EQ(sp.detect(), 1) << n << ": the shape test alone";
        EXPECT_EQ(attack_with_rise(sp, 0), 1) << n;
        EXPECT_EQ(attack_with_rise(sp, rule), n == 20 ? 1 : 0) << n;
    }
}

// A stream of granules fed through the ring frame by frame; returns the
// block type of every stream granule the MDCT has reached.
enum Kind { kSilent, kStepUp, kLoud, kStepLouder, kLouder };

std::vector<int32_t> run_stream(const std::vector<Kind> &granules_in, int granules) {
    static FilterbankState fb;
    std::memset(&fb, 0, sizeof(fb));
    std::vector<int32_t> types;
    for (size_t f = 0; f + granules <= granules_in.size(); f += granules) {
        for (int g = 0; g < granules; ++g) {
            int32_t *slot = &fb.subband_ring[0][fb.ring_index[0]][0][0];
            for (int t = 0; t < 18; ++t)
                for (int sb = 0; sb < 32; ++sb) {
                    int32_t v = 0;
                    switch (granules_in[f + g]) {
                    case kSilent: v = 0; break;
                    case kStepUp: v = t >= 3 ? (1 << 20) : 0; break;
                    case kLoud: v = 1 << 20; break;
                    case kStepLouder: v = t >= 3 ? (1 << 28) : (1 << 20); break;
                    case kLouder: v = 1 << 28; break;
                    }
                    slot[32 * t + sb] = v;
                }
            fb.ring_index[0] = (fb.ring_index[0] + 1) & 3;
        }
        int32_t bt[2][2] = {{-1, -1}, {-1, -1}};
        block_type_detect(&fb, bt, 1, granules);
        for (int g = 0; g < granules; ++g) types.push_back(bt[0][g]);
    }
    // types[i] belongs to stream granule i - 1.
    types.erase(types.begin());
    return types;
}

TEST(BlockTypes, SilenceStaysNormal) {
    for (int granules : {1, 2}) {
        const auto t = run_stream(std::vector<Kind>(20, kSilent), granules);
        for (int32_t v : t) ASSERT_EQ(v, 0);
    }
}

TEST(BlockTypes, OneAttackGivesStartShortStop) {
    std::vector<Kind> s(12, kSilent);
    for (int i = 6; i < 12; ++i) s[i] = kLoud;
    s[6] = kStepUp;
    for (int granules : {1, 2}) {
        const auto t = run_stream(s, granules);
        const std::vector<int32_t> want = {0, 0, 0, 0, 0, 1, 2, 3, 0, 0};
        EXPECT_EQ(std::vector<int32_t>(t.begin(), t.begin() + 10), want) << granules;
    }
}

TEST(BlockTypes, TwoAttacksWithQuietGranuleBetween) {
    std::vector<Kind> s = {kSilent, kSilent, kSilent, kSilent, kStepUp, kLoud,
                           kStepLouder, kLouder, kLouder, kLouder, kLouder, kLouder};
    for (int granules : {1, 2}) {
        const auto t = run_stream(s, granules);
        const std::vector<int32_t> want = {0, 0, 0, 1, 2, 2, 2, 3, 0, 0};
        EXPECT_EQ(std::vector<int32_t>(t.begin(), t.begin() + 10), want) << granules;
    }
}

// Layout, flags and blocks_agree of block_switch.
struct SwitchFixture : ::testing::Test {
    static inline mp3_enc_context ctx;
    static inline const int16_t long_w[22] = {4}, psy_l[22] = {}, psy_s[13] = {};
    void SetUp() override {
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.sfb.sfb_width_long = long_w;
        ctx.sfb.psy_band_long = psy_l;
        ctx.sfb.psy_band_short = psy_s;
    }
    void frame(int channels, int granules, std::initializer_list<int32_t> types) {
        ctx.fs.channels = channels;
        ctx.fs.granules = granules;
        auto it = types.begin();
        for (int ch = 0; ch < channels; ++ch)
            for (int gr = 0; gr < granules; ++gr) ctx.fs.block_type[ch][gr] = *it++;
        block_switch(&ctx.fs, &ctx.sp, &ctx);
    }
};

TEST_F(SwitchFixture, BlocksAgree) {
    struct Case {
        int channels;
        std::initializer_list<int32_t> types;  // [ch][gr]
        int want;
    } cases[] = {
        {1, {0, 0}, 0},
        {2, {3, 0, 3, 0}, 1},
        {2, {0, 1, 0, 0}, 0},
        {2, {1, 2, 1, 2}, 0},
    };
    for (const Case &c : cases) {
        frame(c.channels, 2, c.types);
        EXPECT_EQ(ctx.fs.blocks_agree, c.want) << c.channels;
    }
}

TEST_F(SwitchFixture, LayoutsFlagsAndKindChanges) {
    frame(2, 2, {0, 1, 1, 2});
    const GranuleLayout &s = ctx.sp.layout[1][1];
    EXPECT_EQ(s.width, ctx.sfb.sfb_width_short);
    EXPECT_EQ(s.recip, ctx.sfb.sfb_recip_short);
    EXPECT_EQ(s.psy_band, psy_s);
    EXPECT_EQ(s.sfb_count, 39);
    const GranuleLayout &l = ctx.sp.layout[0][1];
    EXPECT_EQ(l.width, long_w);
    EXPECT_EQ(l.recip, ctx.sfb.sfb_recip_long);
    EXPECT_EQ(l.psy_band, psy_l);
    EXPECT_EQ(l.sfb_count, 22);
    const int16_t wsf[2][2] = {{0, 1}, {1, 1}};
    for (int ch = 0; ch < 2; ++ch)
        for (int gr = 0; gr < 2; ++gr) {
            EXPECT_EQ(ctx.fs.window_switching_flag[ch][gr], wsf[ch][gr]);
            EXPECT_EQ(ctx.fs.mixed_block_flag[ch][gr], 0);
        }
    // First frame: nothing held, so granule 0 counts as changed.
    EXPECT_EQ(ctx.fs.kind_unchanged[0][0], 0);
    EXPECT_EQ(ctx.fs.kind_unchanged[0][1], 1);
    EXPECT_EQ(ctx.fs.kind_unchanged[1][1], 0);
    // Granule 0 compares with granule 1 of the previous frame.
    frame(2, 2, {0, 0, 2, 3});
    EXPECT_EQ(ctx.fs.kind_unchanged[0][0], 1);
    EXPECT_EQ(ctx.fs.kind_unchanged[1][0], 1);
    EXPECT_EQ(ctx.fs.kind_unchanged[1][1], 0);
    // One granule per frame compares with its own previous entry.
    frame(1, 1, {0});
    EXPECT_EQ(ctx.fs.kind_unchanged[0][0], 1);
    frame(1, 1, {2});
    EXPECT_EQ(ctx.fs.kind_unchanged[0][0], 0);
}

}  // namespace
