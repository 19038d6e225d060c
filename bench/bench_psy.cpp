// Per-frame cost of the stereo stage (energy scale, half-band energies,
// mid/side decision) and the masking model, on a 44.1 kHz stereo frame of
// long blocks with music-like spectra.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "state/context.h"
#include "psy/psy.h"
#include "stereo/stereo.h"

namespace {

// Sets up by hand the encoder state that the stereo and masking stages read, then times those
// stages without running the transform. Frame fills the context and keeps its own copy of the
// spectrum and peaks. Each benchmark copies saved input into the context before a pass, so that
// passes start alike. The stages run in the order spec_scale, psy_model, stereo_encode.
const int16_t kLong[22] = {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158};
// These widths add up to 192 lines, one window's share of the 576 in a granule.
const int16_t kShort[13] = {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56};
const int16_t kPsyLong[22] = {16, 16, 16, 16, 16, 16, 16, 15, 15, 15, 15,
                              15, 14, 14, 14, 13, 13, 12, 12, 11, 10, 8};
const int16_t kPsyShort[13] = {16, 16, 16, 16, 15, 15, 15, 14, 14, 13, 12, 11, 8};

struct Frame {
    std::unique_ptr<mp3_enc_context> owner{new mp3_enc_context()};
    // Borrowed from owner, so it is valid only as long as the Frame.
    mp3_enc_context *c = owner.get();
    // Indexed by channel, granule and line.
    int32_t spectrum[2][2][576];
    int32_t peak[2][3];

    // short_gr: granule 1 of both channels short (no mid/side candidacy).
    Frame(int ms_enabled, bool correlated, bool short_gr) {
        set_mask_offset(0x180000);
        c->sfb.sfb_width_long = kLong;
        // Each short width is repeated for the three windows: entries 0 to 2 hold 4, entries 12 to
        // 14 hold 6.
        for (int k = 0; k < 39; k++) c->sfb.sfb_width_short[k] = kShort[k / 3];
        FrameState *fs = &c->fs;
        fs->sample_rate = 44100;
        fs->channels = 2;
        fs->granules = 2;
        fs->ms_enabled = (int16_t)ms_enabled;
        fs->short_line_limit = 192;
        fs->target_bits = 3344;
        uint32_t s = 12345;
        for (int gr = 0; gr < 2; gr++) {
            int32_t amp = 1 << 17;
            for (int i = 0; i < 576; i++) {
                if (i % 16 == 15) amp -= amp >> 4;
                s = s * 1664525u + 1013904223u;
                int32_t l = (int32_t)(s >> 8) % amp;
                // This step is taken even when the right channel is derived from the left, so the
                // left spectrum is the same in both cases.
                s = s * 1664525u + 1013904223u;
                // Correlated means about 7/8 of the left value: 800 gives 700.
                int32_t r = correlated ? l - l / 8 : (int32_t)(s >> 8) % amp;
                spectrum[0][gr][i] = l;
                spectrum[1][gr][i] = r;
            }
        }
        for (int ch = 0; ch < 2; ch++) {
            peak[ch][0] = 0;
            for (int gr = 0; gr < 2; gr++) {
                int32_t p = 0;
                for (int i = 0; i < 576; i++) {
                    int32_t v = spectrum[ch][gr][i] < 0 ? -spectrum[ch][gr][i] : spectrum[ch][gr][i];
                    if (v > p) p = v;
                }
                // Slot 0 stays zero; slots 1 and 2 hold the largest magnitude of granules 0 and 1.
                peak[ch][1 + gr] = p;
            }
            for (int gr = 0; gr < 2; gr++) {
                bool sh = short_gr && gr == 1;
                fs->block_type[ch][gr] = sh ? 2 : 0;
                GranuleLayout &l = c->sp.layout[ch][gr];
                // The layout points at the width tables without copying them, so they must outlive
                // it.
                l.width = sh ? c->sfb.sfb_width_short : kLong;
                l.psy_band = sh ? kPsyShort : kPsyLong;
                l.sfb_count = sh ? 39 : 22;
                fs->kind_unchanged[ch][gr] = 1;
            }
        }
        fs->blocks_agree = short_gr ? 0 : 1;
    }

    // The transform's output of the frame, as the stages expect it.
    void restore() {
        // The byte count comes from this struct's array, so the context's array must have the same
        // shape.
        std::memcpy(c->sp.spectrum, spectrum, sizeof spectrum);
        std::memcpy(c->fs.granule_peak, peak, sizeof peak);
    }
};

void BM_spec_scale(benchmark::State &state) {
    Frame f((int)state.range(0), true, false);
    for (auto _ : state) {
        std::memcpy(f.c->fs.granule_peak, f.peak, sizeof f.peak);
        spec_scale(&f.c->fs, &f.c->sp);
        benchmark::DoNotOptimize(f.c->sp.sfb_energy);
    }
}
BENCHMARK(BM_spec_scale)->Arg(0)->Arg(1)->ArgName("ms");

void BM_psy_model(benchmark::State &state) {
    Frame f(1, true, state.range(0) != 0);
    f.restore();
    spec_scale(&f.c->fs, &f.c->sp);
    int32_t energy[2][2][78];
    std::memcpy(energy, f.c->sp.sfb_energy, sizeof energy);
    for (auto _ : state) {
        // The energies of a single spec_scale run are put back for each pass, which leaves only
        // this copy and the masking model in the timing.
        std::memcpy(f.c->sp.sfb_energy, energy, sizeof energy);
        psy_model(&f.c->fs, &f.c->sp, &f.c->work);
        benchmark::DoNotOptimize(f.c->sp.sfb_threshold);
    }
}
BENCHMARK(BM_psy_model)->Arg(0)->Arg(1)->ArgName("short_granule");

// Energy scale, masking model and mid/side decision of one frame, the
// decision going to mid/side (correlated channels) or left/right.
void BM_stereo_stage(benchmark::State &state) {
    Frame f(1, state.range(0) != 0, false);
    for (auto _ : state) {
        // Restoring is part of the measured time: 9216 bytes of spectrum plus the peaks.
        f.restore();
        spec_scale(&f.c->fs, &f.c->sp);
        psy_model(&f.c->fs, &f.c->sp, &f.c->work);
        stereo_encode(&f.c->fs, &f.c->sp, &f.c->work);
        benchmark::DoNotOptimize(f.c->fs.ms_on);
    }
    // Shows which way the last decision went, so a run can be checked against its argument.
    state.counters["ms_on"] = f.c->fs.ms_on;
}
BENCHMARK(BM_stereo_stage)->Arg(0)->Arg(1)->ArgName("correlated");

}  // namespace
