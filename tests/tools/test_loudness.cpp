// mp3enc's loudness measurement against libebur128's exact integrated
// loudness (every block kept), on the EBU's gating test cases and on noise
// at every input rate: within 0.01 dB.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "loudness.h"

namespace {

using mp3enc::KLoudness;

struct Segment {
    double seconds;
    double dbfs;     // sine amplitude, or noise peak
    bool noise;
};

// Planar int16 of the segments in turn: a 1 kHz sine (left and right alike,
// as in the EBU's cases) or white noise from an LCG.
std::vector<std::vector<int16_t>> make(int rate, int channels, const std::vector<Segment> &segs) {
    std::vector<std::vector<int16_t>> planes(channels);
    uint32_t x = 12345;
    long t = 0;
    for (const Segment &s : segs) {
        const double a = 32767.0 * std::pow(10.0, s.dbfs / 20.0);
        const long n = std::lround(s.seconds * rate);
        for (long i = 0; i < n; ++i, ++t)
            for (int c = 0; c < channels; ++c) {
                double v;
                if (s.noise) {
                    x = x * 1664525u + 1013904223u;
                    v = a * ((static_cast<double>(x >> 8) / (1 << 23)) * 2.0 - 1.0);
                } else {
                    v = a * std::sin(2 * M_PI * 1000.0 * static_cast<double>(t) / rate);
                }
                planes[c].push_back(static_cast<int16_t>(std::lround(v)));
            }
    }
    return planes;
}

double reference(int rate, const std::vector<std::vector<int16_t>> &planes) {
    const int ch = static_cast<int>(planes.size());
    ebur128_state *st = ebur128_init(ch, rate, EBUR128_MODE_I);
    std::vector<int16_t> inter(planes[0].size() * ch);
    for (size_t i = 0; i < planes[0].size(); ++i)
        for (int c = 0; c < ch; ++c) inter[i * ch + c] = planes[c][i];
    ebur128_add_frames_short(st, inter.data(), planes[0].size());
    double l = 0;
    ebur128_loudness_global(st, &l);
    ebur128_destroy(&st);
    return l;
}

// Fed in uneven pieces, as the encoder's blocks arrive.
void feed(KLoudness &k, const std::vector<std::vector<int16_t>> &planes) {
    const int n = static_cast<int>(planes[0].size());
    for (int at = 0, step = 1; at < n; at += step, step = step % 3000 * 7 + 1) {
        const int take = std::min(step, n - at);
        const int16_t *p[2] = {planes[0].data() + at, planes[planes.size() - 1].data() + at};
        k.add(p, take);
    }
}

double ours(int rate, const std::vector<std::vector<int16_t>> &planes) {
    KLoudness k(static_cast<int>(planes.size()), rate);
    feed(k, planes);
    return k.integrated();
}

TEST(Loudness, EbuGatingCases) {
    struct Case {
        std::vector<Segment> segs;
        double lufs;  // the EBU's expected value
    } cases[] = {
        {{{20, -23, false}}, -23.0},
        {{{20, -33, false}}, -33.0},
        {{{10, -36, false}, {60, -23, false}, {10, -36, false}}, -23.0},
        {{{10, -72, false}, {10, -36, false}, {60, -23, false}, {10, -36, false}, {10, -72, false}}, -23.0},
    };
    for (const int rate : {48000, 44100}) {
        for (const Case &c : cases) {
            const auto planes = make(rate, 2, c.segs);
            const double ref = reference(rate, planes);
            EXPECT_NEAR(ours(rate, planes), ref, 0.01) << rate;
            EXPECT_NEAR(ref, c.lufs, 0.1) << rate;
        }
    }
}

TEST(Loudness, NoiseAtEveryRate) {
    const std::vector<Segment> segs = {{3, -20, true}, {2, -75, true}, {4, -35, true}, {1.37, -8, true}};
    for (const int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})
        for (const int ch : {1, 2}) {
            const auto planes = make(rate, ch, segs);
            EXPECT_NEAR(ours(rate, planes), reference(rate, planes), 0.01) << rate << " Hz, " << ch << " ch";
        }
}

// The vector filter loop gives the portable one's values to the bit.
TEST(Loudness, VectorLoopIsThePortableOne) {
    const std::vector<Segment> segs = {{2, -20, true}, {1.3, -3, true}, {2, -40, false}};
    for (const int ch : {1, 2}) {
        const auto planes = make(44100, ch, segs);
        const double vec = ours(44100, planes);
        KLoudness::force_generic(true);
        const double portable = ours(44100, planes);
        KLoudness::force_generic(false);
        EXPECT_EQ(vec, portable) << ch << " ch";
    }
}

TEST(Loudness, SilenceAndShortInputHaveNoLoudness) {
    EXPECT_EQ(ours(44100, make(44100, 2, {{5, -90, true}})), -HUGE_VAL);
    EXPECT_EQ(ours(44100, make(44100, 2, {{0.35, -10, false}})), -HUGE_VAL);  // no whole 400 ms block
}

TEST(Loudness, AlbumIsTheLoudnessOfAllTracksTogether) {
    const int rate = 44100;
    const auto a = make(rate, 2, {{6, -14, true}});
    const auto b = make(rate, 2, {{4, -30, false}, {3, -24, true}});
    KLoudness ka(2, rate), kb(2, rate);
    feed(ka, a);
    feed(kb, b);
    ebur128_state *sa = ebur128_init(2, rate, EBUR128_MODE_I), *sb = ebur128_init(2, rate, EBUR128_MODE_I);
    for (auto [st, p] : {std::pair{sa, &a}, std::pair{sb, &b}}) {
        std::vector<int16_t> inter;
        for (size_t i = 0; i < (*p)[0].size(); ++i) inter.insert(inter.end(), {(*p)[0][i], (*p)[1][i]});
        ebur128_add_frames_short(st, inter.data(), (*p)[0].size());
    }
    ebur128_state *both[2] = {sa, sb};
    double ref = 0;
    ebur128_loudness_global_multiple(both, 2, &ref);
    EXPECT_NEAR(KLoudness::integrated({&ka, &kb}), ref, 0.01);
    ebur128_destroy(&sa);
    ebur128_destroy(&sb);
}

}  // namespace
