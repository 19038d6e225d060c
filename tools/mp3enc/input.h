// Audio input: WAV with integer or float samples read by our own streaming
// reader (any length, any chunk order in a file), raw PCM, and the other
// formats of libsndfile through its virtual I/O. Files, pipes, FIFOs and
// devices are all read in bounded memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "pcm.h"

namespace mp3enc {

// The sample rates an input may have (others are refused before anything
// is sized from them).
constexpr int kMinInputRate = 1000, kMaxInputRate = 768000;
constexpr int kMaxInputChannels = 256;

// Raw PCM: the layout the user gives, as there is no header.
struct RawFormat {
    PcmFormat pcm;
    int rate = 44100;
};

// One open input. Throws ToolError(kExitInput) on any fault.
class Input {
public:
    Input();
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Before open: the WAV data runs to the end whatever its header says.
    void set_ignore_length(bool on) { ignore_length_ = on; }
    // Before open: where a line for the user goes (a file cut short).
    void set_warning_sink(std::function<void(const std::string &)> f) { warn_ = std::move(f); }

    // path "-" reads standard input.
    void open(const std::string &path);
    // A descriptor the caller keeps open.
    void open_fd(int fd);
    void open_raw(const std::string &path, const RawFormat &raw);
    void open_memory(std::vector<uint8_t> bytes);

    int channels() const { return channels_; }
    int rate() const { return rate_; }
    int64_t frames() const { return frames_; }  // -1 if the input does not say
    const std::string &description() const { return description_; }
    // Remarks for -v (sizes not taken as written, ...).
    const std::vector<std::string> &notes() const { return notes_; }

    // Up to n frames of interleaved samples (1.0 = full scale); 0 at the end.
    size_t read(float *dst, size_t n);
    // The same as 16-bit samples; exact (the float path gives the same
    // values) when exact_16bit() holds.
    size_t read(int16_t *dst, size_t n);
    // The input holds integer samples of at most 16 bits.
    bool exact_16bit() const { return exact16_; }
    // A name the input's bytes can be opened by again (for its tags): the
    // path of a file, the spool file of a stream; "" when there is none.
    std::string reopen_path() const { return bytes_.reopen_path(); }
    // A stream ended before the length its header gave (frames() was not
    // reached, and is not to be).
    bool ended_short() const { return ended_short_; }

    struct Source;  // bytes behind libsndfile's virtual I/O

private:
    void open_bytes();
    void open_wav();
    void open_spooled(bool caf);
    void open_caf();
    void refuse_unknown_stream();
    void check_rifx();
    void open_pcm(const PcmFormat &f, int rate, int64_t bytes, const char *what);
    void open_sndfile(std::vector<uint8_t> header, int64_t base, int64_t length);
    void check_shape();
    void warn_missing(int64_t missing_frames, int64_t have_frames = -1);
    void warn(const std::string &line) {
        if (warn_) warn_(line);
    }
    size_t read_pcm(void *dst, size_t n, bool as_float);
    size_t read_checked(int64_t got);  // error checks of a libsndfile read

    ByteStream bytes_;
    std::unique_ptr<Source> src_;
    void *sf_ = nullptr;  // SNDFILE*
    bool own_pcm_ = false, raw_ = false;
    PcmFormat pcm_;
    int64_t pcm_left_ = -1;  // data bytes still to read, -1 = to the end
    std::vector<uint8_t> buf_;
    int format_ = 0;  // libsndfile's format of the input, when it reads it
    int channels_ = 0;
    int rate_ = 0;
    int64_t frames_ = -1;
    int64_t read_ = 0;
    bool exact16_ = false;
    bool ignore_length_ = false, ended_short_ = false;
    std::function<void(const std::string &)> warn_;
    std::string description_;
    std::vector<std::string> notes_;
};

// The supported rate nearest to hz.
int nearest_supported_rate(int hz);
bool supported_rate(int hz);

}  // namespace mp3enc
