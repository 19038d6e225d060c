// Audio input: any libsndfile format from a file, a pipe or memory, checked
// for the faults of damaged WAV files before libsndfile sees them, then
// downmixed, resampled and converted to the encoder's 16-bit planar blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mp3enc {

class Resampler;

// One open input file. Throws ToolError(kExitInput) on any fault.
class Input {
public:
    Input();
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // path "-" reads standard input (to its end, before encoding starts).
    void open(const std::string &path);
    void open_memory(std::vector<uint8_t> bytes);

    int channels() const { return channels_; }
    int rate() const { return rate_; }
    int64_t frames() const { return frames_; }  // -1 if the format does not say
    const std::string &description() const { return description_; }

    // Up to n frames of interleaved samples (1.0 = full scale); 0 at the end.
    size_t read(float *dst, size_t n);
    // The same as 16-bit samples; exact (the float path gives the same
    // values) when exact_16bit() holds.
    size_t read(int16_t *dst, size_t n);
    // The file holds integer samples of at most 16 bits.
    bool exact_16bit() const { return exact16_; }

    struct Source;  // bytes behind libsndfile's virtual I/O

private:
    void open_source();
    size_t read_checked(int64_t got);  // error checks of a read of got frames

    std::unique_ptr<Source> src_;
    void *sf_ = nullptr;  // SNDFILE*
    int channels_ = 0;
    int rate_ = 0;
    int64_t frames_ = -1;
    int64_t read_ = 0;
    bool exact16_ = false;
    std::string description_;
};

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

// The supported rate nearest to hz.
int nearest_supported_rate(int hz);
bool supported_rate(int hz);

}  // namespace mp3enc
