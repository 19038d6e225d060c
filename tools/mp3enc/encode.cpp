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
#include "condition.h"
#include "id3.h"
#include "input.h"
#include "lane.h"
#include "mp3_stream.h"
#include "output.h"
#include "rates.h"
#include "replaygain.h"
#include "source.h"
#include "source_tags.h"
#include "stop.h"
#include "watch.h"
#include "text.h"

#ifndef MP3ENC_VERSION
// Used when the build defines no version; it ends up in the encoder field of the tags.
#define MP3ENC_VERSION "0.0.0"
#endif

namespace mp3enc {

namespace {

// The tag, its image straight from the one copy all jobs share.
void write_tag(Output *out, const Id3Parts &tag) {
    out->write(tag.head.data(), tag.head.size());
    if (tag.art) out->write(tag.art->data(), tag.art->size());
    out->write(tag.tail.data(), tag.tail.size());
}

// The tag again with other values: the image stays where it is.
void rewrite_tag(Output *out, const Id3Parts &tag) {
    out->rewrite(0, tag.head);
    out->rewrite(static_cast<int64_t>(tag.size() - tag.tail.size()), tag.tail);
}

std::string list_rates(const int *table) {
    std::string s;
    for (int i = 0; i < 14; ++i) s += (i ? " " : "") + std::to_string(table[i]);
    return s;
}

// What is encoded: the stream's shape as the input and the options make it.
struct Plan {
    int channels = 2, rate = 44100;
    int kbps = 0;      // 0: the library's default for the rate and channels
    int lowpass = -1;  // Hz; -1: the library's default for the bit rate, 0: none
    int quality = -1;  // quality VBR's level, -1 for CBR and mean-rate VBR
    bool joint = true, vbr = false;
    int source_channels = 2;  // what the source delivers (2 for -m l/r on stereo)
    int pick = -1;            // -m l/r: the channel coded, else -1
    int min_kbps = 0, max_kbps = 0;  // quality VBR's bounds, 0 for none
};

void open_input(const Options &opt, Job &job, Input *in, Progress *progress) {
    const std::string label = job.label;
    in->set_ignore_length(opt.ignore_length);
    if (!opt.quiet) in->set_warning_sink([progress, label](const std::string &w) {
        progress->error("mp3enc: " + label + ": " + w);
    });
    if (!job.memory.empty()) {
        in->open_memory(std::move(job.memory));
    } else if (opt.raw) {
        RawFormat raw;
        raw.rate = opt.raw_rate;
        raw.pcm.bits = opt.raw_bits;
        raw.pcm.is_signed = opt.raw_signed;
        raw.pcm.big_endian = opt.raw_big_endian != opt.raw_swap;
        raw.pcm.channels = opt.mode == 'm' && !opt.channel_pick ? 1 : 2;
        in->open_raw(job.input, raw);
    } else {
        in->open(job.input);
    }
    if (!progress) return;
    const std::string who = "mp3enc: " + job.label + ": ";
    for (const std::string &n : in->notes()) progress->note(who + n);
    std::string length = in->frames() >= 0 ? format_duration(static_cast<double>(in->frames()) / in->rate())
                                           : std::string("length not given");
    progress->note(who + in->description() + ", " + std::to_string(in->rate()) + " Hz, " +
                   std::to_string(in->channels()) + (in->channels() == 1 ? " channel, " : " channels, ") + length);
}

// Expects a nonzero kbps and the final rate, since the table depends on it. A constant rate must
// be one of the 14 entries, while a mean only has to lie between the first and the last. At 44100
// Hz, 100 kbit/s is thus refused as a constant rate but accepted as a mean.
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

// A granule of a channel carries at most 4095 bits of coded data (576
// samples), whatever the frame size: a mean above that is out of reach.
void note_unreachable_mean(const Plan &p, const std::string &label, Progress *progress) {
    // For 44100 Hz mono this is 4095 * 44100 / 576 = 313523 bit/s, so 313: a mean of 320 gets the
    // note. In stereo the limit is 627, above the highest bit rate, and nothing is said. A kbps of
    // 0, the library's default, never exceeds the limit.
    const int coded_max = static_cast<int>(4095LL * p.rate * p.channels / 576 / 1000);
    if (!p.vbr || p.quality >= 0 || p.kbps <= coded_max) return;
    progress->note("mp3enc: " + label + ": a mean of " + std::to_string(p.kbps) + " kbit/s is more than " +
                   std::to_string(p.rate) + " Hz " + (p.channels == 1 ? "mono" : "stereo") + " can code (at most " +
                   std::to_string(coded_max) + " kbit/s); the stream will be smaller");
}

bool has_rate(int rate, int kbps) {
    const int *table = bitrate_table(rate);
    return std::find(table, table + 14, kbps) != table + 14;
}

// A constant rate the encoding rate has not (-b 8 at 44.1 kHz) is coded at
// the rate nearest to it that has one.
int rate_for_bit_rate(int rate, int kbps) {
    static const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    int best = rate;
    for (int r : rates)
        if (has_rate(r, kbps) && (!has_rate(best, kbps) || std::abs(r - rate) < std::abs(best - rate))) best = r;
    return best;
}

Plan plan_stream(const Options &opt, const Input &in, const std::string &label, Progress *progress) {
    Plan p;
    const bool mono = in.channels() == 1 || opt.mode == 'm';
    if (opt.channel_pick && in.channels() >= 2) p.pick = opt.channel_pick == 'l' ? 0 : 1;
    if (in.channels() > 2 && !mono)
        throw ToolError(kExitInput, std::to_string(in.channels()) +
                                        " channels; only mono and stereo can be encoded (--mono downmixes)");
    p.channels = mono ? 1 : 2;
    p.source_channels = p.pick >= 0 ? 2 : p.channels;
    p.rate = opt.resample_hz ? opt.resample_hz
                             : supported_rate(in.rate()) ? in.rate() : nearest_supported_rate(in.rate());
    if (!opt.resample_hz && !opt.vbr && opt.bitrate_kbps > 0) p.rate = rate_for_bit_rate(p.rate, opt.bitrate_kbps);
    // A mean below the smallest MPEG-1 frame (--abr 8 or 16 at 32-48 kHz)
    // is reached at half the rate, where the MPEG-2 frames start at 8 kbit/s.
    if (!opt.resample_hz && opt.vbr && opt.vbr_quality < 0 && opt.bitrate_kbps > 0 &&
        opt.bitrate_kbps < bitrate_table(p.rate)[0])
        p.rate /= 2;
    if (p.rate != in.rate())
        progress->note("mp3enc: " + label + ": resampling " + std::to_string(in.rate()) + " Hz to " +
                       std::to_string(p.rate) + " Hz");
    if (p.pick >= 0)
        progress->note("mp3enc: " + label + ": coding the " + (p.pick ? "right" : "left") + " channel alone");
    else if (in.channels() > 2 || (in.channels() == 2 && mono))
        progress->note("mp3enc: " + label + ": downmixing " + std::to_string(in.channels()) + " channels to mono");
    p.vbr = opt.vbr;
    p.quality = opt.vbr ? opt.vbr_quality : -1;
    p.kbps = p.quality >= 0 ? 0 : opt.bitrate_kbps;  // quality VBR: the library's rate for the level
    if (p.kbps != 0) check_bit_rate(p);
    note_unreachable_mean(p, label, progress);
    p.lowpass = opt.lowpass_hz;
    p.joint = p.channels == 2 && opt.mode == 'j';
    if (p.quality >= 0) {
        p.min_kbps = opt.min_kbps;
        p.max_kbps = opt.max_kbps;
        for (int k : {p.min_kbps, p.max_kbps})
            if (k != 0 && !has_rate(p.rate, k))
                throw ToolError(kExitUsage, std::to_string(k) + " kbit/s (-b, -B) is not a bit rate at " +
                                                std::to_string(p.rate) + " Hz (" + list_rates(bitrate_table(p.rate)) +
                                                ")");
    }
    return p;
}

// The library's stream: framing, padding and the Info frame.
class Stream {
public:
    Stream(const Options &opt, const Plan &p, int source_rate, bool tracks) {
        mp3_stream_config cfg;
        mp3_stream_config_default(&cfg);
        cfg.sample_rate = p.rate;
        cfg.channels = p.channels;
        cfg.bit_rate = p.kbps * 1000;
        cfg.mode = p.channels == 1 ? MP3_STREAM_MONO : opt.mode == 'j' ? MP3_STREAM_JOINT : MP3_STREAM_STEREO;
        cfg.vbr = p.quality >= 0 ? MP3_STREAM_VBR : p.vbr ? MP3_STREAM_ABR : MP3_STREAM_CBR;
        if (p.quality >= 0) cfg.quality = p.quality;
        cfg.lowpass_hz = p.lowpass;
        cfg.source_rate = source_rate;
        cfg.profile = opt.profile;
        cfg.crc = opt.crc ? 1 : 0;
        cfg.tracks = tracks ? 1 : 0;
        cfg.threads = opt.threads;
        cfg.min_bit_rate = p.min_kbps * 1000;
        cfg.max_bit_rate = p.max_kbps * 1000;
        const int err = mp3_stream_open(&s_, &cfg);
        if (err == MP3_STREAM_ERR_NO_MEMORY) throw ToolError(kExitEncoder, "out of memory");
        if (err != MP3_STREAM_OK)
            throw ToolError(kExitEncoder,
                            std::string("the encoder refused the configuration: ") + mp3_stream_strerror(err));
        buf_.resize(mp3_stream_max_output(s_, kMaxChunk));
    }
    ~Stream() { mp3_stream_close(s_); }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    static constexpr size_t kMaxChunk = 1152;  // sample frames per encode call

    // Where the audio frames go: the output (none in a measuring pass) and
    // the watch that reads them back, on its lane when it has one.
    void attach(Output *out, StreamWatch *watch, Lane *lane) {
        out_ = out;
        watch_ = watch;
        lane_ = lane;
        audio_bytes_ = 0;
    }
    // Ends the track (its last frames to the attached output) and starts
    // the next; returns the ended track's final Info frame.
    std::vector<uint8_t> next_track() {
        std::vector<uint8_t> info(MP3_STREAM_INFO_FRAME_MAX);
        const size_t size = info_frame().size();
        size_t n = 0;
        check(mp3_stream_next_track(s_, buf_.data(), buf_.size(), &n, info.data(), info.size()));
        write(n);
        info.resize(size);
        return info;
    }
    // A block as the source delivers it: channel c from sample 1152 * c.
    void encode(const int16_t *planar, size_t frames) {
        const int16_t *planes[2] = {planar, planar + 1152};
        size_t n = 0;
        check(mp3_stream_encode_planar(s_, planes, frames, buf_.data(), buf_.size(), &n));
        write(n);
    }
    void finish() {
        size_t n = 0;
        check(mp3_stream_finish(s_, buf_.data(), buf_.size(), &n));
        write(n);
    }
    void set_gain(double gain_db, double peak) {
        mp3_stream_set_replay_gain(s_, static_cast<int32_t>(std::lround(gain_db * 10)),
                                   static_cast<uint32_t>(std::lround(std::min(peak, 255.0) * (1 << 23))));
    }
    // Before finish the placeholder, after it the final frame.
    std::vector<uint8_t> info_frame() {
        std::vector<uint8_t> f(MP3_STREAM_INFO_FRAME_MAX);
        size_t n = 0;
        check(mp3_stream_info_frame(s_, f.data(), f.size(), &n));
        f.resize(n);
        return f;
    }
    std::vector<uint8_t> info_frame_for_length(int64_t input_frames) {
        std::vector<uint8_t> f(MP3_STREAM_INFO_FRAME_MAX);
        size_t n = 0;
        check(mp3_stream_info_frame_for_length(s_, static_cast<uint64_t>(input_frames), f.data(), f.size(), &n));
        f.resize(n);
        return f;
    }
    int64_t frames() const { return static_cast<int64_t>(mp3_stream_frame_count(s_)); }
    int64_t audio_bytes() const { return audio_bytes_; }

private:
    static void check(int err) {
        if (err != MP3_STREAM_OK) throw ToolError(kExitEncoder, std::string("encoder: ") + mp3_stream_strerror(err));
    }
    void write(size_t n) {
        if (out_) out_->write(buf_.data(), n);
        if (watch_ && n > 0 && lane_) {
            StreamWatch *w = watch_;
            lane_->post([w, bytes = std::vector<uint8_t>(buf_.data(), buf_.data() + n)] {
                w->add(bytes.data(), bytes.size());
            });
        } else if (watch_ && n > 0) {
            watch_->add(buf_.data(), n);
        }
        audio_bytes_ += static_cast<int64_t>(n);
    }

    mp3_stream *s_ = nullptr;
    Output *out_ = nullptr;
    StreamWatch *watch_ = nullptr;
    Lane *lane_ = nullptr;
    std::vector<uint8_t> buf_;
    int64_t audio_bytes_ = 0;
};

// Compares device and inode instead of names, so a symbolic link, a hard link or another spelling
// of the path is caught too. It has to run before the output is opened, while the input is still
// intact. An output that does not exist yet fails stat and passes.
void check_not_input(const Job &job) {
    if (job.output == "-" || job.input == "-" || !job.memory.empty()) return;
    struct stat a, b;
    if (::stat(job.input.c_str(), &a) == 0 && ::stat(job.output.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        throw ToolError(kExitUsage, "INPUT and OUTPUT are the same file");
}

// The Info frame: counted in full at the end on a seekable output; on a
// pipe, written up front from the known input length, or left out.
class InfoWriter {
public:
    InfoWriter(Stream *stream, int64_t total, Output *out, bool wanted) : stream_(stream), out_(out) {
        at_ = out->written();
        written_ = wanted && (out->seekable() || total >= 0);
        if (!written_) return;
        std::vector<uint8_t> b = out->seekable() ? stream->info_frame() : stream->info_frame_for_length(total);
        out->write(b.data(), b.size());
    }

    bool written() const { return written_; }

    void finish() {
        if (written_ && out_->seekable()) out_->rewrite(at_, stream_->info_frame());
    }
    // A chained track's final frame, which the next track's start gave.
    void finish(const std::vector<uint8_t> &final_frame) {
        if (written_ && out_->seekable()) out_->rewrite(at_, final_frame);
    }

private:
    Stream *stream_;
    Output *out_;
    int64_t at_ = 0;
    bool written_ = false;
};

// Feeds the whole input; returns the input samples.
// The threads of a job beside the encoder's: with three or more the
// loudness runs on a lane of its own, with four or more the decode of the
// output on another (with three they share one).
struct Lanes {
    explicit Lanes(int threads) {
        if (threads >= 3) loudness_lane = std::make_unique<Lane>();
        if (threads >= 4) watch_lane = std::make_unique<Lane>();
    }
    Lane *loudness() const { return loudness_lane.get(); }
    Lane *watch() const { return watch_lane ? watch_lane.get() : loudness_lane.get(); }
    // Before the loudness or the watch is read.
    void wait() {
        if (loudness_lane) loudness_lane->wait();
        if (watch_lane) watch_lane->wait();
    }
    std::unique_ptr<Lane> loudness_lane, watch_lane;
};

int64_t encode_all(const Plan &p, PcmSource *src, Stream *stream, Conditioner *cond,
                   const std::shared_ptr<Loudness> &loudness, Lane *lane, Progress *progress) {
    const int spf = samples_per_frame(p.rate);
    int16_t pcm[2304];
    int64_t samples = 0;
    for (;;) {
        throw_if_stopped();
        const int got = src->next_block(pcm, spf);
        if (got == 0) break;
        samples += got;
        // -m l / -m r: the chosen channel is the stream's one channel.
        if (p.pick > 0) std::copy(pcm + 1152, pcm + 1152 + spf, pcm);
        cond->process(pcm, got);
        if (loudness && lane) {
            auto block = std::make_unique<int16_t[]>(2304);
            std::copy(pcm, pcm + 2304, block.get());
            lane->post([loudness, b = std::shared_ptr<int16_t[]>(std::move(block)), got] { loudness->add(b.get(), 0, got); });
        } else if (loudness) {
            loudness->add(pcm, 0, got);
        }
        stream->encode(pcm, static_cast<size_t>(got));
        if (progress) progress->add_done(static_cast<double>(got) / p.rate);
    }
    return samples;
}

std::string format_size(int64_t bytes) {
    char s[32];
    if (bytes < 10 * 1024)
        std::snprintf(s, sizeof s, "%lld bytes", static_cast<long long>(bytes));
    else if (bytes < 10 * 1024 * 1024)
        std::snprintf(s, sizeof s, "%.1f KiB", bytes / 1024.0);
    else
        std::snprintf(s, sizeof s, "%.1f MiB", bytes / 1048576.0);
    return s;
}

// One line: what became of the input, the size, and the rates the frames took.
std::string summary(const Job &job, const Plan &p, int64_t samples, const Stream &stream, const StreamWatch &w,
                    int64_t size, double wall) {
    const int64_t frames = w.frames();
    double seconds = static_cast<double>(samples) / p.rate;
    double stream_seconds = static_cast<double>(frames * samples_per_frame(p.rate)) / p.rate;
    double mean_kbps = stream_seconds > 0 ? static_cast<double>(stream.audio_bytes()) * 8 / stream_seconds / 1000 : 0;
    std::string spread;
    if (p.vbr && w.frames() > 0)
        spread = " (VBR " + std::to_string(bitrate_table(p.rate)[w.least_index() - 1]) + "-" +
                 std::to_string(bitrate_table(p.rate)[w.greatest_index() - 1]) + ")";
    char line[512];
    std::snprintf(line, sizeof line, "%s -> %s: %s, %s, %lld frames, %.1f kbit/s%s, %d Hz %s, %.1fx real time",
                  job.label.c_str(), job.output == "-" ? "stdout" : printable(job.output).c_str(),
                  format_duration(seconds).c_str(), format_size(size).c_str(), static_cast<long long>(frames),
                  mean_kbps, spread.c_str(), p.rate,
                  p.channels == 1 ? "mono" : p.joint ? "joint stereo" : "stereo", wall > 0 ? seconds / wall : 0.0);
    return line;
}

// The low-pass the Info frame's extension records (100 Hz units, after
// the counts its flags announce and the encoder's name and revision); 0
// when it does not say.
int info_lowpass(const std::vector<uint8_t> &f) {
    for (size_t at = 4; at + 8 <= f.size() && at < 64; ++at) {
        if (std::memcmp(&f[at], "Info", 4) != 0 && std::memcmp(&f[at], "Xing", 4) != 0) continue;
        const uint8_t flags = f[at + 7];
        const size_t ext = at + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) +
                           (flags & 8 ? 4 : 0);
        return ext + 10 < f.size() ? f[ext + 10] * 100 : 0;
    }
    return 0;
}

// --verbose: how the frames were coded.
std::string stats(const Job &job, const Plan &p, const StreamWatch &w, int info_lowpass_hz) {
    char line[256];
    std::string lowpass = p.lowpass == 0           ? std::string("none")
                          : p.lowpass > 0          ? std::to_string(std::min(p.lowpass, p.rate / 2)) + " Hz"
                          : info_lowpass_hz > 0    ? std::to_string(info_lowpass_hz) + " Hz"
                                                   : std::string("by the bit rate");
    std::snprintf(line, sizeof line, "mp3enc: %s: mid/side in %.0f%% of the frames, short blocks in %.1f%% of the "
                  "granules, low-pass %s", job.label.c_str(), 100 * w.mid_side_share(), 100 * w.short_share(),
                  lowpass.c_str());
    return line;
}

// Keeps each key unique: an existing entry is overwritten in its place, which is how the real
// gains replace the placeholders without adding frames.
void set_user(Tags *t, const std::string &key, const std::string &value) {
    for (auto &u : t->user)
        if (u.first == key) {
            u.second = value;
            return;
        }
    t->user.emplace_back(key, value);
}

// The tags of a job: the source's, overridden by the options. With
// gain_fields, the ReplayGain TXXX frames hold values of the greatest
// length, so that the tag's size is what the real values need at most.
Tags make_tags(const Options &opt, const Job &job, const SourceTags &src, const Picture *source_picture,
               bool gain_fields) {
    Tags t = src.tags;
    auto over = [](std::string *field, const std::string &v) {
        if (!v.empty()) *field = v;
    };
    over(&t.title, opt.title);
    over(&t.artist, opt.artist);
    over(&t.album, opt.album);
    over(&t.year, opt.year);
    over(&t.comment, opt.comment);
    over(&t.track, opt.track);
    over(&t.genre, opt.genre);
    for (const auto &f : opt.frames) {
        if (f.first == "TXXX") {
            const size_t eq = f.second.find('=');
            set_user(&t, f.second.substr(0, eq), f.second.substr(eq + 1));
        } else {
            set_text_frame(&t, f.first, f.second);
        }
    }
    t.encoder = std::string("mp3enc ") + MP3ENC_VERSION;
    t.picture = job.picture ? job.picture : source_picture;
    t.v23 = opt.id3v23;
    t.padding = static_cast<size_t>(opt.id3_padding);
    if (gain_fields) {
        set_user(&t, "REPLAYGAIN_TRACK_GAIN", "-99.99 dB");
        set_user(&t, "REPLAYGAIN_TRACK_PEAK", "99.999999");
        if (opt.album_gain) {
            set_user(&t, "REPLAYGAIN_ALBUM_GAIN", "-99.99 dB");
            set_user(&t, "REPLAYGAIN_ALBUM_PEAK", "99.999999");
        }
    }
    return t;
}

bool regular_file(const std::string &path) {
    struct stat st;
    return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ReplayGain of an output that cannot seek: the input file encoded once
// without an output, for the loudness and the decoded peak that the tag at
// the start needs. The encode is deterministic, so the real pass codes the
// same stream.
void measure_first(const Options &opt, Job &job, const Plan &p, std::shared_ptr<Loudness> *loudness,
                   double *peak, Progress *progress) {
    Input in;
    Job quiet = job;
    open_input(opt, quiet, &in, nullptr);
    Stream stream(opt, p, in.rate(), false);
    StreamWatch watch(true);
    *loudness = std::make_shared<Loudness>(p.channels, p.rate);
    Lanes lanes(opt.threads);
    stream.attach(nullptr, &watch, lanes.watch());
    PcmSource src(&in, p.source_channels, p.rate, 0);
    Conditioner cond(p.channels, p.rate, opt.scale_l, opt.scale_r, opt.highpass_hz);
    encode_all(p, &src, &stream, &cond, *loudness, lanes.loudness(), nullptr);
    stream.finish();
    lanes.wait();
    watch.finish();
    *peak = watch.peak();
    progress->note("mp3enc: " + job.label + ": the output cannot seek: ReplayGain measured in a first pass");
}

void set_gain_tags(Tags *t, double gain_db, double peak) {
    set_user(t, "REPLAYGAIN_TRACK_GAIN", format_gain(gain_db));
    set_user(t, "REPLAYGAIN_TRACK_PEAK", format_peak(peak));
}

void report_levels(const Options &opt, const Job &job, const Conditioner &cond, const StreamWatch &w,
                   Progress *progress) {
    const std::string who = "mp3enc: " + job.label + ": ";
    if (cond.clipped() > 0)
        progress->error(who + std::to_string(cond.clipped()) + " samples clipped by --scale/--gain before encoding");
    if (!opt.clipdetect || !w.decoded()) return;
    char line[200];
    const double db = w.peak() > 0 ? 20 * std::log10(w.peak()) : -999;
    if (w.clipped() > 0)
        std::snprintf(line, sizeof line, "the decoded stream clips: %lld samples at full scale (peak %.2f dBFS)",
                      static_cast<long long>(w.clipped()), db);
    else
        std::snprintf(line, sizeof line, "no clipping: the decoded peak is %.2f dB below full scale (%.6f)", -db,
                      w.peak());
    progress->error(who + line);
}

// One output of the stream: its tag, its Info frame and what reads the
// frames back, from the open output to the finished file.
struct Track {
    Job *job = nullptr;
    JobResult *res = nullptr;
    Output *out = nullptr;
    std::shared_ptr<Loudness> loudness;
    double first_peak = -1;  // from a first pass, else -1
    std::unique_ptr<InfoWriter> info;
    std::unique_ptr<StreamWatch> watch;
    std::unique_ptr<Conditioner> cond;
    bool v2 = true;
    std::chrono::steady_clock::time_point t0;
    std::unique_ptr<Lanes> lanes;  // last: ends before what its tasks use
};

SourceTags source_tags_of(const Options &opt, const Job &job, const Input &in) {
    // The tags of a file, or of a stream spooled to one (read alike).
    return opt.source_tags && job.memory.empty() && !opt.raw && !in.reopen_path().empty()
               ? read_source_tags(in.reopen_path())
               : SourceTags();
}

// Opens the output and writes the tag and the Info frame's placeholder.
void begin_track(const Options &opt, const Plan &p, const SourceTags &source, Stream *stream, int64_t total,
                 Progress *progress, Track *t) {
    Job &job = *t->job;
    JobResult *res = t->res;
    check_not_input(job);
    res->pending = std::make_shared<Output>(job.output);
    Output &out = *res->pending;
    t->out = &out;
    out.open();
    for (const std::string &n : out.notes()) progress->note("mp3enc: " + n);
    t->v2 = opt.id3 != Options::Id3::V1;
    // ReplayGain: written at the end where the output can seek; else
    // measured first when the input is a file that can be read twice.
    if (opt.replaygain && out.seekable()) {
        t->loudness = std::make_shared<Loudness>(p.channels, p.rate);
    } else if (opt.replaygain && !opt.nogap && regular_file(job.input) && job.memory.empty()) {
        measure_first(opt, job, p, &t->loudness, &t->first_peak, progress);
    } else if (opt.replaygain) {
        progress->note("mp3enc: " + job.label + ": the output cannot seek and the input cannot be read twice: "
                       "no ReplayGain");
    }
    if (!source.picture.mime.empty()) res->source_picture = std::make_shared<Picture>(source.picture);
    res->tags = make_tags(opt, job, source, res->source_picture.get(), t->loudness && t->v2);
    if (t->first_peak >= 0) {
        set_gain_tags(&res->tags, t->loudness->gain_db(), t->first_peak);
        stream->set_gain(t->loudness->gain_db(), t->first_peak);
    }
    Id3Parts id3 = t->v2 ? build_id3v2_parts(res->tags) : Id3Parts();
    res->id3_size = id3.size();
    write_tag(&out, id3);

    t->info = std::make_unique<InfoWriter>(stream, total, &out, !opt.no_info);
    if (!t->info->written() && !opt.no_info)
        progress->note("mp3enc: " + job.label + ": the output cannot seek and the input does not give its length: "
                       "no Info frame (players estimate the duration)");
    else if (t->info->written() && !out.seekable())
        progress->note("mp3enc: " + job.label + ": the output cannot seek: Info frame written up front from the "
                       "input's length");
    t->watch = std::make_unique<StreamWatch>(opt.replaygain || opt.clipdetect);
    t->lanes = std::make_unique<Lanes>(opt.threads);
    stream->attach(&out, t->watch.get(), t->watch->decoded() ? t->lanes->watch() : nullptr);
    t->cond = std::make_unique<Conditioner>(p.channels, p.rate, opt.scale_l, opt.scale_r, opt.highpass_hz);
    t->t0 = std::chrono::steady_clock::now();
}

// After the track's last frame (finish, or next_track with its final Info
// frame in *chained): the gain, the final Info frame, ID3v1, the file.
void end_track(const Options &opt, const Plan &p, Stream *stream, int64_t samples,
               const std::vector<uint8_t> *chained, Progress *progress, Track *t) {
    Job &job = *t->job;
    JobResult *res = t->res;
    Output &out = *t->out;
    t->lanes->wait();
    t->watch->finish();
    if (t->loudness && t->first_peak < 0 && t->v2) {
        set_gain_tags(&res->tags, t->loudness->gain_db(), t->watch->peak());
        rewrite_tag(&out, build_id3v2_parts(res->tags, res->id3_size));
    }
    if (chained)
        t->info->finish(*chained);
    else
        t->info->finish();
    if (opt.id3 != Options::Id3::V2) {
        std::vector<std::string> notes;
        std::vector<uint8_t> v1 = build_id3v1(res->tags, &notes);
        for (const std::string &n : notes) progress->note("mp3enc: " + job.label + ": " + n);
        out.write(v1.data(), v1.size());
    }
    const int64_t size = out.written();
    // For the album gain the file waits, finished but under its temporary
    // name, until the gain of all inputs is written into it.
    if (opt.album_gain && t->loudness && t->v2 && job.output != "-") {
        out.finish();
    } else {
        out.commit();
        res->pending.reset();
    }
    report_levels(opt, job, *t->cond, *t->watch, progress);
    res->loudness = t->loudness;
    res->peak = t->first_peak >= 0 ? t->first_peak : t->watch->peak();
    if (t->v2 && job.output != "-") res->output = job.output;
    if (opt.verbose) res->stats = stats(job, p, *t->watch, info_lowpass(chained ? *chained : stream->info_frame()));
    res->summary = summary(job, p, samples, *stream, *t->watch, size,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - t->t0).count());
}

void run(const Options &opt, Job &job, Progress *progress, JobResult *res) {
    Input in;
    open_input(opt, job, &in, progress);
    const SourceTags source = source_tags_of(opt, job, in);
    const Plan p = plan_stream(opt, in, job.label, progress);
    if (!opt.mode_note.empty()) progress->note("mp3enc: " + job.label + ": " + opt.mode_note);
    if (opt.vbr_fraction && p.quality >= 0)
        progress->note("mp3enc: " + job.label + ": -V with a fraction is coded at the nearest level, " +
                       std::to_string(p.quality));
    Stream stream(opt, p, in.rate(), false);
    PcmSource src(&in, p.source_channels, p.rate, 0);
    const int64_t total = src.total();  // input samples, -1 when not known
    if (total > 0) progress->add_total(static_cast<double>(total) / p.rate);

    // The input is readable and the stream configured: now the output.
    Track t;
    t.job = &job;
    t.res = res;
    begin_track(opt, p, source, &stream, total, progress, &t);
    const int64_t samples =
        encode_all(p, &src, &stream, t.cond.get(), t.first_peak < 0 ? t.loudness : nullptr, t.lanes->loudness(),
                   progress);
    if (total >= 0 && samples != total && !in.ended_short())
        throw ToolError(kExitInput, "input length changed while reading");
    stream.finish();
    t.lanes->wait();
    t.watch->finish();
    if (t.loudness && t.first_peak < 0) stream.set_gain(t.loudness->gain_db(), t.watch->peak());
    end_track(opt, p, &stream, samples, nullptr, progress, &t);
}

// --nogap: the inputs as the tracks of one stream. Each track's last sample
// decodes exactly where the next one's first follows, so the files played
// one after the other give back the whole without a gap or a click.
void run_nogap(const Options &opt, std::vector<Job> &jobs, Progress *progress, std::vector<JobResult> *results) {
    std::unique_ptr<Stream> stream;
    Plan p;
    for (size_t i = 0; i < jobs.size(); ++i) {
        Job &job = jobs[i];
        JobResult &res = (*results)[i];
        try {
            Input in;
            open_input(opt, job, &in, progress);
            const SourceTags source = source_tags_of(opt, job, in);
            if (!stream) {
                p = plan_stream(opt, in, job.label, progress);
                if (!opt.mode_note.empty()) progress->note("mp3enc: " + job.label + ": " + opt.mode_note);
                stream = std::make_unique<Stream>(opt, p, in.rate(), true);
            } else if (in.channels() < p.source_channels) {
                throw ToolError(kExitInput, "--nogap: a mono track after a stereo one");
            }
            PcmSource src(&in, p.source_channels, p.rate, 0);
            const int64_t total = src.total();
            if (total > 0) progress->add_total(static_cast<double>(total) / p.rate);
            Track t;
            t.job = &job;
            t.res = &res;
            begin_track(opt, p, source, stream.get(), total, progress, &t);
            if (!t.out->seekable()) throw ToolError(kExitUsage, "--nogap writes files that can seek");
            const int64_t samples =
                encode_all(p, &src, stream.get(), t.cond.get(), t.loudness, t.lanes->loudness(), progress);
            if (total >= 0 && samples != total && !in.ended_short())
                throw ToolError(kExitInput, "input length changed while reading");
            t.lanes->wait();
            if (t.loudness) stream->set_gain(t.loudness->gain_db(), t.watch->peak());
            if (i + 1 < jobs.size()) {
                // The Info frame comes with the track's end, so its peak is
                // the decoded one up to the last frames; the tag's has them.
                const std::vector<uint8_t> info = stream->next_track();
                end_track(opt, p, stream.get(), samples, &info, progress, &t);
            } else {
                stream->finish();
                t.lanes->wait();
                t.watch->finish();
                if (t.loudness) stream->set_gain(t.loudness->gain_db(), t.watch->peak());
                end_track(opt, p, stream.get(), samples, nullptr, progress, &t);
            }
        } catch (const ToolError &e) {
            res.code = e.code;
            res.error = e.what();
            res.pending.reset();
            res.file = e.code == kExitOutput ? printable(job.output) : job.label;
            return;  // the tracks after it cannot join a broken chain
        }
        progress->job_ended();
        if (res.code == 0) progress->summary(res.stats, res.summary);
    }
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
    if (res.code != 0) res.pending.reset();  // its temporary goes now
    if (res.code != 0)
        res.file = res.code == kExitOutput ? (job.output == "-" ? "stdout" : printable(job.output)) : job.label;
    return res;
}

std::vector<JobResult> encode_nogap(const Options &opt, std::vector<Job> &jobs, Progress *progress) {
    std::vector<JobResult> results(jobs.size());
    try {
        run_nogap(opt, jobs, progress, &results);
    } catch (const std::bad_alloc &) {
        results[0].code = kExitInput;
        results[0].error = "out of memory";
    }
    for (JobResult &r : results)
        if (r.code != 0 && !r.error.empty()) progress->error("mp3enc: " + r.file + ": " + r.error);
    return results;
}

bool write_album_gain(std::vector<JobResult> *results, Progress *progress) {
    std::vector<const Loudness *> tracks;
    double peak = 0;
    for (const JobResult &r : *results)
        if (r.code == 0 && r.loudness) {
            tracks.push_back(r.loudness.get());
            peak = std::max(peak, r.peak);
        }
    if (tracks.empty()) return true;
    if (tracks.size() == 1)
        progress->note("mp3enc: --album-gain over one input: the album gain and peak are the track's");
    const std::string gain = format_gain(Loudness::album_gain_db(tracks));
    // Every tag goes into its temporary first; only then are the files
    // renamed, so that a failure leaves every older file as it was and no
    // path is opened again after its rename.
    for (JobResult &r : *results) {
        if (r.code != 0 || !r.loudness || !r.pending) continue;
        set_user(&r.tags, "REPLAYGAIN_ALBUM_GAIN", gain);
        set_user(&r.tags, "REPLAYGAIN_ALBUM_PEAK", format_peak(peak));
        try {
            rewrite_tag(r.pending.get(), build_id3v2_parts(r.tags, r.id3_size));
            r.pending->finish();
        } catch (const ToolError &e) {
            progress->error("mp3enc: " + printable(r.output) + ": cannot write the album gain: " + e.what());
            return false;
        }
    }
    bool ok = true;
    for (JobResult &r : *results) {
        if (!r.pending) continue;
        try {
            r.pending->commit();
        } catch (const ToolError &e) {
            progress->error("mp3enc: " + printable(r.output) + ": " + e.what());
            ok = false;
        }
        r.pending.reset();
    }
    return ok;
}

}  // namespace mp3enc
