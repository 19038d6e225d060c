#include "source.h"

#include <algorithm>
#include <cmath>

#include "input.h"
#include "resample.h"

namespace mp3enc {

PcmSource::PcmSource(Input *in, int out_channels, int out_rate, int lead_in)
    : in_(in), in_channels_(in->channels()), out_channels_(out_channels), in_rate_(in->rate()),
      out_rate_(out_rate) {
    if (in_rate_ != out_rate_) resampler_ = std::make_unique<Resampler>(in_rate_, out_rate_, out_channels_);
    // The lead-in counts in output frames and is not resampled. Adding half the input rate rounds
    // to nearest: 1000 frames from 44100 to 48000 Hz give 48022050 / 44100 = 1088. A negative
    // frame count leaves total_ at -1, which turns off cutting and padding.
    if (in->frames() >= 0)
        total_ = lead_in + (in_rate_ == out_rate_ ? in->frames()
                                                  : (in->frames() * out_rate_ + in_rate_ / 2) / in_rate_);
    direct_ = in->exact_16bit() && !resampler_ && in_channels_ == out_channels_;
    if (direct_)
        lead_pending_ = lead_in;
    else
        fifo_.assign(static_cast<size_t>(lead_in) * out_channels_, 0.0f);
}

PcmSource::~PcmSource() = default;

bool PcmSource::refill(size_t want) {
    // Compact the fifo, then pull input until want frames are buffered.
    if (fifo_pos_ > 0) {
        // Read frames must go first, since the loop below takes the fifo's whole size as unread
        // frames.
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_pos_ * out_channels_));
        fifo_pos_ = 0;
    }
    const size_t chunk = 4096;
    while (fifo_.size() / out_channels_ < want && !input_done_) {
        raw_.resize(chunk * in_channels_);
        size_t got = in_->read(raw_.data(), chunk);
        if (got == 0) {
            // Set before the flush and never cleared, so the resampler is flushed only once.
            input_done_ = true;
            if (resampler_) resampler_->process(nullptr, 0, &fifo_);
            break;
        }
        // Downmix: mean of all channels; stereo passes through.
        const float *src = raw_.data();
        // Mixing comes before resampling because the resampler was created with the output channel
        // count.
        if (out_channels_ != in_channels_) {
            mixed_.resize(got * out_channels_);
            for (size_t k = 0; k < got; ++k) {
                float sum = 0;
                for (int c = 0; c < in_channels_; ++c) sum += raw_[k * in_channels_ + c];
                mixed_[k] = sum / static_cast<float>(in_channels_);
            }
            src = mixed_.data();
        }
        if (resampler_)
            resampler_->process(src, got, &fifo_);
        else
            fifo_.insert(fifo_.end(), src, src + got * out_channels_);
    }
    return fifo_.size() / out_channels_ > 0;
}

int PcmSource::next_block_direct(int16_t *pcm, int spf) {
    // A lead-in of 1500 with spf 1152 takes the whole first block, then 348 frames of the second,
    // leaving 804 for input.
    int64_t n = std::min<int64_t>(spf, lead_pending_);  // zeros, already in pcm
    lead_pending_ -= n;
    raw16_.resize(static_cast<size_t>(spf) * out_channels_);
    while (n < spf && !input_done_) {
        size_t got = in_->read(raw16_.data(), static_cast<size_t>(spf - n));
        if (got == 0) {
            input_done_ = true;
            break;
        }
        const int16_t *src = raw16_.data();
        const int nc = out_channels_;
        if (nc == 2) {
            // One pass over the pairs, which the compiler vectorizes.
            int16_t *l = pcm + n, *r = pcm + 1152 + n;
            for (size_t k = 0; k < got; ++k) {
                l[k] = src[2 * k];
                r[k] = src[2 * k + 1];
            }
        } else {
            for (int c = 0; c < nc; ++c) std::copy(src, src + got, pcm + 1152 * c + n);
        }
        n += static_cast<int64_t>(got);
    }
    // Input beyond the announced length has already been copied into pcm, so the surplus is zeroed
    // as well as left out of the count.
    if (total_ >= 0 && delivered_ + n > total_) {
        n = total_ - delivered_;
        for (int c = 0; c < out_channels_; ++c) std::fill(pcm + 1152 * c + n, pcm + 1152 * c + spf, int16_t{0});
    }
    delivered_ += n;
    return static_cast<int>(n);
}

int PcmSource::next_block(int16_t *pcm, int spf) {
    std::fill(pcm, pcm + 2304, int16_t{0});
    if (direct_) return next_block_direct(pcm, spf);
    size_t avail = fifo_.size() / out_channels_ - fifo_pos_;
    if (avail < static_cast<size_t>(spf)) {
        refill(static_cast<size_t>(spf));
        avail = fifo_.size() / out_channels_ - fifo_pos_;
    }
    int64_t n = std::min<int64_t>(spf, static_cast<int64_t>(avail));
    // A resampler's output length is not exactly the ratio: cut or pad to
    // the length announced up front.
    if (total_ >= 0 && delivered_ + n > total_) n = total_ - delivered_;
    if (total_ >= 0 && input_done_ && n < spf && delivered_ + n < total_ && !in_->ended_short())
        n = std::min<int64_t>(spf, total_ - delivered_);
    for (int64_t k = 0; k < n; ++k)
        for (int c = 0; c < out_channels_; ++c) {
            size_t idx = (fifo_pos_ + static_cast<size_t>(k)) * out_channels_ + c;
            float x = idx < fifo_.size() ? fifo_[idx] * 32768.0f : 0.0f;
            long v = std::lround(x);
            if (v > 32767) v = 32767;
            if (v < -32768) v = -32768;
            pcm[1152 * c + k] = static_cast<int16_t>(v);
        }
    fifo_pos_ = std::min(fifo_.size() / out_channels_, fifo_pos_ + static_cast<size_t>(n));
    delivered_ += n;
    return static_cast<int>(n);
}

}  // namespace mp3enc
