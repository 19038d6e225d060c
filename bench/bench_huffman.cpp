// Per-granule cost of the Huffman stages on a 44.1 kHz long-block granule
// with a music-like spectrum (magnitudes falling with frequency): the cost
// vectors of every big-value band, the region division, and writing the
// big-value regions and count1 quadruples. Arg: the peak magnitude.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "state/context.h"
#include "bitstream/bitstream.h"
#include "bitstream/main_data.h"
#include "huffman/huffman.h"

// Builds one granule of quantized lines from a fixed seed and times three Huffman steps on it: the
// per-band cost vectors, the search for region boundaries and tables, and the writing of the bits.
// The Granule constructor fills magnitudes, signs and bands. ref() has to run before the search,
// because it fills the costs the search reads, and the search result then gives the writer its
// region sizes and tables.
extern const int16_t sfb_long_widths[9][22];

namespace {

struct Granule {
    int16_t mag[576] = {}, sign[576] = {};
    int16_t start[23] = {}, width[22] = {}, maxval[22] = {};
    int nb = 0;          // bands covering the big values
    int big_lines = 0;   // 2 * big_values
    int count1 = 0;
    uint16_t costs[39][30] = {};
    RegionSearch search{};

    explicit Granule(int peak) {
        const int16_t *w = sfb_long_widths[0];
        std::mt19937 rng(42);
        // start becomes the running sum of the widths, so band i covers start[i] up to, but not
        // including, start[i + 1].
        for (int i = 0, at = 0; i < 22; i++) {
            width[i] = w[i];
            start[i] = (int16_t)at;
            at += w[i];
            start[i + 1] = (int16_t)at;
        }
        // Laplacian-like magnitudes whose scale falls off towards 16 kHz.
        for (int i = 0; i < 576; i++) {
            double scale = peak * (1.0 - i / 480.0);
            int v = 0;
            if (scale > 0) {
                std::exponential_distribution<double> e(1.0 / (0.25 * scale + 0.1));
                v = (int)e(rng);
                if (v > peak) v = peak;
            }
            if (i >= 400) v = v > 1 ? 1 : v;
            if (i >= 500) v = 0;
            mag[i] = (int16_t)v;
            sign[i] = v ? (int16_t)((rng() & 1) ? 0 : 2) : 2;
        }
        int last = 575;
        while (last >= 0 && mag[last] == 0) last--;
        int c1_end = last + 1;
        int bv_end = c1_end;
        while (bv_end > 0 && mag[bv_end - 1] <= 1) bv_end--;
        // Big values are coded in pairs, so an odd end moves up by one line: 301 becomes 302.
        bv_end = (bv_end + 1) & ~1;
        count1 = (c1_end - bv_end + 3) / 4;
        if (bv_end + 4 * count1 > 576) count1 = (576 - bv_end) / 4;
        for (int i = bv_end; i < 576; i++)
            if (mag[i] == 0) sign[i] = i < bv_end + 4 * count1 ? 1 : 2;
        big_lines = bv_end;
        while (nb < 22 && start[nb] < big_lines) nb++;
        for (int b = 0; b < nb; b++) {
            // The last band may reach past the big values, so its maximum and length stop at
            // big_lines.
            int end = start[b + 1] < big_lines ? start[b + 1] : big_lines;
            int m = 0;
            for (int i = start[b]; i < end; i++) m = mag[i] > m ? mag[i] : m;
            maxval[b] = (int16_t)m;
        }
    }

    void ref() {
        for (int b = 0; b < nb; b++) {
            int end = start[b + 1] < big_lines ? start[b + 1] : big_lines;
            HCB_ref(mag + start[b], maxval[b], (int16_t)(end - start[b]), costs[b]);
        }
    }
};

void BM_HCB_ref(benchmark::State &state) {
    Granule g((int)state.range(0));
    for (auto _ : state) {
        g.ref();
        benchmark::DoNotOptimize(g.costs);
    }
    state.counters["bands"] = g.nb;
}

void BM_HCB_big_optimize(benchmark::State &state) {
    Granule g((int)state.range(0));
    // The costs are filled once, outside the loop, so that only the search is timed.
    g.ref();
    for (auto _ : state) {
        int32_t bits = HCB_big_optimize(g.costs, (int16_t)g.nb, 0, &g.search);
        benchmark::DoNotOptimize(bits);
    }
}

void BM_HCB_code(benchmark::State &state) {
    Granule g((int)state.range(0));
    g.ref();
    HCB_big_optimize(g.costs, (int16_t)g.nb, 0, &g.search);
    int r0 = g.search.acc[0], r1 = g.search.acc[1];
    int lines[3];
    // The first two search results count bands, and the start table turns them into lines. If
    // start[r0] is 20, start[r0 + r1] is 90 and big_lines is 302, the regions hold 20, 70 and 212
    // lines. The clamps are for a region whose last band crosses big_lines.
    lines[0] = r0 ? g.start[r0] : g.big_lines;
    if (lines[0] > g.big_lines) lines[0] = g.big_lines;
    lines[1] = r1 ? g.start[r0 + r1] - lines[0] : g.big_lines - lines[0];
    if (lines[0] + lines[1] > g.big_lines) lines[1] = g.big_lines - lines[0];
    lines[2] = g.big_lines - lines[0] - lines[1];
    auto fs = std::make_unique<FrameState>();
    auto bp = std::make_unique<BitPool>();
    fs->header_written = 1;
    int16_t sel;
    HCB_ct1_optimize(g.mag + g.big_lines, 4 * g.count1, &sel);
    int64_t bits = 0;
    for (auto _ : state) {
        bit_open(bp.get());
        bp->frame_stop = 1 << 30;
        const int16_t *p = g.mag, *q = g.sign;
        for (int r = 0; r < 3; r++) {
            int t = g.search.acc[2 + r];
            // A region with table 0 or no lines writes nothing, yet the pointers still advance, so
            // count1 coding starts exactly at big_lines.
            if (t != 0 && lines[r] != 0) bits += HCB_code(p, q, lines[r], t, fs.get(), bp.get());
            p += lines[r];
            q += lines[r];
        }
        bits += count1_code(p, q, g.count1, sel, fs.get(), bp.get());
        benchmark::DoNotOptimize(bp->pool);
    }
    // The sum runs over all iterations; kAvgIterations turns it into bits per granule.
    state.counters["bits"] = benchmark::Counter((double)bits, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_HCB_ref)->Arg(8)->Arg(40)->Arg(600);
BENCHMARK(BM_HCB_big_optimize)->Arg(8)->Arg(40)->Arg(600);
BENCHMARK(BM_HCB_code)->Arg(8)->Arg(40)->Arg(600);

}  // namespace
