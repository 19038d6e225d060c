// The stream calls: input of any length collected into frames for the frame
// encoder, the frames it delivers counted for the Info frame, and the end of
// the stream padded until the last input sample is decoded.
#include <cstdlib>
#include <stdlib.h>
#include <cstring>

#include "state/export.h"
#include "stream/pipeline.h"
#include "stream/stream.h"

using namespace mp3stream;

namespace {

enum State { kOpen = 0, kFinished = 1, kFailed = 2 };

// The caller's output buffer; encode and finish check its size up front.
struct Sink {
    uint8_t *out;
    size_t n;
};

uint64_t min_u64(uint64_t a, uint64_t b) { return a < b ? a : b; }

// Frames of bytes, saturated at SIZE_MAX.
size_t bytes_of_frames(uint64_t frames, int32_t max_frame) {
    const uint64_t per = static_cast<uint64_t>(max_frame);
    if (frames > SIZE_MAX / per) return SIZE_MAX;
    return static_cast<size_t>(frames * per);
}

// Splits what the frame encoder delivered into frames: their starts go to
// the seek table, their bytes to the CRC and the caller.
int deliver(mp3_stream *s, Sink *sink) {
    uint32_t at = 0;
    while (at < s->frame_len) {
        const int32_t len = frame_length(s->frame_out + at, s->frame_len - at);
        if (len <= 0 || at + static_cast<uint32_t>(len) > s->frame_len) return MP3_STREAM_ERR_ENCODER;
        const uint64_t start = s->audio_bytes + at;
        seek_add(&s->seek, s->delivered++, start > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(start));
        at += static_cast<uint32_t>(len);
    }
    s->music_crc = crc16(s->music_crc, s->frame_out, s->frame_len);
    std::memcpy(sink->out + sink->n, s->frame_out, s->frame_len);
    sink->n += s->frame_len;
    s->audio_bytes += s->frame_len;
    s->frame_len = 0;
    return MP3_STREAM_OK;
}

int fail(mp3_stream *s) {
    s->state = kFailed;
    return MP3_STREAM_ERR_ENCODER;
}

// Codes the collected block (zeros past `fill`) and starts the next one.
int feed(mp3_stream *s, Sink *sink) {
    s->frame_len = 0;
    if (s->pipe != nullptr) {
        // The blocks handed over are analysed while older ones are coded:
        // a frame comes out kPipelineSlots - 1 feeds later.
        pipeline_submit(s->pipe, s->block);
        if (pipeline_pending(s->pipe) == kPipelineSlots) pipeline_code(s->pipe, s->enc);
    } else if (MP3_ENC_EncoderProcess(s->block, static_cast<int16_t>(s->p.spf), s->enc) != 0) {
        return fail(s);
    }
    ++s->fed;
    if (s->spare != nullptr) std::memcpy(s->prev, s->block, sizeof s->prev);
    std::memset(s->block, 0, sizeof s->block);
    s->fill = 0;
    return deliver(s, sink) == MP3_STREAM_OK ? MP3_STREAM_OK : fail(s);
}

// Adds n silent samples per channel to the input.
int add_silence(mp3_stream *s, uint64_t n, Sink *sink) {
    while (n > 0) {
        const int32_t take = static_cast<int32_t>(min_u64(n, static_cast<uint64_t>(s->p.spf - s->fill)));
        s->fill += take;  // the block is zero past fill
        n -= static_cast<uint64_t>(take);
        if (s->fill == s->p.spf) {
            const int err = feed(s, sink);
            if (err != MP3_STREAM_OK) return err;
        }
    }
    return MP3_STREAM_OK;
}

void copy_in(mp3_stream *s, const int16_t *pcm, int32_t n) {
    int16_t *l = s->block + s->fill, *r = s->block + 1152 + s->fill;
    if (s->p.in_channels == 1) {
        std::memcpy(l, pcm, static_cast<size_t>(n) * sizeof *pcm);
    } else if (s->p.channels == 1) {
        // The mean, halves rounded away from zero: within int16_t.
        for (int32_t k = 0; k < n; ++k) {
            const int32_t sum = pcm[2 * k] + pcm[2 * k + 1];
            l[k] = static_cast<int16_t>(sum / 2 + sum % 2);
        }
    } else {
        for (int32_t k = 0; k < n; ++k) {
            l[k] = pcm[2 * k];
            r[k] = pcm[2 * k + 1];
        }
    }
    s->fill += n;
}

// 16-bit planes straight into the block, without the interleaved detour.
void copy_planes(mp3_stream *s, const int16_t *const *planes, size_t first, int32_t n) {
    int16_t *l = s->block + s->fill;
    const int16_t *a = planes[0] + first;
    if (s->p.in_channels == 2 && s->p.channels == 1) {
        const int16_t *b = planes[1] + first;
        // The mean, halves rounded away from zero, as copy_in takes it.
        for (int32_t k = 0; k < n; ++k) {
            const int32_t sum = a[k] + b[k];
            l[k] = static_cast<int16_t>(sum / 2 + sum % 2);
        }
    } else {
        for (int c = 0; c < s->p.in_channels; ++c)
            std::memcpy(l + 1152 * c, planes[c] + first, static_cast<size_t>(n) * sizeof *l);
    }
    s->fill += n;
}

int push_lead_in(mp3_stream *s, Sink *sink) {
    const uint64_t n = static_cast<uint64_t>(s->lead_pending);
    s->lead_pending = 0;
    return add_silence(s, n, sink);
}

int check_call(const mp3_stream *s, const void *out, size_t cap, const size_t *written) {
    if (s == nullptr || written == nullptr || (out == nullptr && cap != 0)) return MP3_STREAM_ERR_ARGUMENT;
    if (s->state == kFinished) return MP3_STREAM_ERR_STATE;
    if (s->state == kFailed) return MP3_STREAM_ERR_ENCODER;
    return MP3_STREAM_OK;
}

}  // namespace

namespace {

// One block holds everything: the stream record, the encoder (and the next
// track's), the seek table, each at a multiple of the alignment.
constexpr size_t kAlign = MP3_STREAM_MEMORY_ALIGN;
static_assert(MP3_STREAM_MEMORY_ALIGN % MP3_ENC_MEMORY_ALIGN == 0, "the contexts inside need their alignment");

size_t round_up(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

struct Layout {
    size_t enc, spare, seek, ana, pipe, total;
    uint32_t slots;
};

// A second thread for the analysis: asked for, possible on this target, and
// not with chained tracks (their encoders hand the analysis history on).
bool threaded(const mp3_stream_config &cfg) { return cfg.threads > 1 && cfg.tracks != 1 && pipeline_size() > 0; }

Layout layout_of(const mp3_stream_config &cfg) {
    Layout l;
    size_t at = round_up(sizeof(mp3_stream));
    l.enc = at;
    at += round_up(MP3_ENC_MemorySize());
    l.spare = cfg.tracks == 1 ? at : 0;
    if (cfg.tracks == 1) at += round_up(MP3_ENC_MemorySize());
    l.slots = cfg.input_frames > 0 ? kDeclaredSlots : kSeekSlots;
    l.seek = at;
    at += round_up(l.slots * sizeof(uint32_t));
    l.ana = l.pipe = 0;
    if (threaded(cfg)) {
        l.ana = at;
        at += round_up(MP3_ENC_MemorySize());
        l.pipe = at;
        at += round_up(pipeline_size());
    }
    l.total = at;
    return l;
}

int start_encoder(const mp3_stream *s, mp3_enc_context *enc) {
    const Params &p = s->p;
    mp3_enc_config ec;
    std::memset(&ec, 0, sizeof ec);
    ec.sample_rate = p.rate;
    ec.bit_rate = p.bit_rate;
    ec.channels = static_cast<uint16_t>(p.channels);
    ec.ms_enabled = static_cast<uint16_t>(p.ms_enabled ? 1 : 0);
    ec.vbr = static_cast<uint16_t>(p.vbr != MP3_STREAM_CBR ? 1 : 0);
    ec.bandwidth = p.lowpass_hz;
    int e = MP3_ENC_Init(&ec, enc) != 0 ? MP3_STREAM_ERR_ENCODER : MP3_STREAM_OK;
    if (e == MP3_STREAM_OK && MP3_ENC_SetProfile(enc, p.profile) != 0) e = MP3_STREAM_ERR_PROFILE;
    if (e == MP3_STREAM_OK && MP3_ENC_SetCrc(enc, p.crc ? 1 : 0) != 0) e = MP3_STREAM_ERR_ENCODER;
    if (e == MP3_STREAM_OK && p.vbr == MP3_STREAM_VBR && MP3_ENC_SetVbrQuality(enc, p.quality) != 0)
        e = MP3_STREAM_ERR_VBR;
    if (e == MP3_STREAM_OK && p.vbr != MP3_STREAM_CBR && MP3_ENC_SetVbrBounds(enc, p.min_index, p.max_index) != 0)
        e = MP3_STREAM_ERR_BIT_RATE;
    return e;
}

}  // namespace

MP3_EXPORT size_t mp3_stream_memory_size(const mp3_stream_config *cfg) {
    Params p;
    if (cfg == nullptr || resolve_config(*cfg, &p) != MP3_STREAM_OK) return 0;
    return layout_of(*cfg).total;
}

namespace {

// Opens the stream in the block; threads only when `own` (mp3_stream_open's
// block).
int open_at(mp3_stream **sp, void *block, size_t size, const mp3_stream_config *cfg, bool own) {
    if (sp == nullptr) return MP3_STREAM_ERR_ARGUMENT;
    *sp = nullptr;
    if (cfg == nullptr) return MP3_STREAM_ERR_ARGUMENT;
    Params p;
    const int err = resolve_config(*cfg, &p);
    if (err != MP3_STREAM_OK) return err;
    if (!own && cfg->threads > 1) return MP3_STREAM_ERR_ARGUMENT;
    const Layout l = layout_of(*cfg);
    if (block == nullptr || size < l.total || reinterpret_cast<uintptr_t>(block) % kAlign != 0)
        return MP3_STREAM_ERR_ARGUMENT;
    uint8_t *base = static_cast<uint8_t *>(block);
    std::memset(base, 0, l.total);
    mp3_stream *s = reinterpret_cast<mp3_stream *>(base);
    s->p = p;
    s->pr = priming(p.rate);
    s->lead_pending = s->pr.lead_in;
    s->silent_calls = 1;
    s->seek.start = reinterpret_cast<uint32_t *>(base + l.seek);
    s->seek.cap = l.slots;
    const uint64_t declared = static_cast<uint64_t>(cfg->input_frames);
    seek_reset(&s->seek, declared > 0 ? frames_for(s->pr, p.spf, declared) : 0);
    const uint32_t ctx_size = MP3_ENC_MemorySize();
    int e = MP3_ENC_MemoryInit(base + l.enc, ctx_size, &s->enc) == 0 ? MP3_STREAM_OK : MP3_STREAM_ERR_ENCODER;
    if (e == MP3_STREAM_OK && l.spare != 0 && MP3_ENC_MemoryInit(base + l.spare, ctx_size, &s->spare) != 0)
        e = MP3_STREAM_ERR_ENCODER;
    if (e == MP3_STREAM_OK) e = start_encoder(s, s->enc);
    if (e == MP3_STREAM_OK) MP3_ENC_SetOutput(s->enc, s->frame_out, &s->frame_len);
    if (e == MP3_STREAM_OK && l.ana != 0) {
        if (MP3_ENC_MemoryInit(base + l.ana, ctx_size, &s->ana) != 0) e = MP3_STREAM_ERR_ENCODER;
        if (e == MP3_STREAM_OK) e = start_encoder(s, s->ana);
        if (e == MP3_STREAM_OK) s->pipe = pipeline_start(base + l.pipe, s->ana);
        // Without a thread the stream runs on one.
        if (s->pipe == nullptr) MP3_ENC_MemoryFree(&s->ana);
    }
    if (e != MP3_STREAM_OK) return e;
    *sp = s;
    return MP3_STREAM_OK;
}

}  // namespace

MP3_EXPORT int mp3_stream_open_in(mp3_stream **sp, void *block, size_t size, const mp3_stream_config *cfg) {
    return open_at(sp, block, size, cfg, false);
}

MP3_EXPORT int mp3_stream_open(mp3_stream **sp, const mp3_stream_config *cfg) {
    if (sp == nullptr) return MP3_STREAM_ERR_ARGUMENT;
    *sp = nullptr;
    if (cfg == nullptr) return MP3_STREAM_ERR_ARGUMENT;
    const size_t size = mp3_stream_memory_size(cfg);
    if (size == 0) {
        Params p;
        return resolve_config(*cfg, &p);
    }
    // The C library's aligned_alloc: newlib's C++ headers leave it out of std.
    void *block = ::aligned_alloc(kAlign, size);
    if (block == nullptr) return MP3_STREAM_ERR_NO_MEMORY;
    const int err = open_at(sp, block, size, cfg, true);
    if (err != MP3_STREAM_OK) {
        std::free(block);
        return err;
    }
    (*sp)->own_block = true;
    return MP3_STREAM_OK;
}

// The bound depends on the configuration and `frames` only, so that one
// buffer serves every call. A call feeds the frame encoder at most once per
// spf samples of the kept input (under spf, plus the lead-in) and the new
// input; each feed codes one frame, and the frames the encoder holds from
// before come on top: never more than MP3_ENC_OUT_BUF_BYTES bytes. Finishing
// feeds until the stream covers the delay, at most ceil(delay / spf) + 1
// frames, and empties the encoder: within the bound of a call of
// 2 * spf + delay frames.
MP3_EXPORT size_t mp3_stream_max_output(const mp3_stream *s, size_t frames) {
    if (s == nullptr) return 0;
    const uint64_t spf = static_cast<uint64_t>(s->p.spf);
    const uint64_t kept = spf - 1 + static_cast<uint64_t>(s->pr.lead_in);
    const uint64_t fin = 2 * spf + static_cast<uint64_t>(s->pr.stream_delay);
    // Input of more than 2^62 frames: no buffer can hold its output.
    if (static_cast<uint64_t>(frames) > (UINT64_MAX >> 2)) return SIZE_MAX;
    const uint64_t n = static_cast<uint64_t>(frames) > fin ? static_cast<uint64_t>(frames) : fin;
    // With the analysis thread, the frames held back come on top.
    const uint64_t held = s->pipe != nullptr ? kPipelineSlots - 1 : 0;
    const size_t coded = bytes_of_frames((kept + n) / spf + held, s->p.max_frame);
    return coded > SIZE_MAX - MP3_ENC_OUT_BUF_BYTES ? SIZE_MAX : coded + MP3_ENC_OUT_BUF_BYTES;
}

namespace {

bool source_ok(const mp3_stream *s, const Source &src, size_t frames) {
    if (frames == 0) return true;
    if (src.kind != Source::kInt16Planar && src.kind != Source::kBinary32Planar) return src.data != nullptr;
    if (src.planes == nullptr) return false;
    for (int c = 0; c < s->p.in_channels; ++c)
        if (src.planes[c] == nullptr) return false;
    return true;
}

int encode_from(mp3_stream *s, const Source &src, size_t frames, uint8_t *out, size_t cap, size_t *written) {
    if (written != nullptr) *written = 0;
    int err = check_call(s, out, cap, written);
    if (err == MP3_STREAM_OK && !source_ok(s, src, frames)) err = MP3_STREAM_ERR_ARGUMENT;
    if (err != MP3_STREAM_OK) return err;
    if (cap < mp3_stream_max_output(s, frames)) return MP3_STREAM_ERR_BUFFER;
    Sink sink{out, 0};
    err = push_lead_in(s, &sink);
    int16_t pcm[2304];  // one block of the input, interleaved
    for (size_t at = 0; err == MP3_STREAM_OK && at < frames;) {
        const int32_t take = static_cast<int32_t>(min_u64(frames - at, static_cast<uint64_t>(s->p.spf - s->fill)));
        if (src.kind == Source::kInt16Planar) {
            copy_planes(s, reinterpret_cast<const int16_t *const *>(src.planes), at, take);
        } else {
            convert(src, s->p.in_channels, at, take, pcm, &s->clipped);
            copy_in(s, pcm, take);
        }
        at += static_cast<size_t>(take);
        s->samples += static_cast<uint64_t>(take);
        if (s->fill == s->p.spf) err = feed(s, &sink);
    }
    *written = sink.n;
    return err;
}

}  // namespace

MP3_EXPORT int mp3_stream_encode(mp3_stream *s, const int16_t *pcm, size_t frames, uint8_t *out, size_t cap,
                                 size_t *written) {
    return encode_from(s, Source{Source::kInt16, pcm, nullptr}, frames, out, cap, written);
}

MP3_EXPORT int mp3_stream_encode_planar(mp3_stream *s, const int16_t *const *planes, size_t frames, uint8_t *out,
                                        size_t cap, size_t *written) {
    return encode_from(s, Source{Source::kInt16Planar, nullptr, reinterpret_cast<const void *const *>(planes)},
                       frames, out, cap, written);
}

MP3_EXPORT int mp3_stream_encode_int32(mp3_stream *s, const int32_t *pcm, size_t frames, uint8_t *out, size_t cap,
                                       size_t *written) {
    return encode_from(s, Source{Source::kInt32, pcm, nullptr}, frames, out, cap, written);
}

MP3_EXPORT int mp3_stream_encode_s24(mp3_stream *s, const uint8_t *pcm, size_t frames, uint8_t *out, size_t cap,
                                     size_t *written) {
    return encode_from(s, Source{Source::kS24, pcm, nullptr}, frames, out, cap, written);
}

MP3_EXPORT int mp3_stream_encode_float(mp3_stream *s, const void *pcm, size_t frames, uint8_t *out, size_t cap,
                                       size_t *written) {
    return encode_from(s, Source{Source::kBinary32, pcm, nullptr}, frames, out, cap, written);
}

MP3_EXPORT int mp3_stream_encode_float_planar(mp3_stream *s, const void *const *planes, size_t frames, uint8_t *out,
                                              size_t cap, size_t *written) {
    return encode_from(s, Source{Source::kBinary32Planar, nullptr, planes}, frames, out, cap, written);
}

MP3_EXPORT uint64_t mp3_stream_clipped(const mp3_stream *s) { return s == nullptr ? 0 : s->clipped; }

namespace {

// The end of a chained track: the input runs on as its mirror image, faded
// out over spf samples, instead of stopping dead. The decoded samples just
// before the end then carry the noise of a continuous signal, as they would
// inside a longer track, not the ringing of a step; the mirrored samples
// lie in the padding that decoders drop.
int add_mirror(mp3_stream *s, Sink *sink) {
    const int32_t spf = s->p.spf, fill = s->fill, span = spf;
    int16_t last[2][2304];  // the last spf + fill input samples of each channel
    for (int c = 0; c < s->p.channels; ++c) {
        std::memcpy(last[c], s->prev + 1152 * c, static_cast<size_t>(spf) * sizeof(int16_t));
        std::memcpy(last[c] + spf, s->block + 1152 * c, static_cast<size_t>(fill) * sizeof(int16_t));
    }
    for (int32_t k = 0; k < span; ++k) {
        // |sample| * span < 2^15 * 2^11.
        for (int c = 0; c < s->p.channels; ++c)
            s->block[1152 * c + s->fill] = static_cast<int16_t>(last[c][spf + fill - 1 - k] * (span - k) / span);
        if (++s->fill == spf) {
            const int err = feed(s, sink);
            if (err != MP3_STREAM_OK) return err;
        }
    }
    return MP3_STREAM_OK;
}

// Pads the kept input with silence until the decoded track covers its last
// input sample, and empties the encoder.
int finish_track(mp3_stream *s, Sink *sink, bool chained) {
    int err = push_lead_in(s, sink);
    if (err == MP3_STREAM_OK && chained) err = add_mirror(s, sink);
    if (err == MP3_STREAM_OK && s->fill > 0) err = add_silence(s, static_cast<uint64_t>(s->p.spf - s->fill), sink);
    const uint64_t need = frames_for(s->pr, s->p.spf, s->samples) + static_cast<uint64_t>(s->silent_calls);
    while (err == MP3_STREAM_OK && s->fed < need) err = add_silence(s, static_cast<uint64_t>(s->p.spf), sink);
    while (err == MP3_STREAM_OK && s->pipe != nullptr && pipeline_pending(s->pipe) > 0) {
        s->frame_len = 0;
        pipeline_code(s->pipe, s->enc);
        err = deliver(s, sink) == MP3_STREAM_OK ? MP3_STREAM_OK : fail(s);
    }
    if (err != MP3_STREAM_OK) return err;
    s->frame_len = 0;
    MP3_ENC_ExitEncoder(s->enc);
    return deliver(s, sink) == MP3_STREAM_OK ? MP3_STREAM_OK : fail(s);
}

}  // namespace

MP3_EXPORT int mp3_stream_finish(mp3_stream *s, uint8_t *out, size_t cap, size_t *written) {
    if (written != nullptr) *written = 0;
    int err = check_call(s, out, cap, written);
    if (err != MP3_STREAM_OK) return err;
    if (cap < mp3_stream_max_output(s, 0)) return MP3_STREAM_ERR_BUFFER;
    Sink sink{out, 0};
    err = finish_track(s, &sink, false);
    if (err == MP3_STREAM_OK) s->state = kFinished;
    // The stream codes nothing more: the worker ends here.
    pipeline_stop(s->pipe);
    s->pipe = nullptr;
    *written = sink.n;
    return err;
}

namespace {

// The Info frame from the fields known so far, when its buffer is large enough.
int put_info(const mp3_stream *s, InfoFields *f, uint8_t *out, size_t cap, size_t *written) {
    if (written != nullptr) *written = 0;
    if (s == nullptr || written == nullptr || out == nullptr) return MP3_STREAM_ERR_ARGUMENT;
    const size_t size = static_cast<size_t>(info_size(s->p));
    if (cap < size) return MP3_STREAM_ERR_BUFFER;
    build_info(s->p, s->pr, *f, out);
    *written = size;
    return MP3_STREAM_OK;
}

// Samples after the last input sample that decoders reading the Info frame
// drop: the frames' samples less the delay and the input.
int32_t padding_of(const mp3_stream *s, uint64_t frames, uint64_t samples) {
    const int64_t pad = static_cast<int64_t>(frames * static_cast<uint64_t>(s->p.spf) - samples) - s->pr.info_delay;
    return static_cast<int32_t>(pad);
}

}  // namespace

namespace {

// The final Info frame's fields of the track that has just ended.
void final_fields(const mp3_stream *s, InfoFields *f) {
    const uint64_t size = static_cast<uint64_t>(info_size(s->p));
    const uint64_t bytes = s->audio_bytes + size;
    f->have_frames = s->delivered <= UINT32_MAX;
    f->have_bytes = bytes <= UINT32_MAX && f->have_frames;
    f->frames = static_cast<uint32_t>(s->delivered);
    f->bytes = static_cast<uint32_t>(bytes);
    if (f->have_bytes)
        seek_toc(s->seek, s->delivered, static_cast<uint32_t>(s->audio_bytes), static_cast<uint32_t>(size), f->toc);
    f->padding = padding_of(s, s->delivered, s->samples);
    f->music_crc = s->music_crc;
    f->have_gain = s->have_gain;
    f->gain = s->gain;
    f->peak = s->peak;
}

}  // namespace

MP3_EXPORT int mp3_stream_info_frame(mp3_stream *s, uint8_t *out, size_t cap, size_t *written) {
    InfoFields f;
    std::memset(&f, 0, sizeof f);
    if (s != nullptr && s->state == kFinished) final_fields(s, &f);
    return put_info(s, &f, out, cap, written);
}

MP3_EXPORT int mp3_stream_next_track(mp3_stream *s, uint8_t *out, size_t cap, size_t *written, uint8_t *info,
                                     size_t info_cap) {
    if (written != nullptr) *written = 0;
    int err = check_call(s, out, cap, written);
    if (err == MP3_STREAM_OK && info == nullptr) err = MP3_STREAM_ERR_ARGUMENT;
    if (err != MP3_STREAM_OK) return err;
    if (s->spare == nullptr) return MP3_STREAM_ERR_STATE;
    if (cap < mp3_stream_max_output(s, 0) || info_cap < static_cast<size_t>(info_size(s->p)))
        return MP3_STREAM_ERR_BUFFER;
    Sink sink{out, 0};
    err = push_lead_in(s, &sink);
    // The next track's encoder continues the analysis of this one from the
    // block being collected; this one ends on silence as a stream of its own.
    if (err == MP3_STREAM_OK && MP3_ENC_NextStream(s->enc, s->spare) != 0) err = fail(s);
    int16_t kept[sizeof s->block / sizeof s->block[0]], kept_prev[sizeof kept / sizeof kept[0]];
    std::memcpy(kept, s->block, sizeof kept);
    std::memcpy(kept_prev, s->prev, sizeof kept_prev);
    const int32_t fill = s->fill;
    if (err == MP3_STREAM_OK) err = finish_track(s, &sink, true);
    *written = sink.n;
    if (err != MP3_STREAM_OK) return err;
    InfoFields f;
    std::memset(&f, 0, sizeof f);
    final_fields(s, &f);
    build_info(s->p, s->pr, f, info);
    mp3_enc_context *ended = s->enc;
    s->enc = s->spare;
    s->spare = ended;
    MP3_ENC_SetOutput(s->enc, s->frame_out, &s->frame_len);
    std::memcpy(s->block, kept, sizeof kept);
    std::memcpy(s->prev, kept_prev, sizeof kept_prev);
    s->fill = fill;
    s->pr = chained_priming(s->p.rate, fill);
    s->fed = 0;
    s->silent_calls = 0;
    s->delivered = 0;
    s->samples = 0;
    s->audio_bytes = 0;
    s->music_crc = 0;
    s->have_gain = false;
    seek_reset(&s->seek, 0);
    return MP3_STREAM_OK;
}

MP3_EXPORT int32_t mp3_stream_delay(const mp3_stream *s) { return s == nullptr ? 0 : s->pr.info_delay; }

MP3_EXPORT int32_t mp3_stream_padding(const mp3_stream *s) {
    if (s == nullptr) return 0;
    const uint64_t frames = s->state == kFinished ? s->delivered : frames_for(s->pr, s->p.spf, s->samples);
    return padding_of(s, frames, s->samples);
}

MP3_EXPORT uint64_t mp3_stream_total_frames(const mp3_stream *s, uint64_t input_frames) {
    if (s == nullptr || input_frames >= (uint64_t{1} << 50)) return 0;
    return frames_for(s->pr, s->p.spf, input_frames);
}

MP3_EXPORT int32_t mp3_stream_frame_size(const mp3_stream *s) {
    if (s == nullptr || s->p.vbr != MP3_STREAM_CBR) return 0;
    for (int i = 1; i <= 14; ++i)
        if (bitrate_of_index(s->p.rate, i) == s->p.bit_rate) return frame_bytes(s->p.rate, i);
    return 0;
}

MP3_EXPORT int mp3_stream_info_frame_for_length(mp3_stream *s, uint64_t input_frames, uint8_t *out, size_t cap,
                                                size_t *written) {
    InfoFields f;
    std::memset(&f, 0, sizeof f);
    // Beyond 2^50 frames (centuries) the counts are left out.
    if (s != nullptr && input_frames < (uint64_t{1} << 50)) {
        const uint64_t frames = frames_for(s->pr, s->p.spf, input_frames);
        f.have_frames = frames <= UINT32_MAX;
        f.frames = static_cast<uint32_t>(frames);
        f.padding = padding_of(s, frames, input_frames);
    }
    return put_info(s, &f, out, cap, written);
}

MP3_EXPORT int mp3_stream_set_replay_gain(mp3_stream *s, int32_t gain_tenths_db, uint32_t peak) {
    if (s == nullptr) return MP3_STREAM_ERR_ARGUMENT;
    s->have_gain = true;
    s->gain = gain_tenths_db;
    s->peak = peak;
    return MP3_STREAM_OK;
}

MP3_EXPORT uint64_t mp3_stream_frame_count(const mp3_stream *s) { return s == nullptr ? 0 : s->delivered; }

MP3_EXPORT void mp3_stream_close(mp3_stream *s) {
    if (s == nullptr) return;
    pipeline_stop(s->pipe);
    s->pipe = nullptr;
    MP3_ENC_MemoryFree(&s->ana);
    // The contexts lie in the stream's block: freeing only forgets them.
    MP3_ENC_MemoryFree(&s->enc);
    MP3_ENC_MemoryFree(&s->spare);
    if (s->own_block) std::free(s);
}
