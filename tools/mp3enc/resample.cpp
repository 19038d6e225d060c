/*
 * Wraps one soxr converter that the constructor creates, process() feeds and the destructor
 * deletes. Input may come in pieces of any size, because the converter keeps its state between
 * calls; a last call with a null pointer fetches the samples it still holds.
 */
#include "resample.h"

#include <soxr.h>

#include "common.h"

namespace mp3enc {

Resampler::Resampler(int in_rate, int out_rate, int channels)
    : channels_(channels), ratio_(static_cast<double>(out_rate) / in_rate) {
    soxr_error_t err = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_ = soxr_create(in_rate, out_rate, static_cast<unsigned>(channels), &err, &io, &q, nullptr);
    if (!soxr_ || err) throw ToolError(kExitInput, std::string("resampler: ") + (err ? err : "cannot start"));
}

Resampler::~Resampler() { soxr_delete(static_cast<soxr_t>(soxr_)); }

void Resampler::process(const float *in, size_t frames, std::vector<float> *out) {
    auto s = static_cast<soxr_t>(soxr_);
    // Room for one pass, in frames: 4096 frames from 44100 to 48000 Hz give 4458 + 1024 = 5482. A
    // flush passes 0 frames and so gets 1024 per pass.
    size_t room = static_cast<size_t>(frames * ratio_) + 1024;
    size_t consumed = 0;
    for (;;) {
        size_t base = out->size();
        out->resize(base + room * static_cast<size_t>(channels_));
        size_t idone = 0, odone = 0;
        soxr_error_t err = soxr_process(s, in ? in + consumed * channels_ : nullptr, in ? frames - consumed : 0,
                                        &idone, out->data() + base, room, &odone);
        if (err) throw ToolError(kExitInput, std::string("resampler: ") + err);
        // Drops the unfilled part, so the next pass appends right behind the real samples.
        out->resize(base + odone * static_cast<size_t>(channels_));
        consumed += idone;
        // Flushing: until the converter has nothing more. Converting: until
        // all input is taken and the output did not fill the room given.
        if (!in && odone == 0) break;
        if (in && consumed >= frames && odone < room) break;
    }
}

}  // namespace mp3enc
