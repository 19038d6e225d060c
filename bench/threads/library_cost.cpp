// The library's own cost through the stream API, for instruction counts
// (bench/library_cost.sh runs it under callgrind): the input is read whole
// before the clock starts, so that only the encode remains.
//   library_cost FILE.wav KBPS PROFILE [QUALITY]
// FILE.wav is a canonical 44-byte-header 16-bit stereo WAV at 44.1 kHz;
// QUALITY (0..9) selects quality VBR (profile 1), else KBPS is a fixed rate.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mp3_stream.h"

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: library_cost FILE.wav KBPS PROFILE [QUALITY]\n");
        return 2;
    }
    std::FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr) return 1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::vector<int16_t> pcm(size > 44 ? static_cast<size_t>(size - 44) / 2 : 0);
    std::fseek(f, 44, SEEK_SET);
    pcm.resize(std::fread(pcm.data(), 2, pcm.size(), f));
    std::fclose(f);
    mp3_stream_config cfg;
    mp3_stream_config_default(&cfg);
    cfg.bit_rate = std::atoi(argv[2]) * 1000;
    cfg.profile = std::atoi(argv[3]);
    if (argc > 4) {
        cfg.vbr = MP3_STREAM_VBR;
        cfg.quality = std::atoi(argv[4]);
        cfg.bit_rate = 0;
    }
    mp3_stream *s = nullptr;
    if (mp3_stream_open(&s, &cfg) != MP3_STREAM_OK) return 1;
    std::vector<uint8_t> out(mp3_stream_max_output(s, 4096));
    uint64_t bytes = 0;
    size_t n = 0;
    for (size_t at = 0; at < pcm.size() / 2; at += 4096) {
        const size_t len = pcm.size() / 2 - at < 4096 ? pcm.size() / 2 - at : 4096;
        if (mp3_stream_encode(s, pcm.data() + 2 * at, len, out.data(), out.size(), &n) != MP3_STREAM_OK) return 1;
        bytes += n;
    }
    if (mp3_stream_finish(s, out.data(), out.size(), &n) != MP3_STREAM_OK) return 1;
    mp3_stream_close(s);
    std::printf("%llu bytes\n", static_cast<unsigned long long>(bytes + n));
    return 0;
}
