// The seek table: the start of every frame while they fit, then of every
// second, fourth ... frame, so that a stream of any length fits in a fixed
// table. Between two kept starts a frame's start is interpolated; streams of
// up to kSeekSlots frames get exact offsets.
#include "stream/stream.h"

namespace mp3stream {

void seek_reset(SeekTable *t, uint64_t declared) {
    t->used = 0;
    t->step = 1;
    t->declared = declared;
}

namespace {

// The frame entry i of the Info frame's table points at.
uint64_t toc_frame(uint64_t frames, int i) { return frames * static_cast<uint64_t>(i) / 100; }

}  // namespace

void seek_add(SeekTable *t, uint64_t index, uint32_t offset) {
    if (t->declared != 0) {
        while (t->used < kDeclaredSlots && toc_frame(t->declared, static_cast<int>(t->used)) == index)
            t->start[t->used++] = offset;
        return;
    }
    if (index % t->step != 0) return;
    if (t->used == t->cap) {
        // Keep every second start: the table then holds frames 0, 2 step ...
        for (uint32_t k = 0; k < t->cap / 2; ++k) t->start[k] = t->start[2 * k];
        t->used = t->cap / 2;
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
    // A stream longer or shorter than declared is sought by proportion.
    const bool declared = t.declared != 0;
    const bool exact = declared && t.declared == frames && t.used == kDeclaredSlots;
    for (int i = 0; i < 100; ++i) {
        const uint64_t f = toc_frame(frames, i);
        const uint64_t at = exact      ? t.start[i]
                            : declared ? static_cast<uint64_t>(audio_bytes) * static_cast<uint64_t>(i) / 100
                                       : start_of(t, f, frames, audio_bytes);
        const uint64_t offset = info_size + at;
        const uint64_t v = total ? offset * 256 / total : 0;
        toc[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

}  // namespace mp3stream
