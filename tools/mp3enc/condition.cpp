#include "condition.h"

#include <cmath>

namespace mp3enc {

Conditioner::Conditioner(int channels, int rate, double scale_l, double scale_r, int highpass_hz)
    : channels_(channels), scale_{scale_l, channels == 1 ? scale_l : scale_r} {
    highpass_ = highpass_hz > 0 && highpass_hz < rate / 2;
    active_ = highpass_ || scale_[0] != 1 || scale_[1] != 1;
    if (!highpass_) return;
    // Bilinear transform of the two pole pairs of a fourth-order
    // Butterworth filter (Q 0.5412 and 1.3066).
    const double pi = 3.14159265358979323846;
    const double w = std::tan(pi * highpass_hz / rate);
    const double qs[2] = {0.54119610, 1.30656296};
    for (int s = 0; s < 2; ++s) {
        const double k = w, q = qs[s];
        const double norm = 1 / (1 + k / q + k * k);
        Biquad &b = hp_[s];
        b.b0 = norm;
        b.b1 = -2 * norm;
        b.b2 = norm;
        b.a1 = 2 * (k * k - 1) * norm;
        b.a2 = (1 - k / q + k * k) * norm;
    }
}

double Conditioner::Biquad::run(int ch, double x) {
    // Transposed direct form II.
    const double y = b0 * x + z1[ch];
    z1[ch] = b1 * x - a1 * y + z2[ch];
    z2[ch] = b2 * x - a2 * y;
    return y;
}

void Conditioner::process(int16_t *planar, int n) {
    if (!active_) return;
    for (int c = 0; c < channels_; ++c) {
        int16_t *p = planar + 1152 * c;
        for (int k = 0; k < n; ++k) {
            double x = p[k] * scale_[c];
            if (highpass_) x = hp_[1].run(c, hp_[0].run(c, x));
            long v = std::lround(x);
            if (v > 32767 || v < -32768) {
                ++clipped_;
                v = v > 0 ? 32767 : -32768;
            }
            p[k] = static_cast<int16_t>(v);
        }
    }
}

}  // namespace mp3enc
