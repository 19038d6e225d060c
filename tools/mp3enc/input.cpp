#include "input.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common.h"
#include "progress.h"
#include "wav.h"

namespace mp3enc {

namespace {

const int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// The length libsndfile is told for a stream: more than any input holds.
constexpr int64_t kStreamLength = int64_t{1} << 60;

// libsndfile keeps its last open error in process-wide storage.
std::mutex g_sf_open_mutex;

void put_tag(std::vector<uint8_t> *v, const char *tag) {
    for (; *tag; ++tag) v->push_back(static_cast<uint8_t>(*tag));
}

void put_le32(std::vector<uint8_t> *v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A canonical WAV header (format chunk, data chunk) for a WAV whose
// encoding libsndfile decodes: the data follows it.
std::vector<uint8_t> canonical_header(const WavLayout &w) {
    const uint32_t fmt_size = static_cast<uint32_t>(w.fmt.size());
    // An unknown length is written as 0xFFFFFFFF; known lengths are capped just below it, so the
    // two cannot be confused.
    const int64_t data = w.data_bytes < 0 ? 0xFFFFFFFFll : std::min<int64_t>(w.data_bytes, 0xFFFFFFF0ll);
    std::vector<uint8_t> h;
    put_tag(&h, "RIFF");
    // The RIFF size counts what follows it: "WAVE", the format chunk with its pad byte, the data
    // chunk header and the data. A 16-byte format and 1000 data bytes give 4 + 8 + 16 + 0 + 8 +
    // 1000 = 1036.
    put_le32(&h, static_cast<uint32_t>(std::min<int64_t>(4 + 8 + fmt_size + (fmt_size & 1) + 8 + data, 0xFFFFFFFFll)));
    put_tag(&h, "WAVEfmt ");
    put_le32(&h, fmt_size);
    h.insert(h.end(), w.fmt.begin(), w.fmt.end());
    // RIFF chunks start at even offsets, so an odd format chunk needs a pad byte that its own size
    // leaves out.
    if (fmt_size & 1) h.push_back(0);
    put_tag(&h, "data");
    put_le32(&h, static_cast<uint32_t>(data));
    return h;
}

std::string pcm_description(const char *container, const PcmFormat &f) {
    std::string s = container;
    if (f.is_float) return s + (f.bits == 64 ? " double" : " float");
    return s + " " + std::to_string(f.bits) + "-bit";
}

}  // namespace

bool supported_rate(int hz) {
    for (int r : kRates)
        if (r == hz) return true;
    return false;
}

// The strict comparison over ascending rates settles a tie on the lower one: 28000 is 4000 from
// both 24000 and 32000 and gives 24000.
int nearest_supported_rate(int hz) {
    int best = kRates[0];
    for (int r : kRates)
        if (std::abs(r - hz) < std::abs(best - hz)) best = r;
    return best;
}

// What libsndfile reads: an optional header held here, then the input's
// bytes from base on.
struct Input::Source {
    // Not owned: it points to the stream of the Input that holds this Source.
    ByteStream *bytes = nullptr;
    std::vector<uint8_t> header;
    // length and pos count from the start of the header, whereas base is an offset in the
    // underlying stream.
    int64_t base = 0, length = 0, pos = 0;

    size_t read(void *dst, size_t n) {
        if (n == 0) return 0;
        auto *out = static_cast<uint8_t *>(dst);
        size_t done = 0;
        const auto h = static_cast<int64_t>(header.size());
        if (pos < h) {
            done = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), h - pos));
            std::memcpy(out, header.data() + pos, done);
            pos += static_cast<int64_t>(done);
        }
        if (done < n && pos < length && bytes) {
            size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n - done), length - pos));
            if (bytes->pos() != base + pos - h && !bytes->seek(base + pos - h)) return done;
            size_t got = bytes->read(out + done, want);
            done += got;
            pos += static_cast<int64_t>(got);
        }
        return done;
    }
};

namespace {

sf_count_t vio_len(void *user) { return static_cast<Input::Source *>(user)->length; }
// Moves only the virtual position; the stream itself is moved by the next read. Positions past the
// end are accepted and read as zero bytes, negative ones are refused.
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

// Container and encoding sit in separate bit fields of the format. An encoding without a case here
// leaves the container name alone, so Vorbis is described as plain "Ogg".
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

// Bytes of one sample of a libsndfile encoding; 0 for compressed ones.
int sample_bytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

bool placeholder_size(int64_t n) {
    return n == 0x7FFFF000 || n == 0x7FFF0000 || n == 0x7FFFFFFF || n == 0xFFFFFFFF;
}

// How many bytes libsndfile found a header to claim beyond the end of the
// file: its log gives "SIZE (should be FOUND)" for the chunks it cut.
std::string sf_log(void *sf) {
    std::string log(16384, '\0');
    sf_command(static_cast<SNDFILE *>(sf), SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    return log;
}

int64_t claimed_beyond_end(void *sf) {
    const std::string log = sf_log(sf);
    int64_t missing = 0;
    const std::string mark = " (should be ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t start = at;
        while (start > 0 && log[start - 1] >= '0' && log[start - 1] <= '9') --start;
        if (start == at) continue;
        const int64_t claimed = std::strtoll(log.c_str() + start, nullptr, 10);
        const int64_t found = std::strtoll(log.c_str() + at + mark.size(), nullptr, 10);
        if (!placeholder_size(claimed) && claimed > found) missing = std::max(missing, claimed - found);
    }
    return missing;
}

uint64_t be64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

Input::Input() = default;

// Runs before the members are destroyed, so the Source and the byte stream still exist while
// libsndfile closes.
Input::~Input() {
    if (sf_) sf_close(static_cast<SNDFILE *>(sf_));
}

void Input::open(const std::string &path) {
    bytes_.open(path);
    open_bytes();
}

void Input::open_fd(int fd) {
    bytes_.open_fd(fd);
    open_bytes();
}

void Input::open_memory(std::vector<uint8_t> bytes) {
    bytes_.open_memory(std::move(bytes));
    open_bytes();
}

void Input::open_raw(const std::string &path, const RawFormat &raw) {
    bytes_.open(path);
    raw_ = true;
    open_pcm(raw.pcm, raw.rate, bytes_.size(), "raw");
    // A negative size means unknown length; a partial last frame is then found by read_pcm when it
    // gets there.
    if (bytes_.size() >= 0 && bytes_.size() % raw.pcm.frame_bytes() != 0)
        throw ToolError(kExitInput, std::to_string(bytes_.size()) + " bytes are not a whole number of " +
                                        std::to_string(raw.pcm.frame_bytes()) + "-byte sample frames");
}

void Input::open_bytes() {
    uint8_t head[12] = {};
    size_t got = bytes_.read(head, 12);
    bytes_.throw_if_failed();
    if (got == 0) throw ToolError(kExitInput, "empty file");
    if (!bytes_.seek(0)) throw ToolError(kExitInput, "cannot go back to the start");
    if (got == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
        open_wav();
    else if (got >= 4 && std::memcmp(head, "RIFF", 4) == 0)
        throw ToolError(kExitInput, "truncated header (RIFF file without WAVE form)");
    else
        open_spooled(got >= 4 && std::memcmp(head, "caff", 4) == 0);
}

// The other formats' readers seek back (to a header, to the end for the
// length): a stream is spooled first, so that a pipe reads as the file.
void Input::open_spooled(bool caf) {
    if (!bytes_.seekable()) refuse_unknown_stream();
    bytes_.spool();
    if (caf) {
        open_caf();
        return;
    }
    open_sndfile({}, 0, bytes_.size());
    // An Ogg file whose last page libsndfile cannot find has lost its end.
    if ((format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && frames_ < 0)
        warn("the Ogg stream ends without its end mark (cut short?); encoding what it holds");
    if (frames_ > 0) {
        const int64_t beyond = claimed_beyond_end(sf_);
        const int64_t fb = static_cast<int64_t>(sample_bytes(format_)) * channels_;
        if (fb > 0 && beyond >= fb) warn_missing(beyond / fb);
    }
}

// Whether libsndfile knows the format, judged from the stream's first
// bytes alone: what it does not know is refused without spooling (an
// endless device would fill the disk).
void Input::refuse_unknown_stream() {
    std::vector<uint8_t> head(1 << 16);
    head.resize(bytes_.read(head.data(), head.size()));
    bytes_.throw_if_failed();
    if (!bytes_.seek(0)) throw ToolError(kExitInput, "cannot go back to the start");
    // The probe's file ends with what it holds: told of more, libsndfile
    // takes hostile chunk sizes at their word and allocates for them.
    Source probe;
    probe.length = static_cast<int64_t>(head.size());
    probe.header = std::move(head);
    SF_VIRTUAL_IO vio = {vio_len, vio_seek, vio_read, nullptr, vio_tell};
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    std::string why;
    {
        std::lock_guard<std::mutex> lock(g_sf_open_mutex);
        SNDFILE *sf = sf_open_virtual(&vio, SFM_READ, &info, &probe);
        if (sf)
            sf_close(sf);
        else
            why = sf_strerror(nullptr);
    }
    if (why.find("unknown format") != std::string::npos || why.find("not recognised") != std::string::npos)
        throw ToolError(kExitInput, "not a WAV, AIFF, FLAC or other supported audio file");
}

// A CAF file cut short gives a data size beyond its end, which libsndfile
// refuses: a copy of the header gives the size the file holds.
void Input::open_caf() {
    const int64_t size = bytes_.size();
    int64_t at = 8;
    uint8_t ch[12];
    while (at + 12 <= size && bytes_.seek(at) && bytes_.read(ch, 12) == 12) {
        const int64_t body = at + 12;
        const uint64_t csize = be64(ch + 4);
        if (std::memcmp(ch, "data", 4) == 0) {
            if (csize == ~uint64_t{0} || csize <= static_cast<uint64_t>(size - body)) break;
            std::vector<uint8_t> header(static_cast<size_t>(body));
            if (!bytes_.seek(0) || bytes_.read(header.data(), header.size()) != header.size()) break;
            const auto held = static_cast<uint64_t>(size - body);
            for (int i = 0; i < 8; ++i) header[static_cast<size_t>(body - 1 - i)] = static_cast<uint8_t>(held >> (8 * i));
            open_sndfile(std::move(header), body, size);
            const int64_t fb = static_cast<int64_t>(sample_bytes(format_)) * channels_;
            const int64_t beyond = static_cast<int64_t>(std::min<uint64_t>(csize, uint64_t{1} << 62)) - (size - body);
            if (fb > 0) warn_missing(beyond / fb);
            return;
        }
        if (csize > static_cast<uint64_t>(size)) break;
        at = body + static_cast<int64_t>(csize);
    }
    bytes_.throw_if_failed();
    open_sndfile({}, 0, size);
}

void Input::warn_missing(int64_t missing, int64_t have_frames) {
    if (missing <= 0 || rate_ <= 0) return;
    if (have_frames < 0) have_frames = frames_;
    const double have = have_frames > 0 ? static_cast<double>(have_frames) / rate_ : 0;
    warn("the file ends " + format_duration(static_cast<double>(missing) / rate_) +
         " short of the length its header gives (cut short?); encoding the " + format_duration(have) + " it holds");
}

void Input::open_wav() {
    WavLayout w = read_wav_layout(&bytes_, ignore_length_);
    if (!bytes_.seekable() && (w.needs_seek || !w.pcm_readable)) {
        // Data before the format, or an encoding libsndfile decodes: as a file.
        bytes_.spool();
        if (!bytes_.seek(0)) throw ToolError(kExitInput, "cannot go back to the start");
        w = read_wav_layout(&bytes_, ignore_length_);
    }
    if (!w.note.empty()) notes_.push_back(w.note);
    if (w.pcm_readable) {
        open_pcm(w.pcm, w.rate, w.data_bytes, w.extensible ? "WAV (extensible)" : "WAV");
        if (w.missing_bytes > 0) warn_missing(w.missing_bytes / w.pcm.frame_bytes());
        return;
    }
    std::vector<uint8_t> header = canonical_header(w);
    const auto h = static_cast<int64_t>(header.size());
    const int64_t data = w.data_bytes < 0 ? kStreamLength : std::min<int64_t>(w.data_bytes, 0xFFFFFFF0ll);
    open_sndfile(std::move(header), w.data_offset, h + data);
    const int64_t fb = static_cast<int64_t>(sample_bytes(format_)) * channels_;
    if (w.missing_bytes > 0 && fb > 0) warn_missing(w.missing_bytes / fb);
}

void Input::open_pcm(const PcmFormat &f, int rate, int64_t bytes, const char *what) {
    own_pcm_ = true;
    pcm_ = f;
    rate_ = rate;
    channels_ = f.channels;
    // Needs rate_ and channels_ set, and comes before the division by the frame size.
    check_shape();
    pcm_left_ = bytes;
    // Rounds down: 1002 bytes in 4-byte frames count as 250 frames.
    frames_ = bytes >= 0 ? bytes / f.frame_bytes() : -1;
    // True when 16-bit reads lose nothing, which includes 8-bit samples.
    exact16_ = !f.is_float && f.bits <= 16;
    description_ = pcm_description(what, f);
}

void Input::open_sndfile(std::vector<uint8_t> header, int64_t base, int64_t length) {
    src_ = std::make_unique<Source>();
    src_->bytes = &bytes_;
    src_->header = std::move(header);
    src_->base = base;
    src_->length = length;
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
    bytes_.throw_if_failed();
    if (!sf) {
        if (why.find("unknown format") != std::string::npos || why.find("not recognised") != std::string::npos)
            why = "not a WAV, AIFF, FLAC or other supported audio file";
        else if (why.find("possibly a pipe") != std::string::npos)
            why = "damaged, or not a supported audio file";
        throw ToolError(kExitInput, why);
    }
    sf_ = sf;
    channels_ = info.channels;
    rate_ = info.samplerate;
    frames_ = (info.frames > 0 && info.frames < (int64_t{1} << 50)) ? info.frames : -1;
    if (info.frames == 0) frames_ = 0;
    description_ = describe(info.format);
    format_ = info.format;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    exact16_ = sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8;
    check_shape();
    // Float files beyond full scale are clipped when converted, not wrapped.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void Input::check_shape() {
    if (channels_ <= 0) throw ToolError(kExitInput, "no audio channels");
    if (channels_ > kMaxInputChannels)
        throw ToolError(kExitInput, std::to_string(channels_) + " channels (at most " +
                                        std::to_string(kMaxInputChannels) + " are read)");
    if (rate_ < kMinInputRate || rate_ > kMaxInputRate)
        throw ToolError(kExitInput, "sample rate of " + std::to_string(rate_) + " Hz (" +
                                        std::to_string(kMinInputRate) + " to " + std::to_string(kMaxInputRate) +
                                        " Hz are read)");
}

size_t Input::read_pcm(void *dst, size_t n, bool as_float) {
    const auto fb = static_cast<size_t>(pcm_.frame_bytes());
    size_t want = n * fb;
    if (pcm_left_ >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), pcm_left_));
    buf_.resize(want);
    size_t got = bytes_.read(buf_.data(), want);
    bytes_.throw_if_failed();
    if (pcm_left_ >= 0) pcm_left_ -= static_cast<int64_t>(got);
    if (got < want && pcm_left_ > 0 && frames_ >= 0 && !bytes_.seekable()) {
        // A stream shorter than its header says: to its end.
        ended_short_ = true;
        pcm_left_ = 0;
    } else if (got < want && pcm_left_ > 0 && frames_ >= 0)
        throw ToolError(kExitInput, "input ended after " + std::to_string(read_ + static_cast<int64_t>(got / fb)) +
                                        " of " + std::to_string(frames_) + " samples");
    if (raw_ && got % fb != 0)
        throw ToolError(kExitInput, "input ends within a sample frame (" + std::to_string(got % fb) + " of " +
                                        std::to_string(fb) + " bytes)");
    const size_t frames = got / fb;
    const size_t samples = frames * static_cast<size_t>(channels_);
    if (as_float)
        decode_pcm(pcm_, buf_.data(), samples, static_cast<float *>(dst));
    else
        decode_pcm(pcm_, buf_.data(), samples, static_cast<int16_t *>(dst));
    read_ += static_cast<int64_t>(frames);
    return frames;
}

// n and the result count frames, so dst needs room for n times the channel count. Zero means the
// end.
size_t Input::read(float *dst, size_t n) {
    if (own_pcm_) return read_pcm(dst, n, true);
    return read_checked(sf_readf_float(static_cast<SNDFILE *>(sf_), dst, static_cast<sf_count_t>(n)));
}

size_t Input::read(int16_t *dst, size_t n) {
    if (own_pcm_) return read_pcm(dst, n, false);
    return read_checked(sf_readf_short(static_cast<SNDFILE *>(sf_), dst, static_cast<sf_count_t>(n)));
}

size_t Input::read_checked(int64_t got) {
    bytes_.throw_if_failed();
    if (got < 0) got = 0;
    if (ended_short_) return 0;
    const bool error = sf_error(static_cast<SNDFILE *>(sf_)) != SF_ERR_NO_ERROR;
    const int64_t have = read_ + got;
    // A compressed file cut short loses its decoder's sync at the cut, or
    // just ends: the audio before the cut is encoded.
    if ((error || got == 0) && frames_ > 0 && have < frames_ && have > 0) {
        ended_short_ = true;
        warn_missing(frames_ - have, have);
    } else if (error) {
        throw ToolError(kExitInput, std::string("read error: ") + sf_strerror(static_cast<SNDFILE *>(sf_)));
    } else if (got == 0 && frames_ > 0 && read_ < frames_) {
        throw ToolError(kExitInput, "input ended after " + std::to_string(read_) + " of " + std::to_string(frames_) +
                                        " samples");
    }
    read_ = have;
    return static_cast<size_t>(got);
}

}  // namespace mp3enc
