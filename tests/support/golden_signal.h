// The golden test signals, one sample at a time, in integer arithmetic so
// that they are the same on every compiler and libm. The golden test and the
// cross-target driver (tools/cross/golden.cpp) both synthesise from here;
// there are no containers, so the driver runs on a board with no heap.
#pragma once

#include <stdint.h>

namespace golden {

enum class Kind { Music, Speech, Attacks };

// Parabolic sine of a 32-bit phase, amplitude 32768.
inline int32_t psin(uint32_t phase) {
    int32_t p = (int32_t)(phase >> 16);
    int32_t half = p & 0x7FFF;
    int32_t v = (int32_t)(((int64_t)half * (32768 - half)) >> 13);
    return (p & 0x8000) ? -v : v;
}

struct Lcg {
    uint32_t s;
    int32_t next() {  // uniform in [-32768, 32767]
        s = s * 1664525u + 1013904223u;
        return (int32_t)(s >> 16) - 32768;
    }
};

// One channel of the signal `kind` at `rate`, sample i on the i-th call.
class Synth {
public:
    Synth(Kind kind, int32_t rate, int ch) : kind_(kind), rate_(rate), ch_(ch), rng_{0x1234u + 977u * (uint32_t)ch} {}

    int16_t next() {
        int64_t v = kind_ == Kind::Music ? music() : kind_ == Kind::Speech ? speech() : attacks();
        i_++;
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        return (int16_t)v;
    }

private:
    uint32_t step(uint32_t hz) const { return (uint32_t)(((uint64_t)hz << 32) / (uint32_t)rate_); }

    int64_t music() {
        static const uint32_t notes[8] = {220, 262, 330, 392, 440, 523, 659, 784};
        const uint32_t half_sec = (uint32_t)rate_ / 2, seg = i_ / half_sec, pos = i_ % half_sec;
        const int64_t env = pos < 256 ? pos * 128 : 32768 - (int64_t)pos * 24576 / half_sec;
        int64_t v = 0;
        for (int k = 0; k < 3; k++) {
            const uint32_t f = notes[(seg * 3 + k * (2 + ch_)) % 8];
            for (int h = 0; h < 4; h++) {
                ph_[k][h] += (uint32_t)(((uint64_t)f * (h + 1) << 32) / (uint32_t)rate_);
                v += (int64_t)psin(ph_[k][h]) * 2600 / ((h + 1) * (h + 1)) >> 15;
            }
        }
        return (v * env >> 15) + rng_.next() / 96;
    }

    int64_t speech() {
        const uint32_t half_sec = (uint32_t)rate_ / 2, seg = i_ / half_sec, pos = i_ % half_sec;
        const uint32_t pitch = 110 + 20 * ch_ + (psin(vib_) >> 11);
        vib_ += (uint32_t)((3ull << 32) / (uint32_t)rate_);
        ph_[0][0] += step(pitch);
        const int64_t saw = (int32_t)(ph_[0][0] >> 17) - 16384;
        ph_[1][0] += step(700 + (seg % 3) * 400);
        const int64_t formant = psin(ph_[1][0]);
        const int64_t syl =
            (pos < half_sec * 3 / 4) ? psin((uint32_t)((uint64_t)pos * (0x80000000ull / (half_sec * 3 / 4)))) : 0;
        return ((saw * 3 + (saw * formant >> 15)) * syl >> 16) / 2 + rng_.next() / 256;
    }

    int64_t attacks() {
        ph_[0][0] += step(300);
        int64_t v = psin(ph_[0][0]) / 40;
        const uint32_t period = (uint32_t)rate_ / 5;
        const uint32_t t = (i_ + (uint32_t)ch_ * 37) % period;
        if (t < (uint32_t)rate_ / 100) {
            const int64_t env = 32768 - (int64_t)t * 32768 / ((uint32_t)rate_ / 100);
            return v + ((int64_t)rng_.next() * env >> 15);
        }
        return v + rng_.next() / 512;
    }

    Kind kind_;
    int32_t rate_;
    int ch_;
    Lcg rng_;
    uint32_t ph_[4][4] = {};
    uint32_t vib_ = 0;
    uint32_t i_ = 0;
};

}  // namespace golden
