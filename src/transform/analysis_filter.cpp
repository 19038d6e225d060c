// Polyphase analysis filterbank: 32 subbands per 32 input samples.
//
// The scratch of a time slot (the 16 history-block addresses in age order
// and the matrixing's intermediate values) lives on the stack of the call,
// not in process-wide variables, so that encoders in different threads can
// filter at the same time.
#include <cstring>

#include "transform/filterbank.h"
#include "transform/filterbank_dct.h"
#include "transform/transform.h"

int initial_filter_bank(FilterbankState *fb) {
    std::memset(fb->analysis_fifo, 0, sizeof fb->analysis_fifo);
    std::memset(fb->fifo_pos, 0, sizeof fb->fifo_pos);
    std::memset(fb->subband_ring, 0, sizeof fb->subband_ring);
    std::memset(fb->ring_index, 0, sizeof fb->ring_index);
    std::memset(fb->synthesis_pos, 0, sizeof fb->synthesis_pos);
    std::memset(fb->attack_history, 0, sizeof fb->attack_history);
    return 0;
}

int analysis_filter(const int16_t *pcm, FilterbankState *fb, int channels, int granules) {
    if (channels < 1 || granules < 1) return 0;
    for (int c = 0; c < channels; ++c) {
        for (int g = 0; g < granules; ++g) {
            const int r = fb->ring_index[c];
            int32_t *slot = &fb->subband_ring[c][r][0][0];
            fb->fifo_pos[c] = analysis_filter_sub(pcm + 1152 * c + 576 * g, slot,
                                                  &fb->analysis_fifo[c][0][0], fb->fifo_pos[c]);
            // Frequency inversion: odd subbands of odd time slots change sign,
            // as the MDCT of the standard's encoder expects.
            for (int s = 1; s < 18; s += 2)
                for (int m = 1; m < 32; m += 2) slot[32 * s + m] = -slot[32 * s + m];
            fb->ring_index[c] = (r + 1) & 3;
        }
    }
    return 0;
}

// One time slot. blk[j] is the history block j slots old (blk[0] holds the
// 32 newest samples, newest first), so X[32j + k] = blk[j][k].
static inline void analysis_slot(const int32_t *const blk[16], int32_t *out) {
    const int32_t *w = filter_window;
    // Windowed partial sums Y[k] = sum over j of X[k + 64j] w[k + 64j], kept
    // exact in 64 bits: acc[k] for k < 32 from the even-aged blocks, for
    // k >= 32 from the odd-aged ones.
    int64_t acc[64];
#pragma GCC unroll 4
    for (int k = 0; k < 32; ++k) {
        int64_t lo = 0, hi = 0;
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            lo += (int64_t)blk[2 * j][k] * w[64 * j + k];
            hi += (int64_t)blk[2 * j + 1][k] * w[64 * j + 32 + k];
        }
        acc[k] = lo;
        acc[32 + k] = hi;
    }
    // Fold the 64 columns of cos((2m+1)(k-16)pi/64) onto the 32 of a DCT-III:
    // column 16-n equals column 16+n, column 80-n is minus column 16+n, and
    // column 48 is zero. One rounding per input of the transform.
    int32_t t[32];
    const int64_t half = 1 << 15;
    t[0] = (int32_t)((acc[16] + half) >> 16);
    for (int n = 1; n < 16; ++n) t[n] = (int32_t)((acc[16 + n] + acc[16 - n] + half) >> 16);
    t[16] = (int32_t)((acc[32] + acc[0] + half) >> 16);
    for (int n = 17; n < 32; ++n) t[n] = (int32_t)((acc[16 + n] - acc[80 - n] + half) >> 16);
    fbdct::dct3<int32_t, 32, 1>(t, out);
}

int analysis_filter_sub(const int16_t *pcm, int32_t *out, int32_t *fifo, int pos) {
    for (int s = 0; s < 18; ++s) {
        // The newest 32 samples overwrite the oldest block, reversed and
        // scaled by 128; the rest of the history stays where it is.
        int32_t *dst = fifo + 32 * pos;
        const int16_t *src = pcm + 32 * s;
        for (int k = 0; k < 32; ++k) dst[k] = src[31 - k] * 128;
        const int32_t *blk[16];
        for (int j = 0; j < 16; ++j) blk[j] = fifo + 32 * ((pos + j) & 15);
        analysis_slot(blk, out + 32 * s);
        pos = (pos + 15) & 15;
    }
    return pos;
}
