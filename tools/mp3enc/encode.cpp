#include "encode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>

#include "common.h"
#include "id3.h"
#include "infotag.h"
#include "input.h"
#include "source.h"
#include "mp3_enc.h"
#include "output.h"
#include "replaygain.h"
#include "stop.h"

#ifndef MP3ENC_VERSION
#define MP3ENC_VERSION "0.0.0"
#endif

namespace mp3enc {

int default_kbps(int rate, int channels) {
    int v = mpeg_version(rate);
    int stereo = v == 1 ? 128 : v == 2 ? 64 : 32;
    return channels == 1 ? stereo / 2 : stereo;
}

int default_lowpass(int kbps_per_channel) {
    static const int table[][2] = {{8, 3000},   {12, 4500},  {16, 5500},  {20, 7000},  {24, 8000},
                                   {32, 11000}, {40, 13500}, {48, 15000}, {56, 16000}, {64, 17000},
                                   {80, 18500}, {96, 19500}};
    for (const auto &row : table)
        if (kbps_per_channel <= row[0]) return row[1];
    return 20000;
}

int library_delay(int rate) { return mpeg_version(rate) == 1 ? 481 : 481 + 576; }
int lead_in(int rate) { return kStreamDelay - library_delay(rate); }

namespace {

struct Context {
    mp3_enc_context *ctx = nullptr;
    ~Context() { MP3_ENC_MemoryFree(&ctx); }
};

std::string list_rates(const int *table) {
    std::string s;
    for (int i = 0; i < 14; ++i) s += (i ? " " : "") + std::to_string(table[i]);
    return s;
}

// What is encoded: the stream's shape as the input and the options make it.
struct Plan {
    int channels = 2, rate = 44100, kbps = 128, lowpass = 0;
    bool joint = true, vbr = false;
};

void open_input(const Options &opt, Job &job, Input *in, Progress *progress) {
    if (!job.memory.empty()) {
        in->open_memory(std::move(job.memory));
    } else if (opt.raw) {
        RawFormat raw;
        raw.rate = opt.raw_rate;
        raw.pcm.bits = opt.raw_bits;
        raw.pcm.is_signed = opt.raw_signed;
        raw.pcm.big_endian = opt.raw_big_endian != opt.raw_swap;
        raw.pcm.channels = opt.mode == 'm' ? 1 : 2;
        in->open_raw(job.input, raw);
    } else {
        in->open(job.input);
    }
    const std::string who = "mp3enc: " + job.label + ": ";
    for (const std::string &n : in->notes()) progress->note(who + n);
    std::string length = in->frames() >= 0 ? format_duration(static_cast<double>(in->frames()) / in->rate())
                                           : std::string("length not given");
    progress->note(who + in->description() + ", " + std::to_string(in->rate()) + " Hz, " +
                   std::to_string(in->channels()) + (in->channels() == 1 ? " channel, " : " channels, ") + length);
}

void check_bit_rate(const Plan &p) {
    const int *table = bitrate_table(p.rate);
    if (!p.vbr) {
        bool ok = false;
        for (int i = 0; i < 14; ++i) ok = ok || table[i] == p.kbps;
        if (!ok)
            throw ToolError(kExitUsage, std::to_string(p.kbps) + " kbit/s is not a bit rate at " +
                                            std::to_string(p.rate) + " Hz (" + list_rates(table) + ")");
    } else if (p.kbps < table[0] || p.kbps > table[13]) {
        throw ToolError(kExitUsage, "a mean of " + std::to_string(p.kbps) + " kbit/s is outside " +
                                        std::to_string(table[0]) + "-" + std::to_string(table[13]) + " at " +
                                        std::to_string(p.rate) + " Hz");
    }
}

Plan plan_stream(const Options &opt, const Input &in, const std::string &label, Progress *progress) {
    Plan p;
    const bool mono = in.channels() == 1 || opt.mode == 'm';
    if (in.channels() > 2 && !mono)
        throw ToolError(kExitInput, std::to_string(in.channels()) +
                                        " channels; only mono and stereo can be encoded (--mono downmixes)");
    p.channels = mono ? 1 : 2;
    p.rate = opt.resample_hz ? opt.resample_hz
                             : supported_rate(in.rate()) ? in.rate() : nearest_supported_rate(in.rate());
    if (p.rate != in.rate())
        progress->note("mp3enc: " + label + ": resampling " + std::to_string(in.rate()) + " Hz to " +
                       std::to_string(p.rate) + " Hz");
    if (in.channels() > 2 || (in.channels() == 2 && mono))
        progress->note("mp3enc: " + label + ": downmixing " + std::to_string(in.channels()) + " channels to mono");
    p.vbr = opt.vbr;
    p.kbps = opt.bitrate_kbps ? opt.bitrate_kbps : default_kbps(p.rate, p.channels);
    check_bit_rate(p);
    p.lowpass = opt.lowpass_hz >= 0 ? opt.lowpass_hz : default_lowpass(p.kbps / p.channels);
    if (p.lowpass == 0 || p.lowpass > p.rate / 2) p.lowpass = p.rate / 2;
    p.joint = p.channels == 2 && opt.mode == 'j';
    return p;
}

void start_encoder(const Options &opt, const Plan &p, Context *enc) {
    mp3_enc_config cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.sample_rate = p.rate;
    cfg.bit_rate = p.kbps * 1000;
    cfg.channels = static_cast<uint16_t>(p.channels);
    cfg.ms_enabled = static_cast<uint16_t>(opt.mode == 'j' ? 1 : 0);
    cfg.vbr = static_cast<uint16_t>(p.vbr ? 1 : 0);
    cfg.bandwidth = p.lowpass;
    if (MP3_ENC_MemoryAlloc(&enc->ctx) != 0) throw ToolError(kExitEncoder, "out of memory");
    if (MP3_ENC_Init(&cfg, enc->ctx) != 0) throw ToolError(kExitEncoder, "the encoder refused the configuration");
}

void check_not_input(const Job &job) {
    if (job.output == "-" || job.input == "-" || !job.memory.empty()) return;
    struct stat a, b;
    if (::stat(job.input.c_str(), &a) == 0 && ::stat(job.output.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        throw ToolError(kExitUsage, "INPUT and OUTPUT are the same file");
}

// The audio frames on their way out: sizes for the seek table, the CRC and
// the byte count for the Info frame.
struct FrameSink {
    Output *out;
    std::vector<uint16_t> sizes;
    uint16_t crc = 0;
    int64_t bytes = 0;

    void deliver(const uint8_t *buf, uint32_t len) {
        size_t at = 0;
        while (at < len) {
            int n = frame_length(buf + at, len - at, nullptr);
            if (n <= 0 || at + static_cast<size_t>(n) > len)
                throw ToolError(kExitEncoder, "the encoder delivered a malformed frame");
            sizes.push_back(static_cast<uint16_t>(n));
            at += static_cast<size_t>(n);
        }
        crc = crc16(crc, buf, len);
        out->write(buf, len);
        bytes += len;
    }
};

// Frames whose decoded samples cover n input samples. A floor for tiny
// inputs: ffmpeg's probe is sure of a stream only from seven frames on (the
// Info frame counts), and a shorter one can tie with another format and be
// refused. Six frames of 576 samples; of 1152, as many as keep the padding
// inside the Info frame's 12 bits.
int64_t frames_covering(int64_t n, int stream_delay, int spf) {
    const int64_t min_frames = spf == 576 ? 6 : 4;
    return std::max<int64_t>(min_frames, (stream_delay + n + spf - 1) / spf);
}

// The Info frame: counted in full at the end on a seekable output; on a
// pipe, written up front from the known input length, or left out.
class InfoWriter {
public:
    InfoWriter(const Plan &p, int source_rate, int64_t total, Output *out)
        : out_(out), info_(p.rate, p.channels, p.joint, p.vbr ? 0 : p.kbps), spf_(samples_per_frame(p.rate)) {
        f_.vbr = p.vbr;
        f_.lowpass_hz = p.lowpass;
        f_.kbps = p.kbps;
        f_.source_rate = source_rate;
        f_.channels = p.channels;
        f_.joint = p.joint;
        delay_ = library_delay(p.rate) + lead_in(p.rate);
        f_.delay = delay_ - kDecoderDelay;
        at_ = out->written();
        written_ = out->seekable() || total >= 0;
        if (written_ && !out->seekable()) {
            f_.have_frames = true;
            f_.frames = static_cast<uint32_t>(frames_covering(total, delay_, spf_));
            f_.padding = static_cast<int>(f_.frames * spf_ - total - f_.delay);
        }
        if (written_) {
            std::vector<uint8_t> b = info_.build(f_);
            out->write(b.data(), b.size());
        }
    }

    bool written() const { return written_; }
    int stream_delay() const { return delay_; }
    void set_gain(const Loudness &l) {
        f_.have_gain = true;
        f_.gain_tenths_db = static_cast<int>(std::lround(l.gain_db() * 10));
        f_.peak = static_cast<uint32_t>(std::lround(l.peak() * (1 << 23)));
    }

    void finish(int64_t samples, const std::vector<uint16_t> &sizes, int64_t audio_bytes, uint16_t crc) {
        if (!written_ || !out_->seekable()) return;
        const auto frames = static_cast<int64_t>(sizes.size());
        f_.have_frames = true;
        f_.have_bytes = true;
        f_.frames = static_cast<uint32_t>(frames);
        f_.bytes = static_cast<uint32_t>(info_.size() + static_cast<size_t>(audio_bytes));
        f_.padding = static_cast<int>(frames * spf_ - samples - f_.delay);
        f_.music_crc = crc;
        InfoFrame::fill_toc(sizes, static_cast<uint32_t>(info_.size()), f_.bytes, f_.toc);
        out_->rewrite(at_, info_.build(f_));
    }

private:
    Output *out_;
    InfoFrame info_;
    InfoFields f_;
    int spf_, delay_ = 0;
    int64_t at_ = 0;
    bool written_ = false;
};

// Feeds the whole input and the closing silence; returns the input samples.
int64_t encode_all(const Plan &p, PcmSource *src, Context *enc, FrameSink *sink, int stream_delay,
                   Loudness *loudness, Progress *progress) {
    static thread_local uint8_t out_buf[2 * MP3_ENC_OUT_BUF_BYTES];
    uint32_t out_len = 0;
    MP3_ENC_SetOutput(enc->ctx, out_buf, &out_len);
    const int spf = samples_per_frame(p.rate);
    int16_t pcm[2304];
    int64_t samples = 0, fed = 0;
    const int64_t pre = lead_in(p.rate);  // silence before the input, not measured
    auto feed = [&]() {
        throw_if_stopped();
        out_len = 0;
        if (MP3_ENC_EncoderProcess(pcm, static_cast<int16_t>(spf), enc->ctx) != 0)
            throw ToolError(kExitEncoder, "the encoder rejected a frame");
        ++fed;
        sink->deliver(out_buf, out_len);
    };
    for (;;) {
        int got = src->next_block(pcm, spf);
        if (got == 0) break;
        if (loudness) loudness->add(pcm, static_cast<int>(std::clamp<int64_t>(pre - samples, 0, got)), got);
        samples += got;
        feed();
        progress->add_done(static_cast<double>(got) / p.rate);
    }
    samples -= pre;
    // Silence until the decoded stream covers the last input sample. The
    // library delivers a frame for every call but the first.
    std::memset(pcm, 0, sizeof pcm);
    while (fed - 1 < frames_covering(samples, stream_delay, spf)) feed();
    out_len = 0;
    MP3_ENC_ExitEncoder(enc->ctx);
    sink->deliver(out_buf, out_len);
    return samples;
}

std::string summary(const Job &job, const Plan &p, int64_t samples, const FrameSink &sink, double wall) {
    const int64_t frames = static_cast<int64_t>(sink.sizes.size());
    double seconds = static_cast<double>(samples) / p.rate;
    double stream_seconds = static_cast<double>(frames * samples_per_frame(p.rate)) / p.rate;
    double mean_kbps = stream_seconds > 0 ? static_cast<double>(sink.bytes) * 8 / stream_seconds / 1000 : 0;
    char line[512];
    std::snprintf(line, sizeof line, "%s -> %s: %s, %lld frames, %.1f kbit/s%s, %d Hz %s, %.1fx real time",
                  job.label.c_str(), job.output == "-" ? "stdout" : job.output.c_str(),
                  format_duration(seconds).c_str(), static_cast<long long>(frames), mean_kbps,
                  p.vbr ? " mean (VBR)" : "", p.rate, p.channels == 1 ? "mono" : p.joint ? "joint stereo" : "stereo",
                  wall > 0 ? seconds / wall : 0.0);
    return line;
}

void set_user(Tags *t, const std::string &key, const std::string &value) {
    for (auto &u : t->user)
        if (u.first == key) {
            u.second = value;
            return;
        }
    t->user.emplace_back(key, value);
}

// The tags of a job. With gain_fields, the ReplayGain TXXX frames hold
// values of the greatest length, so that the tag's size is what the real
// values need at most.
Tags make_tags(const Options &opt, const Picture *picture, bool gain_fields) {
    Tags t;
    t.title = opt.title;
    t.artist = opt.artist;
    t.album = opt.album;
    t.year = opt.year;
    t.comment = opt.comment;
    t.track = opt.track;
    t.genre = opt.genre;
    t.encoder = std::string("mp3enc ") + MP3ENC_VERSION;
    t.picture = picture;
    if (gain_fields) {
        set_user(&t, "REPLAYGAIN_TRACK_GAIN", "-99.99 dB");
        set_user(&t, "REPLAYGAIN_TRACK_PEAK", "9.999999");
        if (opt.album_gain) {
            set_user(&t, "REPLAYGAIN_ALBUM_GAIN", "-99.99 dB");
            set_user(&t, "REPLAYGAIN_ALBUM_PEAK", "9.999999");
        }
    }
    return t;
}

void run(const Options &opt, Job &job, Progress *progress, JobResult *res) {
    Input in;
    open_input(opt, job, &in, progress);
    const Plan p = plan_stream(opt, in, job.label, progress);
    Context enc;
    start_encoder(opt, p, &enc);
    const int pre = lead_in(p.rate);
    PcmSource src(&in, p.channels, p.rate, pre);
    const int64_t total = src.total() >= 0 ? src.total() - pre : -1;  // input samples
    if (total > 0) progress->add_total(static_cast<double>(total) / p.rate);

    // The input is readable and the stream configured: now the output.
    check_not_input(job);
    Output out(job.output);
    out.open();
    const bool v2 = opt.id3 != Options::Id3::V1;
    // ReplayGain goes where the output can be rewritten once it is known.
    std::shared_ptr<Loudness> loudness;
    if (opt.replaygain && out.seekable())
        loudness = std::make_shared<Loudness>(p.channels, p.rate);
    else if (opt.replaygain)
        progress->note("mp3enc: " + job.label + ": the output cannot seek: no ReplayGain");
    res->tags = make_tags(opt, job.picture, loudness && v2);
    std::vector<uint8_t> id3 = v2 ? build_id3v2(res->tags) : std::vector<uint8_t>();
    res->id3_size = id3.size();
    out.write(id3.data(), id3.size());

    InfoWriter info(p, in.rate(), total, &out);
    if (!info.written())
        progress->note("mp3enc: " + job.label + ": the output cannot seek and the input does not give its length: "
                       "no Info frame (players estimate the duration)");
    else if (!out.seekable())
        progress->note("mp3enc: " + job.label + ": the output cannot seek: Info frame written up front from the "
                       "input's length");
    FrameSink sink{&out, {}, 0, 0};
    auto t0 = std::chrono::steady_clock::now();
    const int64_t samples = encode_all(p, &src, &enc, &sink, info.stream_delay(), loudness.get(), progress);
    if (total >= 0 && samples != total) throw ToolError(kExitInput, "input length changed while reading");
    if (loudness) {
        info.set_gain(*loudness);
        if (v2) {
            set_user(&res->tags, "REPLAYGAIN_TRACK_GAIN", format_gain(loudness->gain_db()));
            set_user(&res->tags, "REPLAYGAIN_TRACK_PEAK", format_peak(loudness->peak()));
            out.rewrite(0, build_id3v2(res->tags, res->id3_size));
        }
    }
    info.finish(samples, sink.sizes, sink.bytes, sink.crc);
    if (opt.id3 != Options::Id3::V2) {
        std::vector<std::string> notes;
        std::vector<uint8_t> v1 = build_id3v1(res->tags, &notes);
        for (const std::string &n : notes) progress->note("mp3enc: " + job.label + ": " + n);
        out.write(v1.data(), v1.size());
    }
    out.commit();
    res->loudness = loudness;
    if (v2 && job.output != "-") res->output = job.output;
    res->summary = summary(job, p, samples, sink,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

JobResult encode_job(const Options &opt, Job &job, Progress *progress) {
    JobResult res;
    try {
        run(opt, job, progress, &res);
    } catch (const ToolError &e) {
        res.code = e.code;
        res.error = e.what();
    } catch (const std::bad_alloc &) {
        res.code = kExitInput;
        res.error = "out of memory";
    }
    if (res.code != 0)
        res.file = res.code == kExitOutput ? (job.output == "-" ? "stdout" : job.output) : job.label;
    return res;
}

bool write_album_gain(std::vector<JobResult> *results, Progress *progress) {
    std::vector<const Loudness *> tracks;
    double peak = 0;
    for (const JobResult &r : *results)
        if (r.code == 0 && r.loudness) {
            tracks.push_back(r.loudness.get());
            peak = std::max(peak, r.loudness->peak());
        }
    if (tracks.empty()) return true;
    const std::string gain = format_gain(Loudness::album_gain_db(tracks));
    for (JobResult &r : *results) {
        if (r.code != 0 || !r.loudness || r.output.empty()) continue;
        set_user(&r.tags, "REPLAYGAIN_ALBUM_GAIN", gain);
        set_user(&r.tags, "REPLAYGAIN_ALBUM_PEAK", format_peak(peak));
        std::vector<uint8_t> tag = build_id3v2(r.tags, r.id3_size);
        // The tag keeps its size, so the rest of the file stays in place.
        int fd = ::open(r.output.c_str(), O_WRONLY | O_CLOEXEC);
        bool ok = fd >= 0 && tag.size() == r.id3_size &&
                  ::pwrite(fd, tag.data(), tag.size(), 0) == static_cast<ssize_t>(tag.size());
        if (fd >= 0) ok = ::close(fd) == 0 && ok;
        if (!ok) {
            progress->error("mp3enc: " + r.output + ": cannot write the album gain: " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

}  // namespace mp3enc
