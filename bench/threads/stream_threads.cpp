// Wall time of the stream API on one input with the analysis thread on or
// off: stream_threads FILE.wav THREADS [kbps]. The input is a canonical
// 44-byte-header 16-bit stereo WAV; prints seconds and the output's bytes
// and a checksum so that runs can be compared.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mp3_stream.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: stream_threads FILE.wav THREADS [kbps]\n");
        return 2;
    }
    std::FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr) return 1;
    std::vector<int16_t> pcm;
    std::fseek(f, 44, SEEK_SET);
    int16_t buf[8192];
    for (size_t n; (n = std::fread(buf, 2, 8192, f)) > 0;) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
    mp3_stream_config cfg;
    mp3_stream_config_default(&cfg);
    cfg.threads = std::atoi(argv[2]);
    if (argc > 3) cfg.bit_rate = std::atoi(argv[3]) * 1000;
    const auto t0 = std::chrono::steady_clock::now();
    mp3_stream *s = nullptr;
    if (mp3_stream_open(&s, &cfg) != MP3_STREAM_OK) return 1;
    std::vector<uint8_t> out(mp3_stream_max_output(s, 4096));
    uint64_t bytes = 0, sum = 0;
    size_t n = 0;
    for (size_t at = 0; at < pcm.size() / 2; at += 4096) {
        const size_t len = pcm.size() / 2 - at < 4096 ? pcm.size() / 2 - at : 4096;
        if (mp3_stream_encode(s, pcm.data() + 2 * at, len, out.data(), out.size(), &n) != MP3_STREAM_OK) return 1;
        for (size_t i = 0; i < n; ++i) sum = sum * 31 + out[i];
        bytes += n;
    }
    if (mp3_stream_finish(s, out.data(), out.size(), &n) != MP3_STREAM_OK) return 1;
    for (size_t i = 0; i < n; ++i) sum = sum * 31 + out[i];
    bytes += n;
    mp3_stream_close(s);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The calling thread's own CPU time: the coding side's, waits for the
    // worker included only where they spin.
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    const double own = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("threads %d: %.3f s wall, %.3f s CPU on the calling thread, %llu bytes, sum %016llx\n", cfg.threads,
                sec, own, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(sum));
    return 0;
}
