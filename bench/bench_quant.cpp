// Quantization: the rate-distortion loop per frame on a prepared spectrum,
// and its kernels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "state/context.h"
#include "mp3_enc.h"
#include "psy/psy.h"
#include "quant/quant.h"
#include "quant/quant_simd.h"
#include "ratectl/ratectl.h"
#include "stereo/stereo.h"
#include "transform/transform.h"

namespace {

// An encoder at 44.1 kHz stereo 128 kbit/s that has run a few frames of a
// music-like signal, stopped right before quantization of the next frame.
struct Prepared {
    // The context comes from the encoder's own allocator, so the deleter hands it to
    // MP3_ENC_MemoryFree instead of using delete.
    std::unique_ptr<mp3_enc_context, void (*)(mp3_enc_context *)> ctx{nullptr, [](mp3_enc_context *c) {
                                                                            MP3_ENC_MemoryFree(&c);
                                                                        }};
    // Snapshot of the frame state and spectral area just before quantization; restore() copies
    // both back. The rest of the context, such as its work area, carries over from pass to pass.
    FrameState fs;
    std::unique_ptr<SpectralArea> sp = std::make_unique<SpectralArea>();
    std::vector<uint8_t> out = std::vector<uint8_t>(MP3_ENC_OUT_BUF_BYTES);
    // The encoder is given the addresses of out and len, so a Prepared must not be moved or copied
    // once it is built.
    uint32_t len = 0;

    Prepared() {
        mp3_enc_context *c = nullptr;
        MP3_ENC_MemoryAlloc(&c);
        // Ownership passes here, before further setup, so the context is released with the struct.
        ctx.reset(c);
        mp3_enc_config cfg{44100, 128000, 2, 1, 0, 17000};
        MP3_ENC_Init(&cfg, c);
        MP3_ENC_SetOutput(c, out.data(), &len);
        // Planar layout: 1152 left samples, then 1152 right.
        std::vector<int16_t> pcm(2304);
        std::mt19937 rng(1);
        std::normal_distribution<double> nd;
        long t = 0;
        auto fill = [&] {
            for (int ch = 0; ch < 2; ch++)
                for (int i = 0; i < 1152; i++) {
                    double x = 0, tt = (double)(t + i) / 44100;
                    // Eleven harmonics of 220 Hz on the left and 330 Hz on the right. Their
                    // amplitudes sum to about 0.24, which leaves ample room for the noise before
                    // the 16-bit range ends. Time counts on across frames, so the tones have no
                    // jump at a frame border.
                    for (int h = 1; h < 12; h++) x += 0.08 / h * std::sin(2 * M_PI * (220.0 + 110 * ch) * h * tt);
                    x += 0.02 * nd(rng);
                    pcm[1152 * ch + i] = (int16_t)std::lround(x * 32767);
                }
            t += 1152;
        };
        for (int k = 0; k < 6; k++) {
            fill();
            MP3_ENC_EncoderProcess(pcm.data(), 1152, c);
        }
        // The next frame, run up to the quantization loop.
        fill();
        // From here the stages are called one by one in place of MP3_ENC_EncoderProcess. Each uses
        // what the ones before it left in the context, so the order matters, and the snapshot must
        // come after the last of them.
        c->fs.frame_count++;
        pos_transform(pcm.data(), &c->fs, &c->fb, &c->sp, c);
        spec_scale(&c->fs, &c->sp);
        psy_model(&c->fs, &c->sp, &c->work);
        stereo_encode(&c->fs, &c->sp, &c->work);
        PE_alloc(&c->fs, &c->sp);
        spec_idx(&c->fs, &c->sp);
        spec_pow34(&c->fs, &c->sp);
        fs = c->fs;
        *sp = c->sp;
    }
    void restore() {
        ctx->fs = fs;
        // The bytes return to the context they were taken from, so pointers inside the area keep
        // their targets.
        std::memcpy(&ctx->sp, sp.get(), sizeof(SpectralArea));
    }
};

void BM_QuantizationPerFrame(benchmark::State &state) {
    Prepared p;
    for (auto _ : state) {
        state.PauseTiming();
        // Quantization starts from the same state in every iteration, and the copy is kept out of
        // the timing.
        p.restore();
        state.ResumeTiming();
        // One call is one attempt; the frame is finished when the low 16 bits of the result are
        // zero.
        while ((quantization(&p.ctx->fs, &p.ctx->sp, &p.ctx->work) & 0xFFFF) != 0) {
        }
        benchmark::DoNotOptimize(p.ctx->fs.part2_3_length[0][0]);
    }
}
BENCHMARK(BM_QuantizationPerFrame);

// Values from 0 to 399999; the same seed gives the same band.
std::vector<int32_t> band(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int32_t> y(n);
    for (auto &v : y) v = (int32_t)(rng() % 400000);
    return y;
}

void BM_Quantizer576(benchmark::State &state) {
    std::vector<int32_t> y = band(576, 2);
    std::vector<uint16_t> out(576);
    for (auto _ : state) {
        // The third argument packs two numbers: 40 in the high half and the line count 576 in the
        // low half. The scalar benchmark passes them separately with the same data, so the two
        // times can be compared.
        quantizer(reinterpret_cast<uint32_t *>(out.data()), y.data(), (40 << 16) | 576, 21200);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Quantizer576);

void BM_Quantizer576Scalar(benchmark::State &state) {
    std::vector<int32_t> y = band(576, 2);
    std::vector<uint16_t> out(576);
    for (auto _ : state) {
        quantizer_scalar(out.data(), y.data(), 40, 576, 21200);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Quantizer576Scalar);

void BM_QuantizerNoise(benchmark::State &state) {
    std::vector<int32_t> y = band((int)state.range(0), 3);
    for (auto _ : state) benchmark::DoNotOptimize(quantizer_noise(y.data(), 40, (int16_t)y.size()));
}
BENCHMARK(BM_QuantizerNoise)->Arg(16)->Arg(102);

void BM_QuantizerMin(benchmark::State &state) {
    std::vector<int32_t> y = band(32, 4);
    int16_t imax = 0;
    // Finds the index of the largest value; on a tie the first one stays.
    for (int i = 1; i < 32; i++)
        if (y[i] > y[imax]) imax = (int16_t)i;
    const uint16_t step = (uint16_t)state.range(0);
    for (auto _ : state) {
        // The index is passed by address, so each pass gets a fresh copy of it.
        int16_t io = imax;
        benchmark::DoNotOptimize(quantizer_min(y.data(), step, &io, 32));
    }
}
BENCHMARK(BM_QuantizerMin)->Arg(40)->Arg(60)->Arg(75);

void BM_InitQuant(benchmark::State &state) {
    std::vector<int32_t> y = band(32, 5);
    int16_t imax = 0;
    for (int i = 1; i < 32; i++)
        if (y[i] > y[imax]) imax = (int16_t)i;
    for (auto _ : state) {
        // Rebuilt for each pass, since init_quant receives a pointer to it.
        band_quant_params p{imax, 32, 128, 255, 1};
        benchmark::DoNotOptimize(init_quant(y.data(), 600000, y[imax], &p));
    }
}
BENCHMARK(BM_InitQuant);

void BM_IntVectorQ34(benchmark::State &state) {
    std::vector<int32_t> x = band(576, 6);
    std::vector<int32_t> w(576);
    for (auto _ : state) {
        // The conversion works in place, so without this copy a pass would process the previous
        // result. The 2304 bytes copied count towards the time.
        std::memcpy(w.data(), x.data(), 576 * sizeof(int32_t));
        int_vector_q34(w.data(), 576);
        benchmark::DoNotOptimize(w.data());
    }
}
BENCHMARK(BM_IntVectorQ34);

}  // namespace
