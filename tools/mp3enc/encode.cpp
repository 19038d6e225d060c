#include "encode.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common.h"
#include "id3.h"
#include "infotag.h"
#include "input.h"
#include "mp3_enc.h"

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

// The output file; removed unless committed.
class Output {
public:
    explicit Output(const std::string &path) : path_(path) {}
    ~Output() {
        if (f_ && !to_stdout_) std::fclose(f_);
        if (!committed_ && !to_stdout_ && created_) std::remove(path_.c_str());
    }

    void open() {
        if (path_ == "-") {
            if (isatty(STDOUT_FILENO))
                throw ToolError(kExitUsage, "refusing to write MP3 data to a terminal");
            f_ = stdout;
            to_stdout_ = true;
            struct stat st;
            int fl = fcntl(STDOUT_FILENO, F_GETFL);
            seekable_ = fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && fl >= 0 && !(fl & O_APPEND);
        } else {
            f_ = std::fopen(path_.c_str(), "wb");
            if (!f_) throw ToolError(kExitOutput, std::string("cannot create: ") + std::strerror(errno));
            created_ = true;
            seekable_ = true;
        }
        base_ = seekable_ ? ftello(f_) : 0;
        if (base_ < 0) seekable_ = false;
    }

    void write(const uint8_t *p, size_t n) {
        if (n && std::fwrite(p, 1, n, f_) != n) fail();
        written_ += static_cast<int64_t>(n);
    }

    // Overwrites bytes at an offset from the start of this output.
    void rewrite(int64_t at, const std::vector<uint8_t> &bytes) {
        if (std::fflush(f_) != 0 || fseeko(f_, base_ + at, SEEK_SET) != 0) fail();
        write(bytes.data(), bytes.size());
        written_ -= static_cast<int64_t>(bytes.size());
        if (fseeko(f_, 0, SEEK_END) != 0) fail();
    }

    void commit() {
        if (std::fflush(f_) != 0) fail();
        if (!to_stdout_) {
            FILE *f = f_;
            f_ = nullptr;
            if (std::fclose(f) != 0) fail();
        }
        committed_ = true;
    }

    bool seekable() const { return seekable_; }
    int64_t written() const { return written_; }

private:
    [[noreturn]] void fail() {
        throw ToolError(kExitOutput, std::string("write failed: ") + std::strerror(errno ? errno : EIO));
    }

    std::string path_;
    FILE *f_ = nullptr;
    bool to_stdout_ = false, created_ = false, committed_ = false, seekable_ = false;
    int64_t base_ = 0, written_ = 0;
};

std::string list_rates(const int *table) {
    std::string s;
    for (int i = 0; i < 14; ++i) s += (i ? " " : "") + std::to_string(table[i]);
    return s;
}

void run(const Options &opt, Job &job, Progress *progress, const std::atomic<bool> *stop, JobResult *res) {
    Input in;
    if (!job.memory.empty())
        in.open_memory(std::move(job.memory));
    else
        in.open(job.input);

    const bool mono = in.channels() == 1 || opt.mode == 'm';
    if (in.channels() > 2 && !mono)
        throw ToolError(kExitInput, std::to_string(in.channels()) +
                                        " channels; only mono and stereo can be encoded (--mono downmixes)");
    const int channels = mono ? 1 : 2;
    const int rate = opt.resample_hz ? opt.resample_hz
                                     : supported_rate(in.rate()) ? in.rate() : nearest_supported_rate(in.rate());
    if (rate != in.rate())
        progress->note("mp3enc: " + job.label + ": resampling " + std::to_string(in.rate()) + " Hz to " +
                       std::to_string(rate) + " Hz");
    if (in.channels() > 2 || (in.channels() == 2 && mono))
        progress->note("mp3enc: " + job.label + ": downmixing " + std::to_string(in.channels()) +
                       " channels to mono");

    const int *table = bitrate_table(rate);
    const int kbps = opt.bitrate_kbps ? opt.bitrate_kbps : default_kbps(rate, channels);
    if (!opt.vbr) {
        bool ok = false;
        for (int i = 0; i < 14; ++i) ok = ok || table[i] == kbps;
        if (!ok)
            throw ToolError(kExitUsage, std::to_string(kbps) + " kbit/s is not a bit rate at " + std::to_string(rate) +
                                            " Hz (" + list_rates(table) + ")");
    } else if (kbps < table[0] || kbps > table[13]) {
        throw ToolError(kExitUsage, "a mean of " + std::to_string(kbps) + " kbit/s is outside " +
                                        std::to_string(table[0]) + "-" + std::to_string(table[13]) + " at " +
                                        std::to_string(rate) + " Hz");
    }
    int lowpass = opt.lowpass_hz >= 0 ? opt.lowpass_hz : default_lowpass(kbps / channels);
    if (lowpass == 0 || lowpass > rate / 2) lowpass = rate / 2;

    mp3_enc_config cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.sample_rate = rate;
    cfg.bit_rate = kbps * 1000;
    cfg.channels = static_cast<uint16_t>(channels);
    cfg.ms_enabled = static_cast<uint16_t>(opt.mode == 'j' ? 1 : 0);
    cfg.vbr = static_cast<uint16_t>(opt.vbr ? 1 : 0);
    cfg.bandwidth = lowpass;
    Context enc;
    if (MP3_ENC_MemoryAlloc(&enc.ctx) != 0) throw ToolError(kExitEncoder, "out of memory");
    if (MP3_ENC_Init(&cfg, enc.ctx) != 0) throw ToolError(kExitEncoder, "the encoder refused the configuration");
    static thread_local uint8_t out_buf[2 * MP3_ENC_OUT_BUF_BYTES];
    uint32_t out_len = 0;
    MP3_ENC_SetOutput(enc.ctx, out_buf, &out_len);

    const int pre = lead_in(rate);
    PcmSource src(&in, channels, rate, pre);
    const int spf = samples_per_frame(rate);
    const int64_t total = src.total() >= 0 ? src.total() - pre : -1;  // input samples
    if (total > 0) progress->add_total(static_cast<double>(total) / rate);

    // The input is readable and the stream configured: now the output.
    if (job.output != "-" && job.input != "-" && job.memory.empty()) {
        struct stat a, b;
        if (::stat(job.input.c_str(), &a) == 0 && ::stat(job.output.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            throw ToolError(kExitUsage, "INPUT and OUTPUT are the same file");
    }
    Output out(job.output);
    out.open();

    Tags tags{opt.title, opt.artist, opt.album, opt.year, opt.comment, opt.track,
              std::string("mp3enc ") + MP3ENC_VERSION};
    std::vector<uint8_t> id3 = build_id3v2(tags);
    out.write(id3.data(), id3.size());

    // Info frame: counted in full at the end on a seekable output; on a
    // pipe, written up front from the known input length.
    const bool joint = channels == 2 && opt.mode == 'j';
    InfoFrame info(rate, channels, joint, opt.vbr ? 0 : kbps);
    InfoFields fields;
    fields.vbr = opt.vbr;
    fields.lowpass_hz = lowpass;
    fields.kbps = kbps;
    fields.source_rate = in.rate();
    fields.channels = channels;
    fields.joint = joint;
    const int stream_delay = library_delay(rate) + pre;
    fields.delay = stream_delay - kDecoderDelay;
    // Frames whose decoded samples cover n input samples.
    // A floor for tiny inputs: ffmpeg's probe is sure of a stream only from
    // seven frames on (the Info frame counts), and a shorter one can tie with
    // another format and be refused. Six frames of 576 samples; of 1152, as
    // many as keep the padding inside the Info frame's 12 bits.
    const int64_t min_frames = spf == 576 ? 6 : 4;
    auto frames_for = [&](int64_t n) { return std::max<int64_t>(min_frames, (stream_delay + n + spf - 1) / spf); };
    const int64_t info_at = out.written();
    bool write_info = out.seekable() || total >= 0;
    if (write_info && !out.seekable()) {
        fields.have_frames = true;
        fields.frames = static_cast<uint32_t>(frames_for(total));
        fields.padding = static_cast<int>(fields.frames * spf - total - fields.delay);
    }
    if (write_info) {
        std::vector<uint8_t> f = info.build(fields);
        out.write(f.data(), f.size());
    }

    std::vector<uint16_t> frame_sizes;
    uint16_t music_crc = 0;
    int64_t audio_bytes = 0;
    auto deliver = [&]() {
        size_t at = 0;
        while (at < out_len) {
            int len = frame_length(out_buf + at, out_len - at, nullptr);
            if (len <= 0 || at + static_cast<size_t>(len) > out_len)
                throw ToolError(kExitEncoder, "the encoder delivered a malformed frame");
            frame_sizes.push_back(static_cast<uint16_t>(len));
            at += static_cast<size_t>(len);
        }
        music_crc = crc16(music_crc, out_buf, out_len);
        out.write(out_buf, out_len);
        audio_bytes += out_len;
        out_len = 0;
    };

    int16_t pcm[2304];
    int64_t samples = 0, fed = 0;
    auto feed = [&]() {
        if (stop && stop->load()) throw ToolError(kExitInterrupted, "interrupted");
        out_len = 0;
        if (MP3_ENC_EncoderProcess(pcm, static_cast<int16_t>(spf), enc.ctx) != 0)
            throw ToolError(kExitEncoder, "the encoder rejected a frame");
        ++fed;
        deliver();
    };
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        int got = src.next_block(pcm, spf);
        if (got == 0) break;
        samples += got;
        feed();
        progress->add_done(static_cast<double>(got) / rate);
    }
    samples -= pre;
    // Silence until the decoded stream covers the last input sample. The
    // library delivers a frame for every call but the first.
    std::memset(pcm, 0, sizeof pcm);
    while (fed - 1 < frames_for(samples)) feed();
    out_len = 0;
    MP3_ENC_ExitEncoder(enc.ctx);
    deliver();
    if (total >= 0 && samples != total) throw ToolError(kExitInput, "input length changed while reading");

    const int64_t frames = static_cast<int64_t>(frame_sizes.size());
    if (write_info && out.seekable()) {
        fields.have_frames = true;
        fields.have_bytes = true;
        fields.frames = static_cast<uint32_t>(frames);
        fields.bytes = static_cast<uint32_t>(info.size() + static_cast<size_t>(audio_bytes));
        fields.padding = static_cast<int>(frames * spf - samples - fields.delay);
        fields.music_crc = music_crc;
        InfoFrame::fill_toc(frame_sizes, static_cast<uint32_t>(info.size()), fields.bytes, fields.toc);
        out.rewrite(info_at, info.build(fields));
    }
    out.commit();

    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double seconds = static_cast<double>(samples) / rate;
    double stream_seconds = static_cast<double>(frames * spf) / rate;
    double mean_kbps = stream_seconds > 0 ? static_cast<double>(audio_bytes) * 8 / stream_seconds / 1000 : 0;
    char line[512];
    std::snprintf(line, sizeof line, "%s -> %s: %s, %lld frames, %.1f kbit/s%s, %d Hz %s, %.1fx real time",
                  job.label.c_str(), job.output == "-" ? "stdout" : job.output.c_str(),
                  format_duration(seconds).c_str(), static_cast<long long>(frames), mean_kbps,
                  opt.vbr ? " mean (VBR)" : "", rate, channels == 1 ? "mono" : joint ? "joint stereo" : "stereo",
                  wall > 0 ? seconds / wall : 0.0);
    res->summary = line;
}

}  // namespace

JobResult encode_job(const Options &opt, Job &job, Progress *progress, const std::atomic<bool> *stop) {
    JobResult res;
    try {
        run(opt, job, progress, stop, &res);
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

}  // namespace mp3enc
