// The frame call in two halves, for a stream whose analysis runs ahead of
// its coding on another thread. The analysis (filterbank, block switching,
// MDCT, energies, masking model) reads nothing that the coding of earlier
// frames writes, except the masking model's conversion of band demands into
// bit targets under mid/side, which reads the rate control's budget: that
// step runs on the coding side. The analysis therefore runs on a context of
// its own and hands each frame's results over in this record; the coding
// context receives the same values a single context would hold.
#pragma once

#include <cstdint>

#include "state/context.h"

struct AnalysisResult {
    int32_t first;  // the stream's first frame: history only, nothing coded
    // FrameState
    int32_t block_type[2][2];
    int32_t mixed_block_flag[2][2];
    int16_t window_switching_flag[2][2];
    int16_t kind_unchanged[2][2];
    int16_t subblock_gain[2][2][3];
    int32_t granule_peak[2][3];
    int32_t frame_pe;
    int16_t blocks_agree;
    int16_t ms_candidate;
    int32_t short_line_limit;
    // SpectralArea
    int16_t energy_shift;
    GranuleLayout layout[2][2];
    int32_t spectrum[2][2][576];
    int32_t sfb_energy[2][2][78];
    int32_t sfb_threshold[2][2][39];
    int32_t ms_spectrum[2][2][576];
    int32_t ms_band_peak[2][2][39];
};

// The analysis half of one frame of nsamples = 576 * granules samples on the
// analysis context `ana`, its results in *out.
void frame_analyse(const int16_t *pcm, mp3_enc_context *ana, AnalysisResult *out);
// The coding half on the coding context: the frame's bytes to its output.
void frame_code(const AnalysisResult &in, mp3_enc_context *ctx);
