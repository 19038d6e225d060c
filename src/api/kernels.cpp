// The kernel table: for each kernel its portable form and the vector forms
// of the instruction sets that have one, best first. The first form the
// processor runs is taken.
#include <initializer_list>
#include <type_traits>

#include "state/kernels.h"
#include "fixed/cpu.h"
#include "bitstream/main_data.h"
#include "huffman/huffman.h"
#include "psy/block_type.h"
#include "psy/psy_kernels.h"
#include "quant/quant_simd.h"
#include "stereo/stereo.h"
#include "transform/filterbank.h"
#include "transform/transform.h"

namespace {

enum class Isa { Sse2, Sse41, Avx2, Neon };

template <class Fn> struct Form {
    Isa isa;
    Fn fn;
};

bool runs(const CpuFeatures &cpu, Isa isa) {
    switch (isa) {
        case Isa::Sse2: return cpu.sse2;
        case Isa::Sse41: return cpu.sse41;
        case Isa::Avx2: return cpu.avx2;
        case Isa::Neon: return cpu.neon;
    }
    return false;
}

template <class Fn>
Fn pick(const CpuFeatures &cpu, Fn portable, std::initializer_list<Form<std::type_identity_t<Fn>>> forms) {
    for (const auto &f : forms)
        if (f.fn != nullptr && runs(cpu, f.isa)) return f.fn;
    return portable;
}

// A form built only for its own architecture; elsewhere the entry is empty.
#if defined(__x86_64__)
#define MP3_X86(f) f
#else
#define MP3_X86(f) nullptr
#endif
#if defined(__aarch64__)
#define MP3_ARM64(f) f
#else
#define MP3_ARM64(f) nullptr
#endif
#define SSE2(f) {Isa::Sse2, MP3_X86(f)}
#define SSE41(f) {Isa::Sse41, MP3_X86(f)}
#define AVX2(f) {Isa::Avx2, MP3_X86(f)}
#define NEON(f) {Isa::Neon, MP3_ARM64(f)}

}  // namespace

Kernels kernels_for(const CpuFeatures &c) {
    Kernels k;
    // clang-format off
    k.hcb_count            = pick(c, HCB_ref_scalar,                {AVX2(HCB_ref_avx2)});
    k.find_minbits         = pick(c, find_minbits_scalar,           {AVX2(find_minbits_avx2)});
    k.region_long          = pick(c, region_long_scalar,            {AVX2(region_long_avx2), NEON(region_long_neon)});
    k.hcb_pair_codes       = pick(c, hcb_pair_codes_scalar,         {AVX2(hcb_pair_codes_avx2)});
    k.analysis_granule     = pick(c, analysis_filter_sub_scalar,    {AVX2(analysis_filter_sub_avx2)});
    k.window_sums          = pick(c, window_sums_scalar,            {AVX2(window_sums_avx2), SSE2(window_sums_sse2), NEON(window_sums_neon)});
    k.alias_reduce         = pick(c, alias_reduce_scalar,           {AVX2(alias_reduce_avx2)});
    k.mdct36               = pick(c, mdct36_portable,               {AVX2(mdct36_avx2)});
    k.mdct12               = pick(c, mdct12_portable,               {AVX2(mdct12_avx2)});
    k.ms_half_band         = pick(c, ms_half_band_scalar,           {AVX2(ms_half_band_avx2), NEON(ms_half_band_neon)});
    k.ms_bands             = pick(c, ms_bands_scalar,               {AVX2(ms_bands_avx2), NEON(ms_bands_neon)});
    k.line_energy          = pick(c, line_energy_scalar,            {AVX2(line_energy_avx2)});
    k.quantize             = pick(c, quantizer_scalar,              {SSE41(quantizer_sse41), SSE2(quantizer_sse2)});
    k.quantize_noise       = pick(c, quantizer_noise_scalar,        {SSE41(quantizer_noise_sse41), SSE2(quantizer_noise_sse2)});
    k.quantize_granule     = pick(c, quantize_granule_scalar,       {AVX2(quantize_granule_avx2)});
    k.band_cost            = pick(c, quantizer_min_scalar,          {AVX2(quantizer_min_avx2)});
    k.costmin_1            = pick(c, quantizer_costmin_1_scalar,    {AVX2(quantizer_costmin_1_avx2)});
    k.costmin_3            = pick(c, quantizer_costmin_3_scalar,    {AVX2(quantizer_costmin_3_avx2)});
    k.scan_block           = pick(c, scan_block_scalar,             {AVX2(scan_block_avx2)});
    k.scan_bands           = pick(c, scan_bands_scalar,             {AVX2(scan_bands_avx2)});
    k.pow34                = pick(c, int_vector_q34_scalar,         {AVX2(int_vector_q34_avx2)});
    k.detector_bit_lengths = pick(c, detector_bit_lengths_scalar,   {AVX2(detector_bit_lengths_avx2), NEON(detector_bit_lengths_neon)});
    k.detector_score       = pick(c, detector_score_scalar,         {AVX2(detector_score_avx2)});
    k.masking_levels       = pick(c, masking_levels_scalar,         {AVX2(masking_levels_avx2)});
    // clang-format on
    return k;
}

const Kernels &kernels() {
    static const Kernels k = kernels_for(cpu_features());
    return k;
}
