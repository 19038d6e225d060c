// Polyphase filterbanks per granule and channel (18 time slots of 32
// subbands): analysis of full-scale noise into the subband ring, and
// synthesis of subband samples of a typical level back into PCM.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "transform/filterbank.h"

namespace {

void BM_AnalysisFilterGranule(benchmark::State &state) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> pcm(576 * 16);
    for (auto &p : pcm) p = (int16_t)d(rng);
    std::vector<int32_t> fifo(512, 0), out(576);
    int pos = 0, g = 0;
    for (auto _ : state) {
        pos = analysis_filter_sub(&pcm[576 * g], out.data(), fifo.data(), pos);
        g = (g + 1) & 15;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalysisFilterGranule);

// The frame entry point with its ring bookkeeping and frequency inversion:
// per granule and channel of a stereo two-granule frame.
void BM_AnalysisFilterFrame(benchmark::State &state) {
    auto fb = std::make_unique<FilterbankState>();
    std::memset(fb.get(), 0, sizeof *fb);
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> pcm(2304);
    for (auto &p : pcm) p = (int16_t)d(rng);
    for (auto _ : state) {
        analysis_filter(pcm.data(), fb.get(), 2, 2);
        benchmark::DoNotOptimize(fb->subband_ring);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_AnalysisFilterFrame);

void BM_SynthesisFilterGranule(benchmark::State &state) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> d(-(1 << 22), 1 << 22);
    std::vector<int32_t> in(576 * 16);
    for (auto &v : in) v = d(rng);
    std::vector<int32_t> fifo(512, 0);
    std::vector<int16_t> out(576);
    int pos = 0, g = 0;
    for (auto _ : state) {
        pos = synthesis_filter_sub(&in[576 * g], out.data(), fifo.data(), pos);
        g = (g + 1) & 15;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SynthesisFilterGranule);

}  // namespace
