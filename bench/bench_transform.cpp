// MDCT kernels, alias reduction and the transient detector, per granule and
// channel.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "psy/block_type.h"
#include "transform/transform.h"

namespace {

// Times the transform kernels and the transient detector on random granules of 576 values.
// random_granule draws evenly from -mag to mag, and a fixed seed repeats the same data in every
// run. Kernels with separate input and output read the same granule again and again, while those
// that get a writable spectrum have it refilled before each pass, inside the timing.
std::vector<int32_t> random_granule(uint32_t seed, int32_t mag) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-mag, mag);
    std::vector<int32_t> v(576);
    for (auto &x : v) x = d(rng);
    return v;
}

void BM_mdct36_fix_LL(benchmark::State &state) {
    // Two granules are needed because a 36-sample window spans 18 time slots of each, in all 32
    // subbands.
    const auto a = random_granule(1, 1 << 24), b = random_granule(2, 1 << 24);
    std::vector<int32_t> out(576);
    for (auto _ : state) {
        mdct36_fix_LL(a.data(), b.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_mdct36_fix_LL);

void BM_mdct36_fix_LS(benchmark::State &state) {
    const auto a = random_granule(1, 1 << 24), b = random_granule(2, 1 << 24);
    std::vector<int32_t> out(576);
    for (auto _ : state) {
        mdct36_fix_LS(a.data(), b.data(), out.data(), (int)state.range(0));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_mdct36_fix_LS)->Arg(0)->Arg(1);

void BM_mdct12_fix(benchmark::State &state) {
    // Same seeds and range as the long-block benchmarks, so the times are comparable.
    const auto a = random_granule(1, 1 << 24), b = random_granule(2, 1 << 24);
    std::vector<int32_t> out(576);
    for (auto _ : state) {
        mdct12_fix(a.data(), b.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_mdct12_fix);

// Arg: the limit L in short-block lines (192 = full band).
void BM_long_pos_alias(benchmark::State &state) {
    const auto in = random_granule(3, 1 << 24);
    std::vector<int32_t> x(576);
    // Includes a 576-line copy of the input.
    for (auto _ : state) {
        // The reduction changes x in place; without the refill each pass would work on the output
        // of the last. Both vectors have the same size, so the assignment does not allocate.
        x = in;
        benchmark::DoNotOptimize(long_pos_alias(x.data(), (int)state.range(0)));
    }
}
BENCHMARK(BM_long_pos_alias)->Arg(192)->Arg(96);

void BM_pos_reform(benchmark::State &state) {
    // Each of the 13 short-block widths appears three times, once per window. One window adds up
    // to 192 lines, which is also the limit passed below, and all 39 entries to 576.
    static const int16_t widths[39] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6, 6, 6, 8, 8, 8, 10, 10,
                                       10, 12, 12, 12, 14, 14, 14, 18, 18, 18, 22, 22, 22, 30, 30, 30,
                                       56, 56, 56};
    const auto in = random_granule(4, 1 << 24);
    std::vector<int32_t> out(576);
    for (auto _ : state) benchmark::DoNotOptimize(pos_reform(out.data(), in.data(), widths, 192));
}
BENCHMARK(BM_pos_reform);

void BM_imdct36_fix_LL(benchmark::State &state) {
    const auto X = random_granule(5, 1 << 18);
    // Only x is refilled in the loop. overlap starts at zero and then keeps whatever the previous
    // pass left in it, as it would between granules of a running stream.
    std::vector<int32_t> overlap(576), ts(576), x(576);
    for (auto _ : state) {
        x = X;
        imdct36_fix_LL(overlap.data(), ts.data(), x.data());
        benchmark::DoNotOptimize(ts.data());
    }
}
BENCHMARK(BM_imdct36_fix_LL);

void BM_imdct12_fix(benchmark::State &state) {
    const auto X = random_granule(6, 1 << 18);
    std::vector<int32_t> overlap(576), ts(576), x(576);
    for (auto _ : state) {
        x = X;
        imdct12_fix(overlap.data(), ts.data(), x.data());
        benchmark::DoNotOptimize(ts.data());
    }
}
BENCHMARK(BM_imdct12_fix);

// One detection: the 24 time slots of a granule's short windows.
void BM_block_detect_sub_signal(benchmark::State &state) {
    const auto a = random_granule(7, 1 << 22), b = random_granule(8, 1 << 22);
    // The offset skips 6 slots of 32 subbands, which leaves 12 slots in a; the other 12 of the 24
    // come from the start of b.
    for (auto _ : state) benchmark::DoNotOptimize(block_detect_sub_signal(a.data() + 6 * 32, b.data()));
}
BENCHMARK(BM_block_detect_sub_signal);

}  // namespace
