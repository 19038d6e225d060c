// What is done to the samples before they are encoded: --scale, --gain and
// --scale-l/-r, and the --highpass filter. Samples pushed beyond 16-bit full
// scale are clipped and counted.
#pragma once

#include <cstdint>

namespace mp3enc {

class Conditioner {
public:
    Conditioner(int channels, int rate, double scale_l, double scale_r, int highpass_hz);

    bool active() const { return active_; }
    // Samples [0, n) of each channel of an encoder block (channel c from
    // 1152 * c), in place.
    void process(int16_t *planar, int n);
    int64_t clipped() const { return clipped_; }

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1[2] = {}, z2[2] = {};
        double run(int ch, double x);
    };

    int channels_;
    double scale_[2];
    bool active_, highpass_;
    Biquad hp_[2];  // two sections: a fourth-order Butterworth high-pass
    int64_t clipped_ = 0;
};

}  // namespace mp3enc
