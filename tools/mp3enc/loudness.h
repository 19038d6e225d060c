// Integrated loudness (ITU-R BS.1770 K-weighting, EBU R128 gating) in
// constant memory: two biquads per channel, the energy of 100 ms steps, and
// a histogram of the 400 ms block energies fine enough (0.01 LU bins that
// hold exact energy sums) that the gated mean is that of the blocks
// themselves to far below 0.01 dB, however long the input.
#pragma once

#include <cstdint>
#include <vector>

namespace mp3enc {

class KLoudness {
public:
    KLoudness(int channels, int rate);  // 1 or 2 channels (front left and right: weight 1)

    // n sample frames; channel c at planes[c][0 .. n).
    void add(const int16_t *const *planes, int n);

    // Integrated loudness in LUFS; -HUGE_VAL when no block passes the gates.
    double integrated() const;
    // The same over several measurements taken together (an album).
    static double integrated(const std::vector<const KLoudness *> &parts);

    // Tests: the portable filter loop in place of the vector one.
    static void force_generic(bool on);

    struct Bin {
        uint64_t blocks = 0;
        double energy = 0;  // sum of the blocks' mean squares
    };

private:
    struct State {
        double s1 = 0, s2 = 0;  // shelf, transposed direct form II
        double t1 = 0, t2 = 0;  // high-pass, the same
    };

    void run(const int16_t *const *planes, int from, int n);
    void end_step();

    int channels_;
    int step_len_;      // samples in 100 ms, rounded to the nearest
    int in_step_ = 0;   // samples of the current step so far
    double acc_ = 0;    // K-weighted energy of the current step, all channels
    double step_[4]{};  // energies of the last four steps, a ring
    long steps_ = 0;    // steps completed
    double b0_, b1_, b2_, a1_, a2_;  // shelf
    double h1_, h2_;                 // high-pass denominator; its numerator is 1, -2, 1
    State st_[2];
    std::vector<Bin> hist_;
};

}  // namespace mp3enc
