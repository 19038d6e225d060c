// Test support: generated test signals and measurements of a decode against
// its input (floating point, for tests and benchmarks only).
#pragma once

#include <cstdint>
#include <vector>

namespace mp3test {

enum Signal { kSine, kSweep, kNoise, kClicks, kSpeech, kSilence, kSquare, kSignalCount };
extern const char *const kSignalName[kSignalCount];

// One channel of a test signal. Channel 1 differs from channel 0 (another
// frequency, seed or phase), so that swapped channels show.
std::vector<int16_t> make_signal(Signal s, int rate, int n, int ch);

// Bandwidth by bit rate per channel, as a caller would choose it.
int bandwidth_for(int rate, int bit_rate, int channels);

// kbit/s of the classes the end-to-end tests cover, per version and channel
// count: a low, middle and high fixed rate, then the variable-rate mean.
std::vector<int> rates_for(int rate, int channels);

// The encoder's delay in samples per channel, decoder included.
inline int encoder_delay(int rate) { return rate >= 32000 ? 481 : 576 + 481; }

// Decoder output lags the input by the filterbanks, the MDCT overlap and
// the one frame the encoder holds back: the lag in [lo, hi] of the largest
// correlation.
int find_lag(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int lo, int hi);

// SNR in dB over the samples both cover, skipping the start-up frames.
double snr_db(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int lag, int skip);

// Decoded energy over input energy in dB, over the samples both cover.
double level_db(const std::vector<int16_t> &in, const std::vector<int16_t> &out, int lag, int skip);

}  // namespace mp3test
