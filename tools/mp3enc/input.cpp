#include "input.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common.h"
#include "resample.h"

namespace mp3enc {

namespace {

const int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Appends a chunk tag byte by byte (a range insert of a short literal trips
// a false -Wstringop-overflow in GCC 12).
void put_tag(std::vector<uint8_t> *v, const char *tag) {
    for (; *tag; ++tag) v->push_back(static_cast<uint8_t>(*tag));
}

void put_le32(std::vector<uint8_t> *v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// libsndfile keeps its last open error in process-wide storage.
std::mutex g_sf_open_mutex;

}  // namespace

bool supported_rate(int hz) {
    for (int r : kRates)
        if (r == hz) return true;
    return false;
}

int nearest_supported_rate(int hz) {
    int best = kRates[0];
    for (int r : kRates)
        if (std::abs(r - hz) < std::abs(best - hz)) best = r;
    return best;
}

// The bytes libsndfile reads: pieces of a file or of memory, laid out one
// after another. A WAV file is presented as a canonical one (RIFF header,
// format chunk, data chunk), whatever its chunk order.
struct Input::Source {
    struct Piece {
        int64_t start;     // offset in the presented stream
        int64_t length;
        int64_t from;      // offset in the file or in mem
        bool in_header;    // from header_ rather than the file/memory
    };
    FILE *file = nullptr;
    std::vector<uint8_t> mem;  // whole input when it is not a seekable file
    int64_t size = 0;          // bytes of the file or mem
    std::vector<uint8_t> header;
    std::vector<Piece> pieces;
    int64_t length = 0;  // presented length
    int64_t pos = 0;

    ~Source() {
        if (file) std::fclose(file);
    }

    // Raw access to the underlying bytes.
    size_t raw_read(int64_t off, void *dst, size_t n) {
        if (off >= size) return 0;
        if (static_cast<int64_t>(n) > size - off) n = static_cast<size_t>(size - off);
        if (!file) {
            std::memcpy(dst, mem.data() + off, n);
            return n;
        }
        if (fseeko(file, off, SEEK_SET) != 0) return 0;
        return std::fread(dst, 1, n, file);
    }

    void present_whole() {
        pieces = {{0, size, 0, false}};
        length = size;
    }

    size_t read(void *dst, size_t n) {
        size_t done = 0;
        auto *out = static_cast<uint8_t *>(dst);
        while (done < n && pos < length) {
            const Piece *p = nullptr;
            for (const Piece &q : pieces)
                if (pos >= q.start && pos < q.start + q.length) p = &q;
            if (!p) break;
            int64_t off = pos - p->start;
            size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n - done), p->length - off));
            size_t got;
            if (p->in_header) {
                std::memcpy(out + done, header.data() + p->from + off, take);
                got = take;
            } else {
                got = raw_read(p->from + off, out + done, take);
            }
            done += got;
            pos += static_cast<int64_t>(got);
            if (got < take) break;
        }
        return done;
    }

    // Checks the RIFF structure of a WAV file and presents it canonically.
    // Faults that libsndfile would pass over silently or report vaguely are
    // reported here with their reason.
    void check_wav() {
        int64_t fmt_off = -1, data_off = -1;
        uint32_t fmt_size = 0;
        int64_t data_size = 0;
        int64_t at = 12;
        while (at + 8 <= size) {
            uint8_t ch[8];
            if (raw_read(at, ch, 8) != 8) throw ToolError(kExitInput, "read error");
            uint32_t csize = le32(ch + 4);
            int64_t body = at + 8;
            if (std::memcmp(ch, "fmt ", 4) == 0 && fmt_off < 0) {
                if (body + csize > size) throw ToolError(kExitInput, "truncated header (format chunk cut short)");
                if (csize < 16) throw ToolError(kExitInput, "format chunk too short (" + std::to_string(csize) + " bytes)");
                fmt_off = body;
                fmt_size = csize;
            } else if (std::memcmp(ch, "data", 4) == 0 && data_off < 0) {
                data_off = body;
                if (csize == 0xFFFFFFFFu) {
                    // Written by streaming tools that cannot go back to fill
                    // in the size: the data runs to the end.
                    data_size = size - body;
                    if (fmt_off >= 0) break;
                    throw ToolError(kExitInput, "data chunk of unknown length before the format chunk");
                }
                if (body + csize > size)
                    throw ToolError(kExitInput, "data chunk claims " + std::to_string(csize) + " bytes, the file holds " +
                                                    std::to_string(size - body) + " (truncated or damaged)");
                data_size = csize;
            } else if (body + csize > size && (fmt_off < 0 || data_off < 0)) {
                char id[5] = {};
                for (int i = 0; i < 4; ++i) id[i] = (ch[i] >= 32 && ch[i] < 127) ? static_cast<char>(ch[i]) : '?';
                throw ToolError(kExitInput, std::string("truncated header (chunk '") + id + "' cut short)");
            }
            if (fmt_off >= 0 && data_off >= 0) break;
            at = body + csize + (csize & 1);
        }
        if (fmt_off < 0) throw ToolError(kExitInput, size < 44 ? "truncated header (no format chunk)" : "no format chunk");
        if (data_off < 0) throw ToolError(kExitInput, "no data chunk");

        std::vector<uint8_t> fmt(fmt_size);
        if (raw_read(fmt_off, fmt.data(), fmt_size) != fmt_size) throw ToolError(kExitInput, "read error");
        uint16_t format = le16(fmt.data());
        uint16_t chans = le16(fmt.data() + 2);
        uint16_t bits = le16(fmt.data() + 14);
        if (chans == 0) throw ToolError(kExitInput, "format chunk gives 0 channels");
        bool pcm_like = format == 1 || format == 3 || format == 6 || format == 7 || format == 0xFFFE;
        if (pcm_like && bits == 0) throw ToolError(kExitInput, "format chunk gives 0 bits per sample");
        if (le32(fmt.data() + 4) == 0) throw ToolError(kExitInput, "format chunk gives a sample rate of 0");

        header.clear();
        put_tag(&header, "RIFF");
        int64_t riff = 4 + 8 + fmt_size + (fmt_size & 1) + 8 + data_size + (data_size & 1);
        put_le32(&header, static_cast<uint32_t>(std::min<int64_t>(riff, 0xFFFFFFFFll)));
        put_tag(&header, "WAVEfmt ");
        put_le32(&header, fmt_size);
        header.insert(header.end(), fmt.begin(), fmt.end());
        if (fmt_size & 1) header.push_back(0);
        put_tag(&header, "data");
        put_le32(&header, static_cast<uint32_t>(data_size));
        const int64_t h = static_cast<int64_t>(header.size());
        pieces = {{0, h, 0, true}, {h, data_size, data_off, false}};
        length = h + data_size;
    }

    void prepare() {
        uint8_t head[12] = {};
        size_t got = raw_read(0, head, 12);
        if (size == 0) throw ToolError(kExitInput, "empty file");
        if (got == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
            check_wav();
        else if (got >= 4 && std::memcmp(head, "RIFF", 4) == 0)
            throw ToolError(kExitInput, "truncated header (RIFF file without WAVE form)");
        else
            present_whole();
        pos = 0;
    }
};

namespace {

sf_count_t vio_len(void *user) { return static_cast<Input::Source *>(user)->length; }
sf_count_t vio_seek(sf_count_t off, int whence, void *user) {
    auto *s = static_cast<Input::Source *>(user);
    int64_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? s->pos + off : s->length + off;
    if (p < 0) return -1;
    s->pos = p;
    return p;
}
sf_count_t vio_read(void *dst, sf_count_t n, void *user) {
    return static_cast<sf_count_t>(static_cast<Input::Source *>(user)->read(dst, static_cast<size_t>(n)));
}
sf_count_t vio_tell(void *user) { return static_cast<Input::Source *>(user)->pos; }

std::string describe(int format) {
    std::string c;
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV: c = "WAV"; break;
        case SF_FORMAT_WAVEX: c = "WAV (extensible)"; break;
        case SF_FORMAT_AIFF: c = "AIFF"; break;
        case SF_FORMAT_FLAC: c = "FLAC"; break;
        case SF_FORMAT_OGG: c = "Ogg"; break;
        case SF_FORMAT_CAF: c = "CAF"; break;
        case SF_FORMAT_W64: c = "Wave64"; break;
        case SF_FORMAT_RF64: c = "RF64"; break;
        default: c = "audio"; break;
    }
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return c + " 8-bit";
        case SF_FORMAT_PCM_16: return c + " 16-bit";
        case SF_FORMAT_PCM_24: return c + " 24-bit";
        case SF_FORMAT_PCM_32: return c + " 32-bit";
        case SF_FORMAT_FLOAT: return c + " float";
        case SF_FORMAT_DOUBLE: return c + " double";
        default: return c;
    }
}

}  // namespace

Input::Input() = default;

Input::~Input() {
    if (sf_) sf_close(static_cast<SNDFILE *>(sf_));
}

void Input::open(const std::string &path) {
    src_ = std::make_unique<Source>();
    if (path == "-") {
        std::vector<uint8_t> all;
        uint8_t buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) all.insert(all.end(), buf, buf + n);
        if (std::ferror(stdin)) throw ToolError(kExitInput, std::string("read error: ") + std::strerror(errno));
        open_memory(std::move(all));
        return;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw ToolError(kExitInput, std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw ToolError(kExitInput, "is a directory");
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) throw ToolError(kExitInput, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) {
        // A pipe or device: read it whole, it cannot seek.
        std::vector<uint8_t> all;
        uint8_t buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.insert(all.end(), buf, buf + n);
        bool err = std::ferror(f);
        std::fclose(f);
        if (err) throw ToolError(kExitInput, "read error");
        open_memory(std::move(all));
        return;
    }
    src_->file = f;
    src_->size = st.st_size;
    open_source();
}

void Input::open_memory(std::vector<uint8_t> bytes) {
    if (!src_ || src_->file) src_ = std::make_unique<Source>();
    src_->mem = std::move(bytes);
    src_->size = static_cast<int64_t>(src_->mem.size());
    open_source();
}

void Input::open_source() {
    src_->prepare();
    SF_VIRTUAL_IO vio = {vio_len, vio_seek, vio_read, nullptr, vio_tell};
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE *sf;
    std::string why;
    {
        std::lock_guard<std::mutex> lock(g_sf_open_mutex);
        sf = sf_open_virtual(&vio, SFM_READ, &info, src_.get());
        if (!sf) why = sf_strerror(nullptr);
    }
    if (!sf) {
        if (why.find("unknown format") != std::string::npos || why.find("not recognised") != std::string::npos)
            why = "not a WAV, AIFF, FLAC or other supported audio file";
        throw ToolError(kExitInput, why);
    }
    sf_ = sf;
    channels_ = info.channels;
    rate_ = info.samplerate;
    frames_ = (info.frames > 0 && info.frames < (int64_t{1} << 50)) ? info.frames : -1;
    if (info.frames == 0) frames_ = 0;
    description_ = describe(info.format);
    const int sub = info.format & SF_FORMAT_SUBMASK;
    exact16_ = sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8;
    if (channels_ <= 0) throw ToolError(kExitInput, "no audio channels");
    if (rate_ <= 0) throw ToolError(kExitInput, "no sample rate");
    // Float files beyond full scale are clipped when converted, not wrapped.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

size_t Input::read(float *dst, size_t n) {
    return read_checked(sf_readf_float(static_cast<SNDFILE *>(sf_), dst, static_cast<sf_count_t>(n)));
}

size_t Input::read(int16_t *dst, size_t n) {
    return read_checked(sf_readf_short(static_cast<SNDFILE *>(sf_), dst, static_cast<sf_count_t>(n)));
}

size_t Input::read_checked(int64_t got) {
    if (got < 0) got = 0;
    if (sf_error(static_cast<SNDFILE *>(sf_)) != SF_ERR_NO_ERROR)
        throw ToolError(kExitInput, std::string("read error: ") + sf_strerror(static_cast<SNDFILE *>(sf_)));
    read_ += got;
    if (got == 0 && frames_ > 0 && read_ < frames_)
        throw ToolError(kExitInput, "input ended after " + std::to_string(read_) + " of " + std::to_string(frames_) +
                                        " samples");
    return static_cast<size_t>(got);
}

PcmSource::PcmSource(Input *in, int out_channels, int out_rate, int lead_in)
    : in_(in), in_channels_(in->channels()), out_channels_(out_channels), in_rate_(in->rate()),
      out_rate_(out_rate) {
    if (in_rate_ != out_rate_) resampler_ = std::make_unique<Resampler>(in_rate_, out_rate_, out_channels_);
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
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_pos_ * out_channels_));
        fifo_pos_ = 0;
    }
    const size_t chunk = 4096;
    while (fifo_.size() / out_channels_ < want && !input_done_) {
        raw_.resize(chunk * in_channels_);
        size_t got = in_->read(raw_.data(), chunk);
        if (got == 0) {
            input_done_ = true;
            if (resampler_) resampler_->process(nullptr, 0, &fifo_);
            break;
        }
        // Downmix: mean of all channels; stereo passes through.
        const float *src = raw_.data();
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
        for (int c = 0; c < nc; ++c) {
            int16_t *dst = pcm + 1152 * c + n;
            if (nc == 2)
                for (size_t k = 0; k < got; ++k) dst[k] = src[2 * k + static_cast<size_t>(c)];
            else
                std::copy(src, src + got, dst);
        }
        n += static_cast<int64_t>(got);
    }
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
    if (total_ >= 0 && input_done_ && n < spf && delivered_ + n < total_)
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
