// Audio quality over every configuration class: each rate, mono and stereo,
// a low, middle and high fixed rate and a variable rate, on every generated
// signal. Prints the SNR of each decoded channel at the encoder's delay, the
// lag of best correlation, the mean bit rate and the most repetitions of one
// frame by the quantization loop. A measurement, not a test: it asserts
// nothing. usage: mp3_quality [RATE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mp3_enc.h"
#include "state/context.h"
#include "support/decoder.h"
#include "support/signals.h"

using namespace mp3test;

namespace {

struct Encoded {
    std::vector<uint8_t> bytes;
    unsigned max_frame_repeats = 0;
};

Encoded encode(const std::vector<std::vector<int16_t>> &pcm, int rate, int bit_rate, bool vbr) {
    Encoded e;
    mp3_enc_context *ctx = nullptr;
    mp3_enc_config cfg{rate, bit_rate, (uint16_t)pcm.size(), 1, (uint16_t)vbr,
                       bandwidth_for(rate, bit_rate, (int)pcm.size())};
    if (MP3_ENC_MemoryAlloc(&ctx) != 0 || MP3_ENC_Init(&cfg, ctx) != 0) {
        std::fprintf(stderr, "cannot configure %d Hz %d bit/s\n", rate, bit_rate);
        std::exit(1);
    }
    uint8_t out[MP3_ENC_OUT_BUF_BYTES];
    uint32_t len = 0;
    MP3_ENC_SetOutput(ctx, out, &len);
    const int spf = 576 * ctx->fs.granules;
    std::vector<int16_t> frame(2304, 0);
    for (size_t at = 0; at + spf <= pcm[0].size(); at += spf) {
        for (size_t c = 0; c < pcm.size(); c++) std::memcpy(&frame[1152 * c], &pcm[c][at], spf * sizeof(int16_t));
        const uint32_t before = ctx->work.quant_frame_repeats;
        len = 0;
        MP3_ENC_EncoderProcess(frame.data(), (int16_t)spf, ctx);
        e.bytes.insert(e.bytes.end(), out, out + len);
        if (ctx->work.quant_frame_repeats - before > e.max_frame_repeats)
            e.max_frame_repeats = ctx->work.quant_frame_repeats - before;
    }
    len = 0;
    MP3_ENC_ExitEncoder(ctx);
    e.bytes.insert(e.bytes.end(), out, out + len);
    MP3_ENC_MemoryFree(&ctx);
    return e;
}

void measure(int rate, int channels, int kbps, bool vbr, Signal s) {
    const int n = (int)(0.6 * rate);
    std::vector<std::vector<int16_t>> pcm;
    for (int ch = 0; ch < channels; ch++) pcm.push_back(make_signal(s, rate, n, ch));
    const Encoded e = encode(pcm, rate, kbps * 1000, vbr);
    const Decoded d = decode(e.bytes);
    const StreamWalk w = walk_stream(e.bytes);
    double bits = 0;
    for (const FrameHeader &h : w.frames) bits += 8.0 * h.frame_bytes;
    const int spf = rate >= 32000 ? 1152 : 576;
    const double mean_kbps = w.frames.empty() ? 0 : bits / (w.frames.size() * spf / (double)rate) / 1000;
    for (int ch = 0; ch < channels && ch < d.channels; ch++) {
        const std::vector<int16_t> out = d.channel(ch);
        std::printf("%5d Hz %-6s %3d kbit/s%-4s %-7s ch%d  SNR %6.2f dB  lag %4d  %6.1f kbit/s  repeats %u%s\n", rate,
                    channels == 2 ? "stereo" : "mono", kbps, vbr ? " VBR" : "", kSignalName[s], ch,
                    snr_db(pcm[ch], out, encoder_delay(rate), 3 * spf), find_lag(pcm[ch], out, 0, 3000), mean_kbps,
                    e.max_frame_repeats, d.ok() ? "" : "  DECODE ERRORS");
    }
}

}  // namespace

int main(int argc, char **argv) {
    const int only = argc > 1 ? std::atoi(argv[1]) : 0;
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}) {
        if (only != 0 && rate != only) continue;
        for (int ch = 1; ch <= 2; ch++) {
            const std::vector<int> kb = rates_for(rate, ch);
            for (int k = 0; k < 4; k++)
                for (int s = 0; s < kSignalCount; s++) measure(rate, ch, kb[k], k == 3, (Signal)s);
        }
    }
    return 0;
}
