// Quality VBR's demand stages: the threshold in quiet caps a band's demand
// by its level above hearing, and a level's margin lowers every band's.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "psy/psy.h"

namespace {

// 22 bands of 26 lines (572 of the 576) at 44.1 kHz: band b spans about
// 1 kHz from b * 995 Hz, each half about 500 Hz.
struct Layout {
    std::vector<int16_t> width = std::vector<int16_t>(22, 26);
    std::vector<int16_t> weight = std::vector<int16_t>(22, 16);
    GranuleLayout lay{width.data(), nullptr, weight.data(), 22};
};

constexpr int32_t kUnit = 1 << 18;  // log2_q18: a factor 2 of energy, 3.01 dB

// Demand left to band b when both its halves hold `db` dB SPL (0 dB SPL at
// energy 1, so quiet = 0) and the masking model gave it `demand`.
int32_t demand_at(int b, double db, int32_t demand) {
    Layout l;
    std::vector<int32_t> E(44, 0), T(22, 0);
    E[2 * b] = E[2 * b + 1] = static_cast<int32_t>(std::lround(std::pow(10.0, db / 10.0)));
    T[b] = demand;
    hearing_floor(&l.lay, E.data(), 44100, 0, T.data());
    return T[b];
}

TEST(HearingFloor, CapsDemandByLevelAboveThreshold) {
    // 16 kHz (band 16) needs 20 dB at least: 10 dB there is not heard,
    // while at 3 kHz (band 3, threshold near -5 dB) 10 dB stands about
    // 15 dB (5 units) above it in each half, so a demand of 4 units per
    // half (8 in all) stands, and one of 20 is cut to about 10.
    EXPECT_EQ(demand_at(16, 10.0, 8 * kUnit), 0);
    EXPECT_EQ(demand_at(3, 10.0, 8 * kUnit), 8 * kUnit);
    const int32_t cut = demand_at(3, 10.0, 20 * kUnit);
    EXPECT_GT(cut, 9 * kUnit);
    EXPECT_LT(cut, 13 * kUnit);
    // Loud content keeps what the masking model gave it anywhere.
    EXPECT_EQ(demand_at(16, 80.0, 12 * kUnit), 12 * kUnit);
    // Silence has no demand.
    EXPECT_EQ(demand_at(5, -1000.0, 6 * kUnit), 0);
}

}  // namespace

namespace {

// A level's margin raises each half band's threshold alike: a band loses
// twice the margin times its weight, at most three quarters of its demand.
TEST(LevelMargin, RaisesEveryThresholdAlike) {
    Layout l;
    l.weight[1] = 8;  // weight 0.5
    std::vector<int32_t> T(22, 0);
    T[0] = 10 * kUnit;  // loses 2 * 1.5 units
    T[1] = 10 * kUnit;  // loses 2 * 1.5 * 0.5 units
    T[2] = 2 * kUnit;   // would fall below 0; keeps a quarter
    T[3] = 0;           // masked bands stay without demand
    level_margin(&l.lay, 3 * kUnit / 2, T.data());
    EXPECT_EQ(T[0], 7 * kUnit);
    EXPECT_EQ(T[1], 17 * kUnit / 2);
    EXPECT_EQ(T[2], kUnit / 2);
    EXPECT_EQ(T[3], 0);
}

}  // namespace
