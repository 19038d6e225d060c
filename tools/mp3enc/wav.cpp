#include "wav.h"

#include <cstdint>
#include <cstring>

#include "common.h"

namespace mp3enc {

namespace {

uint32_t le32(const uint8_t *p) {
    // The casts matter: a plain uint8_t is promoted to int, and a top byte of 0x80 or more shifted
    // by 24 would not fit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr uint32_t kUnknown = 0xFFFFFFFFu;  // streaming writers' "length not known"

// Sizes that writers put in a header when they cannot know the length (sox
// and GStreamer on a pipe, A-law writers): never a real length.
bool placeholder(uint32_t size) {
    return size == 0 || size == 0x7FFFF000u || size == 0x7FFF0000u || size == 0x7FFFFFFFu || size == kUnknown;
}

std::string chunk_name(const uint8_t *id) {
    char s[5] = {};
    // Makes the id printable, since it goes into error messages.
    for (int i = 0; i < 4; ++i) s[i] = (id[i] >= 32 && id[i] < 127) ? static_cast<char>(id[i]) : '?';
    return s;
}

void read_exact(ByteStream *in, void *dst, size_t n, const char *what) {
    if (in->read(dst, n) != n) {
        // Gives a read error the chance to be thrown as such before the short read is reported as
        // a damaged file.
        in->throw_if_failed();
        throw ToolError(kExitInput, what);
    }
}

// The format chunk's fields; EXTENSIBLE resolved to its subformat.
void parse_fmt(WavLayout *w) {
    // Reads up to byte 15; read_wav_layout() has refused bodies under 16 bytes.
    const uint8_t *f = w->fmt.data();
    w->format_tag = le16(f);
    const int chans = le16(f + 2);
    const uint32_t rate = le32(f + 4);
    const int bits = le16(f + 14);
    if (chans == 0) throw ToolError(kExitInput, "format chunk gives 0 channels");
    if (rate == 0) throw ToolError(kExitInput, "format chunk gives a sample rate of 0");
    // The subformat's first two bytes are at 24 and 25, hence at least 26 bytes.
    if (w->format_tag == 0xFFFE && w->fmt.size() >= 26) {
        w->extensible = true;
        w->format_tag = le16(f + 24);
    }
    const bool pcm_like = w->format_tag == 1 || w->format_tag == 3 || w->format_tag == 6 || w->format_tag == 7;
    if (pcm_like && bits == 0) throw ToolError(kExitInput, "format chunk gives 0 bits per sample");
    // Capped so that the conversion to int cannot turn negative.
    w->rate = rate > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(rate);
    w->pcm.channels = chans;
    w->pcm.is_float = w->format_tag == 3;
    // Rounds up to whole bytes, the size a sample takes in the file: 20 bits become (27 / 8) * 8 =
    // 24, and 12 become 16.
    w->pcm.bits = (bits + 7) / 8 * 8;
    // WAV stores samples of up to 8 bits unsigned and wider ones signed.
    w->pcm.is_signed = w->pcm.bits > 8;
    w->pcm.big_endian = false;
    const int block = le16(f + 12);
    w->pcm_readable = (w->format_tag == 1 && w->pcm.bits >= 8 && w->pcm.bits <= 32) ||
                      (w->format_tag == 3 && (w->pcm.bits == 32 || w->pcm.bits == 64));
    // If the declared block size disagrees with the computed frame size, the samples are not laid
    // out as assumed here.
    if (w->pcm_readable && block != w->pcm.frame_bytes()) w->pcm_readable = false;
}

// Whether the 8 bytes at off look like a chunk header: a printable id and a
// size that fits the file.
bool chunk_header_at(ByteStream *in, int64_t off, int64_t file_size) {
    uint8_t ch[8];
    const int64_t back = in->pos();
    const bool got = in->seek(off) && in->read(ch, 8) == 8;
    // Goes back even after a failed read, so the caller's position is kept.
    in->seek(back);
    if (!got) return false;
    for (int i = 0; i < 4; ++i)
        if (ch[i] < 32 || ch[i] > 126) return false;
    return off + 8 + le32(ch + 4) <= file_size;
}

// The data chunk's extent in a file of known size. Sizes that streaming or
// crashed writers leave (0xFFFFFFFF, 0, a 32-bit size wrapped or capped past
// 4 GiB) mean the data runs to the end of the file.
void size_data(ByteStream *in, WavLayout *w, uint32_t riff, uint32_t csize, int64_t file_size, bool ignore) {
    const int64_t rest = file_size - w->data_offset;
    const bool past_4g = rest > int64_t{kUnknown};
    const char *why = nullptr;
    if (ignore)
        why = "--ignorelength";
    else if (csize == kUnknown || riff == kUnknown)
        why = "the RIFF or data size says 'unknown length' (0xFFFFFFFF)";
    else if (past_4g && ((rest - csize) % (int64_t{1} << 32) == 0 || csize >= 0xFFFF0000u))
        why = "the data size is cut to 32 bits but the file is larger than 4 GiB";
    else if (csize == 0 && rest >= w->pcm.frame_bytes() && !chunk_header_at(in, w->data_offset, file_size))
        why = "the data size is 0 but audio follows (sizes never written)";
    else if (placeholder(csize) && csize > rest)
        why = "the data size is a streaming writer's placeholder";
    if (why) {
        w->data_bytes = rest;
        w->note = std::string(why) + "; reading the data to the end of the file";
    } else if (csize > rest) {
        w->data_bytes = rest;
        w->missing_bytes = csize - rest;
    } else {
        w->data_bytes = csize;
    }
}

}  // namespace

WavLayout read_wav_layout(ByteStream *in, bool ignore_length) {
    WavLayout w;
    uint8_t head[12];
    read_exact(in, head, 12, "truncated header (RIFF file without WAVE form)");
    const uint32_t riff = le32(head + 4);
    const int64_t size = in->size();  // -1 on a stream
    int64_t data_at = -1;
    uint32_t data_size = 0;
    for (;;) {
        uint8_t ch[8];
        if (in->read(ch, 8) != 8) {
            in->throw_if_failed();
            throw ToolError(kExitInput, w.fmt.empty() ? (in->pos() < 44 ? "truncated header (no format chunk)"
                                                                          : "no format chunk")
                                                      : "no data chunk");
        }
        const uint32_t csize = le32(ch + 4);
        const int64_t body = in->pos();
        const bool past_end = size >= 0 && body + csize > size;
        if (std::memcmp(ch, "fmt ", 4) == 0 && w.fmt.empty()) {
            if (past_end) throw ToolError(kExitInput, "truncated header (format chunk cut short)");
            if (csize < 16) throw ToolError(kExitInput, "format chunk too short (" + std::to_string(csize) + " bytes)");
            if (csize > kMaxFmtChunk)
                throw ToolError(kExitInput, "format chunk of " + std::to_string(csize) + " bytes (at most " +
                                                std::to_string(kMaxFmtChunk) + " expected)");
            w.fmt.resize(csize);
            read_exact(in, w.fmt.data(), csize, "truncated header (format chunk cut short)");
            parse_fmt(&w);
            if (data_at >= 0) break;
        } else if (std::memcmp(ch, "data", 4) == 0 && data_at < 0) {
            data_at = body;
            data_size = csize;
            if (!w.fmt.empty()) break;
            if (!in->seekable()) {
                w.needs_seek = true;
                return w;
            }
            if (csize == kUnknown) throw ToolError(kExitInput, "data chunk of unknown length before the format chunk");
        } else if (past_end) {
            throw ToolError(kExitInput, "truncated header (chunk '" + chunk_name(ch) + "' cut short)");
        }
        if (!in->seek(body + csize + (csize & 1))) {
            in->throw_if_failed();
            throw ToolError(kExitInput, "truncated header (chunk '" + chunk_name(ch) + "' cut short)");
        }
    }
    w.data_offset = data_at;
    if (size >= 0) {
        size_data(in, &w, riff, data_size, size, ignore_length);
    } else if (data_size == 0 && chunk_header_at(in, data_at, INT64_MAX)) {
        w.data_bytes = 0;  // an empty data chunk, as a file would show it
    } else if (ignore_length || placeholder(data_size) || riff == kUnknown) {
        w.data_bytes = -1;  // streamed of unknown length: to the end
        w.note = "the stream does not give its length; reading the data to its end";
    } else {
        w.data_bytes = data_size;
    }
    if (!in->seek(data_at)) throw ToolError(kExitInput, "cannot go back to the data chunk");
    return w;
}

}  // namespace mp3enc
