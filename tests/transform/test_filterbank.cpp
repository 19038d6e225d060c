// Polyphase analysis and synthesis filterbanks against double-precision
// evaluations of their defining sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixed/cpu.h"
#include "transform/filterbank.h"
#include "transform/transform.h"

namespace {

const double kPi = 3.14159265358979323846;

// A zero filterbank state with an inverse-path record attached.
struct Banks : FilterbankState {
    InverseState inv;
};

std::unique_ptr<Banks> zero_state() {
    auto fb = std::make_unique<Banks>();
    std::memset(fb.get(), 0, sizeof *fb);
    fb->inverse = &fb->inv;
    return fb;
}

// Analysis reference: a linear history of X = 128 * pcm (X[0] newest) and the
// exact sums of windowing, partial sums and 32 x 64 matrixing.
struct AnalysisModel {
    std::vector<double> x = std::vector<double>(512, 0.0);
    double cosm[32][64];
    AnalysisModel() {
        for (int m = 0; m < 32; ++m)
            for (int k = 0; k < 64; ++k) cosm[m][k] = std::cos((2 * m + 1) * (k - 16) * kPi / 64);
    }
    void slot(const int16_t *pcm32, double *s) {
        x.erase(x.end() - 32, x.end());
        for (int k = 0; k < 32; ++k) x.insert(x.begin(), 128.0 * pcm32[k]);  // last sample -> X[0]
        double y[64] = {};
        for (int i = 0; i < 512; ++i) y[i & 63] += x[i] * filter_window[i] / 65536.0;
        for (int m = 0; m < 32; ++m) {
            double acc = 0;
            for (int k = 0; k < 64; ++k) acc += cosm[m][k] * y[k];
            s[m] = acc;
        }
    }
};

// Synthesis reference: the full 64-value matrixing vectors of the last 16
// slots, the standard's selection U and the windowed sum, in double.
struct SynthesisModel {
    std::vector<std::vector<double>> v = std::vector<std::vector<double>>(16, std::vector<double>(64, 0.0));
    double cosm[64][32];
    SynthesisModel() {
        for (int i = 0; i < 64; ++i)
            for (int k = 0; k < 32; ++k) cosm[i][k] = std::cos((16 + i) * (2 * k + 1) * kPi / 64);
    }
    // Exact out/8192 values (before rounding) of one slot.
    void slot(const int32_t *s, double *val) {
        v.pop_back();
        std::vector<double> nv(64);
        for (int i = 0; i < 64; ++i) {
            double acc = 0;
            for (int k = 0; k < 32; ++k) acc += cosm[i][k] * s[k];
            nv[i] = acc;
        }
        v.insert(v.begin(), nv);
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int i = 0; i < 8; ++i) {
                sum += v[2 * i][j] * filter_window[64 * i + j];
                sum += v[2 * i + 1][32 + j] * filter_window[64 * i + 32 + j];
            }
            val[j] = sum / 32768.0 / 8192.0;
        }
    }
};

double clamp16(double v) { return std::min(32767.0, std::max(-32768.0, v)); }

}  // namespace

TEST(FilterWindow, MatchesTheStandardWindowAndItsStatedTaps) {
    EXPECT_EQ(filter_window[0], 0);
    EXPECT_EQ(filter_window[1], -1);
    EXPECT_EQ(filter_window[11], -2);
    EXPECT_EQ(filter_window[64], 106);
    EXPECT_EQ(filter_window[256], 37519);
    long long sum = 0;
    for (int i = 0; i < 512; ++i)
        if (i % 64 != 48) sum += std::abs(filter_window[i]);
    EXPECT_EQ(sum, 2744567);
    const int taps[8] = {-52, -784, -4864, -32010, 4988, 22, -74, 2};
    for (int t = 0; t < 8; ++t) EXPECT_EQ(filter_window[48 + 64 * t], taps[t]) << t;

    // Every other tap is round(C[i] * 2^20), read independently of the generator.
    std::ifstream f(std::string(MP3_SOURCE_DIR) + "/data/iso-tables/analysis_window.txt");
    ASSERT_TRUE(f.good());
    std::string line;
    int seen = 0;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        int i;
        double c;
        ls >> i >> c;
        ASSERT_TRUE(i >= 0 && i < 512);
        ++seen;
        if (i % 64 == 48) continue;
        EXPECT_EQ(filter_window[i], (int32_t)std::llround(c * 1048576.0)) << i;
    }
    EXPECT_EQ(seen, 512);
}

TEST(FilterWindow, PairsAndCosineConstants) {
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(filter_window_pairs[i][0] + filter_window_pairs[i][1], filter_window[i]) << i;
    for (int k = 0; k <= 32; ++k)
        EXPECT_NEAR(filter_cos_q19[k] / 524288.0, std::cos(k * kPi / 64), 0.5 / 524288.0 + 1e-12) << k;
}

TEST(InitialFilterBank, ResetsTheAnalysisStateOnly) {
    auto fb = zero_state();
    std::memset(fb.get(), 0x55, sizeof *fb);
    fb->inverse = &fb->inv;
    EXPECT_EQ(initial_filter_bank(fb.get()), 0);
    auto all = [](const void *p, size_t n, unsigned char v) {
        const unsigned char *b = (const unsigned char *)p;
        return std::all_of(b, b + n, [v](unsigned char x) { return x == v; });
    };
    EXPECT_TRUE(all(fb->analysis_fifo, sizeof fb->analysis_fifo, 0));
    EXPECT_TRUE(all(fb->fifo_pos, sizeof fb->fifo_pos, 0));
    EXPECT_TRUE(all(fb->subband_ring, sizeof fb->subband_ring, 0));
    EXPECT_TRUE(all(fb->ring_index, sizeof fb->ring_index, 0));
    EXPECT_TRUE(all(fb->inv.synthesis_pos, sizeof fb->inv.synthesis_pos, 0));
    EXPECT_TRUE(all(fb->attack_history, sizeof fb->attack_history, 0));
    EXPECT_TRUE(all(fb->inv.synthesis_fifo, sizeof fb->inv.synthesis_fifo, 0x55));
    EXPECT_TRUE(all(fb->inv.imdct_overlap, sizeof fb->inv.imdct_overlap, 0x55));
    EXPECT_TRUE(all(fb->inv.time_subbands, sizeof fb->inv.time_subbands, 0x55));
}

// The portable, SSE2, AVX2 and NEON window paths agree exactly (the best one is
// what the filterbank runs; the others are checked here on any machine).
TEST(AnalysisWindowSums, AllCodePathsAgree) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> d(-32768, 32767);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<int32_t> fifo(512);
        for (auto &x : fifo) x = 128 * (trial == 0 ? -32768 : trial == 1 ? 32767 : d(rng));
        if (trial == 2)  // signs matching the window's: the largest sums
            for (int i = 0; i < 512; ++i) fifo[i] = filter_window[i] < 0 ? -32768 * 128 : 32767 * 128;
        const int32_t *blk[16];
        const int rot = trial == 2 ? 0 : trial;
        for (int j = 0; j < 16; ++j) blk[j] = &fifo[32 * ((rot + j) & 15)];
        int32_t lo[3][32], hi[3][32];
        window_sums_scalar(blk, lo[0], hi[0]);
        int paths = 1;
#if defined(__x86_64__)
        window_sums_sse2(blk, lo[paths], hi[paths]);
        paths++;
        if (cpu_detected().avx2) {
            window_sums_avx2(blk, lo[paths], hi[paths]);
            paths++;
        }
#elif defined(__aarch64__)
        window_sums_neon(blk, lo[paths], hi[paths]);
        paths++;
#endif
        for (int path = 1; path < paths; ++path)
            for (int k = 0; k < 32; ++k) {
                ASSERT_EQ(lo[path][k], lo[0][k]) << path << " " << k;
                ASSERT_EQ(hi[path][k], hi[0][k]) << path << " " << k;
            }
        // No overflow even where every sample has its tap's sign at full scale.
        for (int k = 0; k < 32; ++k) {
            long long want_lo = 0, want_hi = 0;
            for (int j = 0; j < 8; ++j) {
                want_lo += (long long)(blk[2 * j][k] / 128) * filter_window[64 * j + k];
                want_hi += (long long)(blk[2 * j + 1][k] / 128) * filter_window[64 * j + 32 + k];
            }
            ASSERT_EQ(lo[0][k], want_lo) << trial << " " << k;
            ASSERT_EQ(hi[0][k], want_hi) << trial << " " << k;
        }
    }
}

// Full-scale random PCM, started at several history positions: every subband
// sample within 200 of the exact sums, and the position advancing by 14 per
// granule (0 -> 14, 5 -> 3).
TEST(AnalysisFilterSub, MatchesExactSumsOnFullScaleNoise) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pcm_dist(-32768, 32767);
    for (int start : {0, 5, 15}) {
        std::vector<int32_t> fifo(512, 0);
        AnalysisModel model;
        int pos = start;
        double worst = 0;
        for (int g = 0; g < 12; ++g) {
            std::vector<int16_t> pcm(576);
            for (auto &p : pcm) p = (int16_t)pcm_dist(rng);
            if (g == 3) std::fill(pcm.begin(), pcm.begin() + 300, 32767);  // DC stretch
            if (g == 4) std::fill(pcm.begin(), pcm.end(), -32768);
            if (g == 5)  // slot 17 sees every sample with its tap's sign: the largest partial sums
                for (int j = 0; j < 16; ++j)
                    for (int k = 0; k < 32; ++k)
                        pcm[32 * (17 - j) + 31 - k] = filter_window[32 * j + k] < 0 ? -32768 : 32767;
            std::vector<int32_t> out(576);
            const int next = analysis_filter_sub(pcm.data(), out.data(), fifo.data(), pos);
            EXPECT_EQ(next, (pos + 14) & 15);
            if (g == 0 && start == 0) {
                EXPECT_EQ(next, 14);
            }
            if (g == 0 && start == 5) {
                EXPECT_EQ(next, 3);
            }
            pos = next;
            for (int s = 0; s < 18; ++s) {
                double ref[32];
                model.slot(&pcm[32 * s], ref);
                for (int m = 0; m < 32; ++m) {
                    worst = std::max(worst, std::fabs(out[32 * s + m] - ref[m]));
                    ASSERT_NEAR(out[32 * s + m], ref[m], 200.0) << "start " << start << " granule " << g
                                                                << " slot " << s << " subband " << m;
                }
            }
        }
        RecordProperty("worst_error_start_" + std::to_string(start), std::to_string(worst));
    }
}

#if defined(__x86_64__)
// The eight-slot vector matrixing against the one-slot scalar form, granule
// after granule from several history positions: random PCM, full scale of
// either sign, the signal that gives the largest partial sums, impulses.
TEST(AnalysisFilterSub, VectorFormEqualsScalar) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> pcm_dist(-32768, 32767);
    for (int start : {0, 7}) {
        std::vector<int32_t> fifo_s(512, 0), fifo_v(512, 0);
        int pos_s = start, pos_v = start;
        for (int g = 0; g < 24; ++g) {
            std::vector<int16_t> pcm(576);
            for (auto &p : pcm) p = (int16_t)pcm_dist(rng);
            if (g % 6 == 1) std::fill(pcm.begin(), pcm.end(), 32767);
            if (g % 6 == 2) std::fill(pcm.begin(), pcm.end(), -32768);
            if (g % 6 == 3)
                for (int j = 0; j < 16; ++j)
                    for (int k = 0; k < 32; ++k)
                        pcm[32 * (17 - j) + 31 - k] = filter_window[32 * j + k] < 0 ? -32768 : 32767;
            if (g % 6 == 4) {
                std::fill(pcm.begin(), pcm.end(), 0);
                pcm[rng() % 576] = -32768;
            }
            std::vector<int32_t> out_s(576), out_v(576);
            pos_s = analysis_filter_sub_scalar(pcm.data(), out_s.data(), fifo_s.data(), pos_s);
            pos_v = analysis_filter_sub_avx2(pcm.data(), out_v.data(), fifo_v.data(), pos_v);
            ASSERT_EQ(pos_s, pos_v);
            ASSERT_EQ(fifo_s, fifo_v);
            for (int i = 0; i < 576; ++i) ASSERT_EQ(out_s[i], out_v[i]) << "granule " << g << " slot " << i / 32;
        }
    }
}
#endif

TEST(AnalysisFilterSub, ImpulseReachesTheWindowPeakEightSlotsLater) {
    std::vector<int32_t> fifo(512, 0);
    std::vector<int16_t> pcm(576, 0);
    pcm[31] = 20000;  // last sample of slot 0: enters as X[0] = 128 * 20000
    std::vector<int32_t> out(576);
    analysis_filter_sub(pcm.data(), out.data(), fifo.data(), 0);
    for (int m = 0; m < 32; ++m) EXPECT_EQ(out[m], 0) << m;  // w[0] = 0
    const double peak = 128.0 * 20000 * 37519 / 65536;
    for (int m = 0; m < 32; ++m) {
        const double want = peak * std::cos((2 * m + 1) * -16 * kPi / 64);
        EXPECT_NEAR(out[32 * 8 + m], want, 200.0) << m;
    }
    EXPECT_NEAR(out[32 * 8 + 0], 1036326, 200);
    EXPECT_NEAR(out[32 * 8 + 1], -1036326, 200);
}

TEST(AnalysisFilter, SilenceGivesExactZeros) {
    auto fb = zero_state();
    std::vector<int16_t> pcm(2304, 0);
    for (int frame = 0; frame < 3; ++frame) analysis_filter(pcm.data(), fb.get(), 2, 2);
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 4; ++r)
            for (int s = 0; s < 18; ++s)
                for (int m = 0; m < 32; ++m) ASSERT_EQ(fb->subband_ring[c][r][s][m], 0);
}

// analysis_filter = analysis_filter_sub per channel and granule (channel c
// from sample 1152c, granule g from 576g) plus the sign change of odd
// subbands in odd slots, into the ring slot ring_index, which then advances.
TEST(AnalysisFilter, RingLayoutAndFrequencyInversion) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> d(-32768, 32767);
    struct Case {
        int channels, granules;
    };
    for (Case cs : {Case{1, 2}, Case{2, 2}, Case{2, 1}, Case{1, 1}}) {
        auto fb = zero_state();
        std::vector<int32_t> fifo[2] = {std::vector<int32_t>(512, 0), std::vector<int32_t>(512, 0)};
        int pos[2] = {0, 0};
        for (int frame = 0; frame < 3; ++frame) {
            std::vector<int16_t> pcm(2304);
            for (auto &p : pcm) p = (int16_t)d(rng);  // samples outside the layout are noise too
            analysis_filter(pcm.data(), fb.get(), cs.channels, cs.granules);
            for (int c = 0; c < 2; ++c) {
                for (int g = 0; g < cs.granules && c < cs.channels; ++g) {
                    std::vector<int32_t> raw(576);
                    pos[c] = analysis_filter_sub(&pcm[1152 * c + 576 * g], raw.data(), fifo[c].data(), pos[c]);
                    const int r = (frame * cs.granules + g) & 3;
                    for (int s = 0; s < 18; ++s)
                        for (int m = 0; m < 32; ++m) {
                            const int sign = (s & 1) && (m & 1) ? -1 : 1;
                            ASSERT_EQ(fb->subband_ring[c][r][s][m], sign * raw[32 * s + m])
                                << cs.channels << "x" << cs.granules << " c" << c << " g" << g << " s" << s
                                << " m" << m;
                        }
                }
                const bool present = c < cs.channels;
                EXPECT_EQ(fb->fifo_pos[c], present ? pos[c] : 0);
                EXPECT_EQ(fb->ring_index[c], present ? ((frame + 1) * cs.granules) & 3 : 0);
            }
        }
        if (cs.channels == 1) {
            for (int r = 0; r < 4; ++r)
                for (int s = 0; s < 18; ++s)
                    for (int m = 0; m < 32; ++m) ASSERT_EQ(fb->subband_ring[1][r][s][m], 0);
        }
    }
}

TEST(AnalysisFilter, NoChannelsOrGranulesChangesNothing) {
    std::vector<int16_t> pcm(2304, 1000);
    for (auto [c, g] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, 1}}) {
        auto fb = zero_state();
        EXPECT_EQ(analysis_filter(pcm.data(), fb.get(), c, g), 0);
        auto ref = zero_state();
        ref->inverse = fb->inverse;  // the records' own addresses aside
        EXPECT_EQ(std::memcmp(fb.get(), ref.get(), sizeof *fb), 0);
        EXPECT_EQ(synthesis_filter(pcm.data(), fb.get(), c, g), 0);
        EXPECT_EQ(std::memcmp(fb.get(), ref.get(), sizeof *fb), 0);
    }
}

// Random subband input of magnitude up to 2^23 (and 2^21, and 2^25 where the
// output saturates): the output within 0.5 + 0.8 of the exact value, which
// is 0.8 on the value before rounding.
TEST(SynthesisFilterSub, MatchesExactSumsOnRandomInput) {
    std::mt19937 rng(23);
    for (int bits : {21, 23, 25}) {
        std::uniform_int_distribution<int32_t> d(-(1 << bits), (1 << bits));
        std::vector<int32_t> fifo(512, 0);
        SynthesisModel model;
        int pos = 0;
        double worst = 0;
        int saturated = 0;
        for (int g = 0; g < 6; ++g) {
            std::vector<int32_t> in(576);
            for (auto &v : in) v = d(rng);
            std::vector<int16_t> out(576);
            const int next = synthesis_filter_sub(in.data(), out.data(), fifo.data(), pos);
            EXPECT_EQ(next, (pos + 14) & 15);
            pos = next;
            for (int s = 0; s < 18; ++s) {
                double val[32];
                model.slot(&in[32 * s], val);
                for (int j = 0; j < 32; ++j) {
                    const double want = clamp16(val[j]);
                    if (want != val[j]) {
                        ++saturated;
                        ASSERT_EQ(out[32 * s + j], (int)want);
                    } else {
                        worst = std::max(worst, std::fabs(out[32 * s + j] - val[j]));
                    }
                    ASSERT_NEAR(out[32 * s + j], want, 1.3) << bits << " " << g << " " << s << " " << j;
                }
            }
        }
        if (bits == 25) {
            EXPECT_GT(saturated, 20);
        }
        RecordProperty("worst_error_" + std::to_string(bits), std::to_string(worst));
    }
}

TEST(SynthesisFilterSub, ImpulseAndHistoryPositions) {
    std::vector<int32_t> fifo(512, 0);
    std::vector<int32_t> in(576, 0);
    in[0] = 1 << 27;            // S[0] of slot 0
    in[32 * 16 + 0] = 1 << 21;  // S[0] of slot 16
    in[32 * 17 + 0] = 1 << 20;  // S[0] of slot 17
    std::vector<int16_t> out(576);
    EXPECT_EQ(synthesis_filter_sub(in.data(), out.data(), fifo.data(), 0), 14);
    EXPECT_EQ(out[0], 0);                // w[0] = 0
    EXPECT_NEAR(out[32 * 8], 13265, 1);  // 37519 cos(pi/4) 2^27 / 2^28 = 13264.97
    EXPECT_NEAR(out[32 * 9], -6627, 1);
    // Slots go to blocks 0, 15, 14, ...: slot 16 ends in block 0, slot 17 in
    // block 15, and the blocks of the silent slots 2..15 hold zeros.
    for (int b = 0; b < 16; ++b) {
        bool any = false;
        for (int i = 0; i < 32; ++i) any |= fifo[32 * b + i] != 0;
        EXPECT_EQ(any, b == 0 || b == 15) << b;
    }
    // block[i] = V[i] = cos((16 + i) pi/64) S[0], block[16 + i] = -V[48 + i] = cos(i pi/64) S[0].
    EXPECT_NEAR(fifo[0], std::cos(16 * kPi / 64) * (1 << 21), 2);
    EXPECT_NEAR(fifo[16], 1 << 21, 2);
    EXPECT_NEAR(fifo[32 * 15 + 16], 1 << 20, 2);
    EXPECT_NEAR(fifo[32 * 15 + 17], std::cos(kPi / 64) * (1 << 20), 2);
}

TEST(SynthesisFilter, SilenceExtremesAndLayout) {
    // Silence in, silence out.
    auto fb = zero_state();
    std::vector<int16_t> pcm(2304, 7);
    synthesis_filter(pcm.data(), fb.get(), 2, 2);
    for (int16_t v : pcm) ASSERT_EQ(v, 0);

    // Extreme input saturates without wrapping.
    for (int32_t big : {INT32_MAX, INT32_MIN}) {
        std::vector<int32_t> fifo(512, 0), in(576, big);
        std::vector<int16_t> out(576);
        for (int g = 0; g < 3; ++g) synthesis_filter_sub(in.data(), out.data(), fifo.data(), 0);
        EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](int16_t v) { return v == 32767 || v == -32768; }));
    }

    // synthesis_filter = inversion of odd subbands in odd slots of
    // time_subbands, then synthesis_filter_sub into PCM at 1152c + 576g;
    // other samples untouched.
    std::mt19937 rng(9);
    std::uniform_int_distribution<int32_t> d(-(1 << 22), 1 << 22);
    for (int granules : {1, 2}) {
        auto st = zero_state();
        std::vector<int32_t> fifo[2] = {std::vector<int32_t>(512, 0), std::vector<int32_t>(512, 0)};
        int pos[2] = {0, 0};
        for (int frame = 0; frame < 2; ++frame) {
            std::vector<int32_t> orig[2][2];
            for (int c = 0; c < 2; ++c)
                for (int g = 0; g < 2; ++g) {
                    orig[c][g].resize(576);
                    for (auto &v : orig[c][g]) v = d(rng);
                    std::memcpy(&st->inv.time_subbands[c][g][0][0], orig[c][g].data(), 576 * 4);
                }
            std::vector<int16_t> out(2304, 12345);
            synthesis_filter(out.data(), st.get(), 2, granules);
            for (int c = 0; c < 2; ++c) {
                for (int g = 0; g < 2; ++g) {
                    if (g >= granules) {
                        for (int i = 0; i < 576; ++i) ASSERT_EQ(out[1152 * c + 576 * g + i], 12345);
                        continue;
                    }
                    std::vector<int32_t> inv = orig[c][g];
                    for (int s = 1; s < 18; s += 2)
                        for (int m = 1; m < 32; m += 2) inv[32 * s + m] = -inv[32 * s + m];
                    EXPECT_EQ(std::memcmp(&st->inv.time_subbands[c][g][0][0], inv.data(), 576 * 4), 0);
                    std::vector<int16_t> want(576);
                    pos[c] = synthesis_filter_sub(inv.data(), want.data(), fifo[c].data(), pos[c]);
                    for (int i = 0; i < 576; ++i) ASSERT_EQ(out[1152 * c + 576 * g + i], want[i]) << c << g << i;
                }
                EXPECT_EQ(st->inv.synthesis_pos[c], pos[c]);
            }
        }
    }
}

// The two filterbanks alone: analysis output, scaled by 16 as the inverse
// MDCT delivers it, through the synthesis reproduces 4 times the input,
// delayed by 481 samples. The bank is not perfectly reconstructing: even
// evaluated exactly, its gain at these frequencies is 1.00009, about 1.9
// units at this level, so the bound leaves room for that and little else.
TEST(Filterbanks, AnalysisThenSynthesisReconstructs) {
    for (double freq : {0.0123, 0.05}) {
        auto fb = zero_state();
        const int granules = 30;
        std::vector<int16_t> input(576 * granules), output(576 * granules);
        for (int n = 0; n < (int)input.size(); ++n) input[n] = (int16_t)std::lround(3000 * std::sin(2 * kPi * freq * n));
        for (int g = 0; g < granules; ++g) {
            std::vector<int16_t> pcm(2304, 0);
            std::copy(&input[576 * g], &input[576 * g] + 576, pcm.begin());
            analysis_filter(pcm.data(), fb.get(), 1, 1);
            const int r = (fb->ring_index[0] + 3) & 3;
            for (int i = 0; i < 576; ++i)
                (&fb->inv.time_subbands[0][0][0][0])[i] = 16 * (&fb->subband_ring[0][r][0][0])[i];
            std::vector<int16_t> out(2304, 0);
            synthesis_filter(out.data(), fb.get(), 1, 1);
            std::copy(out.begin(), out.begin() + 576, &output[576 * g]);
        }
        double worst = 0;
        for (int n = 1000; n < (int)input.size(); ++n)
            worst = std::max(worst, std::fabs(output[n] - 4.0 * input[n - 481]));
        EXPECT_LT(worst, 2.6) << freq;
        RecordProperty("worst_error_" + std::to_string(freq), std::to_string(worst));
    }
}
