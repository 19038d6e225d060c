// Block-type decision and psychoacoustic model.
#pragma once

#include "state/context.h"
#include "state/export.h"

// Declaration only: extern "C" on a single declaration does not define it.
MP3_EXPORT int32_t mask_offset;
MP3_EXPORT void set_mask_offset(int32_t value);
MP3_EXPORT void psy_model(FrameState *fs, SpectralArea *sp, WorkState *work);
// Masking loops. work->flag (smooth against M) and work->offset (effective
// masking offset) are set by the caller. Long: 44 half-band energies E, 22
// band values T, widths Wd[22], weights P[22]. Short (one window): E, T and
// Wd are read or written at every third entry (26 half-bands, 13 bands),
// P has 13 entries. M is the channel's mask_memory. Result: the PE.
MP3_EXPORT int32_t psy_loop_L(const int32_t *E, int32_t *T, PsyWork *work, int32_t *M,
                              const int16_t *P, const int16_t *Wd);
MP3_EXPORT int32_t psy_loop_S(const int32_t *E, int32_t *T, PsyWork *work, int32_t *M,
                              const int16_t *P, const int16_t *Wd);
// The threshold in quiet per 125 Hz of frequency (log2_q18 of energy over
// the energy at 0 dB SPL), and the quality-VBR stage that caps each long
// band's demand T by its half-band energies E above it. `quiet` is where
// 0 dB SPL lies on the energies' scale (log2_q18).
constexpr int kHearingSteps = 193;
extern const int32_t hearing_threshold[kHearingSteps];
// log2_q18 of the critical bandwidth in Hz, per 125 Hz.
extern const int32_t critical_width[kHearingSteps];
void hearing_floor(const GranuleLayout *lay, const int32_t *E, int32_t sample_rate, int32_t quiet, int32_t *T);
// Quality VBR: lowers each long band's demand T by twice `margin` (log2_q18,
// per half band) weighted as the masking loop weights it, to a quarter of
// what it was at most.
void level_margin(const GranuleLayout *lay, int32_t margin, int32_t *T);
