// Time per frame of each stage of the frame driver, on 44.1 kHz stereo
// music at 128 kbit/s. Every benchmark runs the whole frame (the stages in
// the driver's order, on a real stream) and times only its own stage, so
// that each stage sees the state the real encoder gives it. "frame" is the
// whole MP3_ENC_EncoderProcess call. The iteration count is fixed: a stage
// of a few nanoseconds would otherwise make the library run millions of frames.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "state/context.h"
#include "bitstream/bitstream.h"
#include "bitstream/frame_writer.h"
#include "mp3_enc.h"
#include "psy/psy.h"
#include "quant/quant.h"
#include "ratectl/ratectl.h"
#include "stereo/stereo.h"
#include "transform/transform.h"

namespace {

const int kRate = 44100;
const int kFrames = 400;  // about 10 s, then the signal repeats

// Chords of harmonic notes with plucked envelopes changing every half
// second, a kick and some noise: long blocks mostly, short blocks at the
// kicks, every part of the spectrum busy.
std::vector<int16_t> music() {
    std::vector<int16_t> pcm((size_t)kFrames * 2 * 1152);
    const double notes[6][3] = {{220, 277, 330}, {247, 311, 370}, {196, 247, 294},
                                {262, 330, 392}, {175, 220, 262}, {233, 294, 349}};
    uint32_t s = 1;
    for (int ch = 0; ch < 2; ch++) {
        for (int i = 0; i < kFrames * 1152; i++) {
            double t = (double)i / kRate, seg = std::floor(t * 2), tt = t - seg / 2;
            const double *chord = notes[(int)seg % 6];
            double v = 0;
            for (int k = 0; k < 3; k++)
                for (int h = 1; h <= 8; h++)
                    v += std::sin(2 * M_PI * chord[k] * h * t + ch * k) * 2200 / (h * h * 0.7 + 0.3) *
                         std::exp(-tt * (2 + h));
            if (tt < 0.04) v += std::sin(2 * M_PI * 60 * tt) * 8000 * std::exp(-tt * 40);
            s = s * 1664525u + 1013904223u;
            v += ((int32_t)(s >> 16) - 32768) / 40.0;
            v = std::fmax(-32768, std::fmin(32767, v));
            pcm[(size_t)(i / 1152) * 2304 + 1152 * ch + i % 1152] = (int16_t)std::lround(v);
        }
    }
    return pcm;
}

enum Stage {
    kTransform, kSpecScale, kPsy, kStereo, kAlloc, kSpecPrep, kQuant, kBitStream, kRateControl, kFrame, kStages
};
const char *const kNames[kStages] = {"pos_transform", "spec_scale", "psy_model", "stereo_encode",
                                     "PE_alloc", "spec_idx+spec_pow34", "quantization_loop",
                                     "mp3_bit_stream", "bit_rate_control", "frame"};

struct Encoder {
    mp3_enc_context *ctx = nullptr;
    uint8_t buf[MP3_ENC_OUT_BUF_BYTES];
    uint32_t len = 0;
    Encoder() {
        MP3_ENC_MemoryAlloc(&ctx);
        mp3_enc_config cfg{kRate, 128000, 2, 1, 0, 17000};
        MP3_ENC_Init(&cfg, ctx);
        MP3_ENC_SetOutput(ctx, buf, &len);
    }
    ~Encoder() { MP3_ENC_MemoryFree(&ctx); }
};

using Clock = std::chrono::steady_clock;

// The frame driver's sequence with a clock around stage `which`; returns
// its time in seconds.
double frame(Encoder &e, const int16_t *pcm, int which) {
    mp3_enc_context *ctx = e.ctx;
    FrameState *fs = &ctx->fs;
    SpectralArea *sp = &ctx->sp;
    double spent = 0;
    auto timed = [&](int stage, auto &&fn) {
        if (stage != which) return (void)fn();
        auto t0 = Clock::now();
        fn();
        spent = std::chrono::duration<double>(Clock::now() - t0).count();
    };
    if (which == kFrame) {
        auto t0 = Clock::now();
        MP3_ENC_EncoderProcess(pcm, 1152, ctx);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
    fs->frame_count++;
    timed(kTransform, [&] { return pos_transform(pcm, fs, &ctx->fb, sp, ctx); });
    timed(kSpecScale, [&] { return spec_scale(fs, sp); });
    timed(kPsy, [&] { return psy_model(fs, sp, &ctx->work); });
    if (fs->frame_count == 1) return spent;
    timed(kStereo, [&] { return stereo_encode(fs, sp, &ctx->work); });
    timed(kAlloc, [&] { return PE_alloc(fs, sp); });
    timed(kSpecPrep, [&] {
        spec_idx(fs, sp);
        return spec_pow34(fs, sp);
    });
    timed(kQuant, [&] {
        while ((quantization(fs, sp, &ctx->work) & 0xFFFF) != 0) {
        }
        return 0;
    });
    ctx->bp.delivered = 0;
    timed(kBitStream, [&] { return mp3_bit_stream(fs, sp, &ctx->bp); });
    *ctx->bp.out_len = ctx->bp.delivered;
    timed(kRateControl, [&] { return bit_rate_control(fs); });
    return spent;
}

void BM_Stage(benchmark::State &state) {
    static const std::vector<int16_t> pcm = music();
    const int which = (int)state.range(0);
    Encoder e;
    int f = 0;
    for (int k = 0; k < 20; k++, f++) frame(e, &pcm[(size_t)f * 2304], which);  // past the start
    for (auto _ : state) {
        state.SetIterationTime(frame(e, &pcm[(size_t)(f % kFrames) * 2304], which));
        f++;
    }
    state.SetLabel(kNames[which]);
}

int register_stages() {
    benchmark::AddCustomContext("sizeof(mp3_enc_context)", std::to_string(sizeof(mp3_enc_context)) + " bytes");
    for (int s = 0; s < kStages; s++)
        benchmark::RegisterBenchmark((std::string("BM_Stage/") + kNames[s]).c_str(), BM_Stage)
            ->Arg(s)
            ->UseManualTime()
            ->Iterations(2000)
            ->Unit(benchmark::kMicrosecond);
    return 0;
}
const int kRegistered = register_stages();

}  // namespace
