// Input samples as the encoder wants them: downmixed, resampled and
// converted to 16-bit planar blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace mp3enc {

class Input;
class Resampler;

// Input samples as the encoder wants them: 1 or 2 channels at one of its
// rates, 16-bit, one frame at a time in the planar layout (channel c from
// sample 1152 * c).
class PcmSource {
public:
    // lead_in: frames of silence delivered before the input.
    PcmSource(Input *in, int out_channels, int out_rate, int lead_in);
    ~PcmSource();

    // Frames per channel the source delivers in all, lead-in included (exact
    // when the input length is known; -1 otherwise).
    int64_t total() const { return total_; }
    int64_t delivered() const { return delivered_; }

    // Fills spf samples per channel of pcm (2304 samples, zeroed past the
    // input). Returns how many came from the input (0 at the end).
    int next_block(int16_t *pcm, int spf);

private:
    bool refill(size_t want);

    Input *in_;
    int in_channels_, out_channels_, in_rate_, out_rate_;
    int64_t total_ = -1;
    int64_t delivered_ = 0;
    bool input_done_ = false;
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> raw_, mixed_, fifo_;  // fifo_: interleaved out_channels_
    size_t fifo_pos_ = 0;
    // 16-bit input at the output rate and channel count is read straight
    // into the blocks: the leading zero frames still to deliver, and the
    // interleaved read buffer.
    bool direct_ = false;
    int64_t lead_pending_ = 0;
    std::vector<int16_t> raw16_;
    int next_block_direct(int16_t *pcm, int spf);
};

}  // namespace mp3enc
