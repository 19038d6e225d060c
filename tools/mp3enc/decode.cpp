#include "decode.h"

#include <fcntl.h>
#include <mpg123.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "output.h"
#include "stop.h"

namespace mp3enc {

namespace {

void put_le(std::vector<uint8_t> *v, uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A canonical 16-bit PCM WAV header for data_bytes of samples (the largest
// size when not known).
std::vector<uint8_t> wav_header(long rate, int channels, int64_t data_bytes) {
    const uint32_t data = data_bytes < 0 || data_bytes > 0xFFFFFFDBll ? 0xFFFFFFDBu : static_cast<uint32_t>(data_bytes);
    std::vector<uint8_t> h = {'R', 'I', 'F', 'F'};
    put_le(&h, data + 36, 4);
    for (char c : std::string("WAVEfmt ")) h.push_back(static_cast<uint8_t>(c));
    put_le(&h, 16, 4);
    put_le(&h, 1, 2);
    put_le(&h, static_cast<uint32_t>(channels), 2);
    put_le(&h, static_cast<uint32_t>(rate), 4);
    put_le(&h, static_cast<uint32_t>(rate * channels * 2), 4);
    put_le(&h, static_cast<uint32_t>(channels * 2), 2);
    put_le(&h, 16, 2);
    for (char c : std::string("data")) h.push_back(static_cast<uint8_t>(c));
    put_le(&h, data, 4);
    return h;
}

struct Handle {
    mpg123_handle *h = nullptr;
    int fd = -1;
    ~Handle() {
        if (h) {
            mpg123_close(h);
            mpg123_delete(h);
        }
        if (fd > STDIN_FILENO) ::close(fd);
    }
};

void run_decode(const Options &opt, const std::string &input, const std::string &output, Progress *progress) {
    mpg123_init();
    Handle d;
    d.h = mpg123_new(nullptr, nullptr);
    if (!d.h) throw ToolError(kExitEncoder, "cannot start the decoder");
    mpg123_param(d.h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    mpg123_format_none(d.h);
    for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(d.h, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    d.fd = input == "-" ? STDIN_FILENO : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (d.fd < 0) throw ToolError(kExitInput, "cannot open");
    if (mpg123_open_fd(d.h, d.fd) != MPG123_OK) throw ToolError(kExitInput, mpg123_strerror(d.h));
    long rate = 0;
    int channels = 0, enc = 0;
    if (mpg123_getformat(d.h, &rate, &channels, &enc) != MPG123_OK)
        throw ToolError(kExitInput, "not an MPEG audio stream");
    const off_t length = mpg123_length(d.h);  // samples, from the Info frame when there is one
    Output out(output);
    out.open();
    const bool header = !opt.no_info;
    const int64_t expect = length > 0 ? static_cast<int64_t>(length) * channels * 2 : -1;
    if (header) {
        std::vector<uint8_t> h = wav_header(rate, channels, out.seekable() ? 0 : expect);
        out.write(h.data(), h.size());
    }
    std::vector<unsigned char> buf(1 << 16);
    int64_t bytes = 0;
    for (;;) {
        throw_if_stopped();
        size_t done = 0;
        const int r = mpg123_read(d.h, buf.data(), buf.size(), &done);
        out.write(buf.data(), done);
        bytes += static_cast<int64_t>(done);
        if (r == MPG123_DONE) break;
        if (r == MPG123_NEW_FORMAT) throw ToolError(kExitInput, "the stream changes its sample rate or channels");
        if (r != MPG123_OK) throw ToolError(kExitInput, mpg123_strerror(d.h));
    }
    if (header && out.seekable()) out.rewrite(0, wav_header(rate, channels, bytes));
    out.commit();
    char line[256];
    std::snprintf(line, sizeof line, "%s -> %s: %lld samples, %ld Hz, %d channel%s", input == "-" ? "stdin" : input.c_str(),
                  output == "-" ? "stdout" : output.c_str(), static_cast<long long>(bytes / 2 / channels), rate,
                  channels, channels == 1 ? "" : "s");
    progress->summary("", line);
}

}  // namespace

int decode_mp3(const Options &opt, Progress *progress) {
    const std::string &in = opt.inputs[0];
    try {
        run_decode(opt, in, opt.output, progress);
    } catch (const ToolError &e) {
        if (*e.what())
            progress->error("mp3enc: " + (e.code == kExitOutput ? opt.output : in) + ": " + e.what());
        return e.code;
    }
    return kExitOk;
}

}  // namespace mp3enc
