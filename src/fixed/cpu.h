// The vector instruction sets the encoder may use, found once per process.
#pragma once

// Each flag is set only where the build targets the architecture and the
// processor has the extension; `MP3_ENC_CPU=scalar` in the environment
// clears them all, so that every kernel takes its portable form.
struct CpuFeatures {
    bool sse2 = false;   // x86-64 baseline
    bool sse41 = false;  // x86-64
    bool avx2 = false;   // x86-64
    bool neon = false;   // AArch64 baseline
};

// What the processor offers, before the environment is read.
CpuFeatures cpu_detected();

// `detected` as the value of MP3_ENC_CPU leaves it: "scalar" clears every
// flag; anything else (or none) keeps them.
CpuFeatures cpu_restricted(CpuFeatures detected, const char *setting);

// The features the kernel table is chosen with: cpu_detected() restricted by
// the environment, read at the first call and kept for the process.
const CpuFeatures &cpu_features();
