// ReplayGain 2.0: the EBU R128 integrated loudness of what is encoded, as
// the gain to -18 LUFS (the peak is the decoded stream's: StreamWatch).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loudness.h"

namespace mp3enc {

class Loudness {
public:
    Loudness(int channels, int rate);
    ~Loudness();
    Loudness(const Loudness &) = delete;
    Loudness &operator=(const Loudness &) = delete;

    // Samples [from, to) of each channel of an encoder block (channel c
    // from 1152 * c).
    void add(const int16_t *planar, int from, int to);

    double gain_db() const;  // -18 LUFS less the loudness; 0 for silence

    // Over several tracks: one loudness of all their audio, the largest peak.
    static double album_gain_db(const std::vector<const Loudness *> &tracks);

private:
    KLoudness k_;
    int channels_;
};

// The TXXX values: "-6.52 dB" and "0.988525".
std::string format_gain(double db);
std::string format_peak(double peak);

}  // namespace mp3enc
