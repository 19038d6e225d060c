// What the encoder wrote, read back as it is written: the frames' bit-rate
// indexes, mid/side and block types from their headers and side
// information, and the peak of the stream as libmpg123 decodes it (what a
// player's clipping guard sees, which is not the input's peak).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp3enc {

class StreamWatch {
public:
    explicit StreamWatch(bool decode);
    ~StreamWatch();
    StreamWatch(const StreamWatch &) = delete;
    StreamWatch &operator=(const StreamWatch &) = delete;

    // Audio frames as written, in order, cut anywhere.
    void add(const uint8_t *p, size_t n);
    // Decodes what is still buffered (call once at the end).
    void finish();

    int64_t frames() const { return frames_; }
    int64_t frames_at(int index) const { return by_index_[index]; }
    int least_index() const;     // 0 when no frame
    int greatest_index() const;
    double mid_side_share() const;  // of the frames
    double short_share() const;     // of the granule-channels
    double peak() const { return peak_ / 32768.0; }  // decoded, 1.0 = full scale
    int64_t clipped() const { return clipped_; }     // decoded samples at full scale
    bool decoded() const { return h_ != nullptr; }

private:
    void frame(const uint8_t *f, size_t n);
    void decode(const uint8_t *p, size_t n);

    void *h_ = nullptr;  // mpg123_handle
    std::vector<uint8_t> pending_;
    int64_t frames_ = 0, ms_frames_ = 0, granules_ = 0, short_granules_ = 0;
    int64_t by_index_[16] = {};
    int peak_ = 0;
    int64_t clipped_ = 0;
};

}  // namespace mp3enc
