// Sample-rate conversion through libsoxr, streaming, interleaved float.
#pragma once

#include <cstddef>
#include <vector>

namespace mp3enc {

class Resampler {
public:
    Resampler(int in_rate, int out_rate, int channels);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // Converts frames interleaved frames and appends the output to out;
    // in = nullptr flushes the converter's tail.
    void process(const float *in, size_t frames, std::vector<float> *out);

private:
    void *soxr_;
    int channels_;
    double ratio_;
};

}  // namespace mp3enc
