// The seek table: the start of every frame while they fit, then of every
// second, fourth ... frame, so that a stream of any length fits in a fixed
// table. Between two kept starts a frame's start is interpolated; streams of
// up to kSeekSlots frames get exact offsets.
#include "stream/stream.h"

namespace mp3stream {

void seek_reset(SeekTable *t) {
    t->used = 0;
    t->step = 1;
}

void seek_add(SeekTable *t, uint64_t index, uint32_t offset) {
    if (index % t->step != 0) return;
    if (t->used == kSeekSlots) {
        // Keep every second start: the table then holds frames 0, 2 step ...
        for (uint32_t k = 0; k < kSeekSlots / 2; ++k) t->start[k] = t->start[2 * k];
        t->used = kSeekSlots / 2;
        t->step *= 2;
        if (index % t->step != 0) return;
    }
    t->start[t->used++] = offset;
}

namespace {

// Audio byte offset of frame `f` of `frames` (frame `frames` ends the audio).
uint64_t start_of(const SeekTable &t, uint64_t f, uint64_t frames, uint32_t audio_bytes) {
    const uint64_t k = f / t.step, r = f % t.step;
    const uint64_t a = k < t.used ? t.start[k] : audio_bytes;
    if (r == 0) return a;
    const uint64_t next = (k + 1) * t.step;
    const uint64_t b = k + 1 < t.used ? t.start[k + 1] : audio_bytes;
    const uint64_t span = (k + 1 < t.used ? next : frames) - k * t.step;
    return a + (b - a) * r / span;
}

}  // namespace

void seek_toc(const SeekTable &t, uint64_t frames, uint32_t audio_bytes, uint32_t info_size, uint8_t toc[100]) {
    const uint64_t total = static_cast<uint64_t>(audio_bytes) + info_size;
    for (int i = 0; i < 100; ++i) {
        const uint64_t f = frames * static_cast<uint64_t>(i) / 100;
        const uint64_t offset = info_size + start_of(t, f, frames, audio_bytes);
        const uint64_t v = total ? offset * 256 / total : 0;
        toc[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

}  // namespace mp3stream
