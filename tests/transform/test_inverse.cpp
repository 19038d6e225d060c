// Inverse MDCT kernels with overlap-add against a double-precision
// evaluation: the windowed inverse transform of a granule's first half plus
// the windowed second half of the granule before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "transform/filterbank.h"
#include "transform/transform.h"

namespace {

// Reference and kernels work side by side: ref_windowed evaluates the cosine sums directly as 36
// windowed slots per subband, while run picks the fixed-point kernel for a block type. The overlap
// buffer carries state between kernel calls, so granules must be run in time order with the same
// buffer, starting from zeros. Spectra are stored by subband, whereas kernel output and overlap
// are stored by time row, 32 subbands to a row. Later tests probe zero input, single carry values
// and the drivers' return codes.
constexpr double kPi = 3.14159265358979323846;

// Type 1 rises as a long sine, holds 1 over slots 18 to 23, falls as a short sine over 24 to 29,
// then stays 0. The final return handles type 3, its mirror image. Type 2 never comes here.
double long_window(int type, int n) {
    const double sl = std::sin(kPi / 36 * (n + 0.5));
    if (type == 0) return sl;
    if (type == 1) return n < 18 ? sl : n < 24 ? 1 : n < 30 ? std::sin(kPi / 12 * (n - 18 + 0.5)) : 0;
    return n < 6 ? 0 : n < 12 ? std::sin(kPi / 12 * (n - 6 + 0.5)) : n < 18 ? 1 : sl;
}

// The windowed inverse transform of one granule, 36 time slots per subband:
// r[36 * sb + n]. X is the long spectrum or the window-ordered short one.
std::vector<double> ref_windowed(int type, const std::vector<int32_t> &X) {
    std::vector<double> r(36 * 32, 0.0);
    for (int sb = 0; sb < 32; ++sb) {
        if (type != 2) {
            for (int n = 0; n < 36; ++n) {
                double y = 0;
                for (int k = 0; k < 18; ++k) y += X[18 * sb + k] * std::cos(kPi / 72 * (2 * n + 19) * (2 * k + 1));
                r[36 * sb + n] = long_window(type, n) * y;
            }
            continue;
        }
        for (int w = 0; w < 3; ++w)
            for (int n = 0; n < 12; ++n) {
                double y = 0;
                for (int k = 0; k < 6; ++k)
                    y += X[192 * w + 6 * sb + k] * std::cos(kPi / 24 * (2 * n + 7) * (2 * k + 1));
                // Window w starts at slot 6 + 6 * w, so the three cover 6..17, 12..23 and 18..29.
                // They overlap, hence the accumulation; slots 0..5 and 30..35 keep their initial
                // zero.
                r[36 * sb + 6 + 6 * w + n] += std::sin(kPi / 12 * (n + 0.5)) * y;
            }
    }
    return r;
}

// X is taken by value, so the kernel works on a copy and the caller's spectrum stays intact for
// the reference.
void run(int type, int32_t *overlap, int32_t *ts, std::vector<int32_t> X) {
    switch (type) {
    case 0: imdct36_fix_LL(overlap, ts, X.data()); break;
    case 1: imdct36_fix_LS(overlap, ts, X.data(), 0); break;
    case 2: imdct12_fix(overlap, ts, X.data()); break;
    case 3: imdct36_fix_LS(overlap, ts, X.data(), 1); break;
    }
}

std::vector<int32_t> random_spectrum(std::mt19937 &rng, int32_t mag) {
    std::uniform_int_distribution<int32_t> d(-mag, mag);
    std::vector<int32_t> v(576);
    for (auto &x : v) x = d(rng);
    return v;
}

// Every pair of consecutive block types the block-type decision produces.
TEST(InverseMdct, OverlapAddMatchesFormulaForEveryTransition) {
    // Types 0 and 3 end in a long slope, so 0 or 1 follows; types 1 and 2 end in a short one, so 2
    // or 3 follows.
    const int pairs[8][2] = {{0, 0}, {0, 1}, {3, 0}, {3, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}};
    std::mt19937 rng(21);
    double worst_ratio = 0;
    for (const auto &p : pairs)
        for (int trial = 0; trial < 10; ++trial) {
            std::vector<int32_t> overlap(576, 0), ts(576, 0);
            const auto XA = random_spectrum(rng, 1 << 18), XB = random_spectrum(rng, 1 << 18);
            const auto rA = ref_windowed(p[0], XA), rB = ref_windowed(p[1], XB);
            run(p[0], overlap.data(), ts.data(), XA);
            for (int step = 0; step < 2; ++step) {
                if (step == 1) run(p[1], overlap.data(), ts.data(), XB);
                std::vector<double> want(576);
                double peak = 0;
                for (int sb = 0; sb < 32; ++sb)
                    for (int t = 0; t < 18; ++t) {
                        // Step 0 starts from an empty overlap, so only A's first half appears.
                        // Step 1 adds A's slots 18..35 to B's slots 0..17.
                        const double v = step == 0 ? rA[36 * sb + t] : rB[36 * sb + t] + rA[36 * sb + 18 + t];
                        // Kernel output is 32 times the plain formula, and the index switches from
                        // subband order to time-row order.
                        want[32 * t + sb] = 32 * v;
                        peak = std::max(peak, std::fabs(32 * v));
                    }
                double worst = 0;
                for (int i = 0; i < 576; ++i) worst = std::max(worst, std::fabs(ts[i] - want[i]));
                EXPECT_LE(worst, peak / 32768) << p[0] << " -> " << p[1] << " step " << step;
                worst_ratio = std::max(worst_ratio, worst / peak);
            }
        }
    // Scaled so that 1 is the limit asserted above.
    RecordProperty("worst_error_over_peak_2e15", std::to_string(worst_ratio * 32768));
}

TEST(InverseMdct, ZeroInGivesZeroOut) {
    for (int type = 0; type < 4; ++type) {
        // Output starts at 1, so a kernel that left it unwritten would fail.
        std::vector<int32_t> overlap(576, 0), ts(576, 1);
        run(type, overlap.data(), ts.data(), std::vector<int32_t>(576, 0));
        for (int i = 0; i < 576; ++i) ASSERT_TRUE(ts[i] == 0 && overlap[i] == 0) << type << " " << i;
    }
}

TEST(InverseMdct, FinishedOverlapRowsPassUnchanged) {
    for (int type : {2, 3}) {
        std::vector<int32_t> overlap(576, 0), ts(576, 0);
        // Row 3 lies in slots 0..5, where the windows of types 2 and 3 are zero, so the carry
        // alone determines the output.
        overlap[32 * 3 + 7] = 123457;
        run(type, overlap.data(), ts.data(), std::vector<int32_t>(576, 0));
        EXPECT_EQ(ts[32 * 3 + 7], 123457) << type;
    }
}

TEST(InverseMdct, LongCarryIsHalfWindowed) {
    std::vector<int32_t> overlap(576, 0), ts(576, 0);
    // One carry value feeds two mirrored slots: 2^20 * 0.5 * cos(pi/72) is about 523789 in row 0,
    // and 2^20 * 0.5 * sin(pi/72) about 22869 in row 17.
    overlap[0] = 1 << 20;
    run(0, overlap.data(), ts.data(), std::vector<int32_t>(576, 0));
    // 2^-15 of the largest output.
    EXPECT_NEAR(ts[0], 523789, 16);
    EXPECT_NEAR(ts[32 * 17], 22869, 16);
    for (int i = 0; i < 576; ++i) {
        if (i != 0 && i != 32 * 17) {
            ASSERT_EQ(ts[i], 0) << i;
        }
        ASSERT_EQ(overlap[i], 0);
    }
}

// Which overlap rows each short window reaches.
TEST(InverseMdct, ShortWindowsReachTheirOverlapRows) {
    // Window 0 ends at slot 17 and leaves no carry; window 1 ends at slot 23, which is row 5.
    // Window 2 runs past the last row checked, so 8 means all nine.
    const int last_row[3] = {-1, 5, 8};
    for (int w = 0; w < 3; ++w) {
        std::vector<int32_t> overlap(576, 0), ts(576, 0), X(576, 0);
        for (int k = 0; k < 6; ++k) X[192 * w + 6 * 4 + k] = 100000 * (k + 1);
        run(2, overlap.data(), ts.data(), X);
        for (int row = 0; row < 9; ++row)
            EXPECT_EQ(overlap[32 * row + 4] != 0, row <= last_row[w]) << "window " << w << " row " << row;
    }
}

TEST(InverseMdct, DriverSkipsUnknownTypes) {
    static SpectralArea sp;
    static FilterbankState fb;
    static InverseState inv;
    fb.inverse = &inv;
    for (int i = 0; i < 576; ++i) sp.spectrum[0][0][i] = 1000;
    // Type 5 matches no kernel: the call still returns 0, and the zero-initialised static output
    // must stay zero despite the nonzero spectrum.
    const int32_t types[2][2] = {{5, 0}, {0, 0}};
    EXPECT_EQ(inv_mdct(&sp, &fb, 1, 1, types), 0);
    const int32_t *ts = &inv.time_subbands[0][0][0][0];
    for (int i = 0; i < 576; ++i) ASSERT_EQ(ts[i], 0);
}

// The encoder's context carries no inverse state: without one attached the
// inverse path refuses and writes nothing.
TEST(InverseTransform, RefusesWithoutItsState) {
    static FrameState fs;
    static SpectralArea sp;
    static FilterbankState fb;
    fs.channels = 1;
    fs.granules = 1;
    fb.inverse = nullptr;
    EXPECT_EQ(initial_filter_bank(&fb), 0);
    int16_t pcm[2304];
    // The fill value reveals any write to pcm by the refused calls.
    std::fill(pcm, pcm + 2304, (int16_t)77);
    const int32_t types[2][2] = {{0, 0}, {0, 0}};
    EXPECT_EQ(inv_transform(pcm, &fs, &fb, &sp), -1);
    EXPECT_EQ(inv_mdct(&sp, &fb, 1, 1, types), -1);
    EXPECT_EQ(synthesis_filter(pcm, &fb, 1, 1), -1);
    for (int16_t v : pcm) ASSERT_EQ(v, 77);
}

}  // namespace
