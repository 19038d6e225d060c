// Polyphase analysis filterbank: 32 subbands per 32 input samples.
//
// The scratch of a time slot (the 16 history-block addresses in age order
// and the matrixing's intermediate values) lives on the stack of the call,
// not in process-wide variables, so that encoders in different threads can
// filter at the same time.
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "transform/filterbank.h"
#include "transform/filterbank_dct.h"
#include "transform/transform.h"
#include "state/kernels.h"

int initial_filter_bank(FilterbankState *fb) {
    std::memset(fb->analysis_fifo, 0, sizeof fb->analysis_fifo);
    std::memset(fb->fifo_pos, 0, sizeof fb->fifo_pos);
    std::memset(fb->subband_ring, 0, sizeof fb->subband_ring);
    std::memset(fb->ring_index, 0, sizeof fb->ring_index);
    if (fb->inverse != nullptr) std::memset(fb->inverse->synthesis_pos, 0, sizeof fb->inverse->synthesis_pos);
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

// Windowed partial sums, exact: X is 128 times a 16-bit sample s, so
// X w / 65536 = s w / 512, and with at most 46341 * 32768 per sum the 32-bit
// sums cannot overflow. lo[k] = 512 Y[k] from the even-aged blocks, hi[k] =
// 512 Y[32 + k] from the odd-aged ones (Y[k] = sum over j of Z[k + 64j]).
void window_sums_scalar(const int32_t *const blk[16], int32_t *lo, int32_t *hi) {
    for (int k = 0; k < 32; ++k) lo[k] = hi[k] = 0;
    for (int j = 0; j < 8; ++j) {
        const int32_t *e = blk[2 * j], *o = blk[2 * j + 1];
        const int32_t *we = filter_window + 64 * j, *wo = we + 32;
        for (int k = 0; k < 32; ++k) {
            lo[k] += (e[k] >> 7) * we[k];
            hi[k] += (o[k] >> 7) * wo[k];
        }
    }
}

#if defined(__x86_64__)
// SSE2 has no 32-bit multiply, but a 16 x 16-bit multiply-add: each lane
// carries (s, s) and meets the tap split into two 16-bit halves.
void window_sums_sse2(const int32_t *const blk[16], int32_t *lo, int32_t *hi) {
    for (int half = 0; half < 2; ++half) {
        __m128i acc[8];
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) acc[v] = _mm_setzero_si128();
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            const int32_t *x = blk[2 * j + half];
            const int16_t *wp = filter_window_pairs[64 * j + 32 * half];
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) {
                const __m128i h = _mm_slli_epi32(_mm_loadu_si128((const __m128i *)(x + 4 * v)), 9);
                const __m128i ss = _mm_or_si128(h, _mm_srli_epi32(h, 16));
                const __m128i wv = _mm_loadu_si128((const __m128i *)(wp + 8 * v));
                acc[v] = _mm_add_epi32(acc[v], _mm_madd_epi16(ss, wv));
            }
        }
        int32_t *dst = half ? hi : lo;
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) _mm_storeu_si128((__m128i *)(dst + 4 * v), acc[v]);
    }
}

__attribute__((target("avx2"))) void window_sums_avx2(const int32_t *const blk[16], int32_t *lo,
                                                             int32_t *hi) {
    for (int half = 0; half < 2; ++half) {
        __m256i acc[4];
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v) acc[v] = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            const int32_t *x = blk[2 * j + half];
            const int32_t *w = filter_window + 64 * j + 32 * half;
#pragma GCC unroll 4
            for (int v = 0; v < 4; ++v) {
                const __m256i s = _mm256_srai_epi32(_mm256_loadu_si256((const __m256i *)(x + 8 * v)), 7);
                const __m256i wv = _mm256_loadu_si256((const __m256i *)(w + 8 * v));
                acc[v] = _mm256_add_epi32(acc[v], _mm256_mullo_epi32(s, wv));
            }
        }
        int32_t *dst = half ? hi : lo;
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v) _mm256_storeu_si256((__m256i *)(dst + 8 * v), acc[v]);
    }
}

#elif defined(__aarch64__)
// NEON multiplies 32-bit lanes: the scalar sums, four subbands at a time.
void window_sums_neon(const int32_t *const blk[16], int32_t *lo, int32_t *hi) {
    for (int half = 0; half < 2; ++half) {
        int32x4_t acc[8];
        for (int v = 0; v < 8; ++v) acc[v] = vdupq_n_s32(0);
        for (int j = 0; j < 8; ++j) {
            const int32_t *x = blk[2 * j + half], *w = filter_window + 64 * j + 32 * half;
            for (int v = 0; v < 8; ++v)
                acc[v] = vmlaq_s32(acc[v], vshrq_n_s32(vld1q_s32(x + 4 * v), 7), vld1q_s32(w + 4 * v));
        }
        int32_t *dst = half ? hi : lo;
        for (int v = 0; v < 8; ++v) vst1q_s32(dst + 4 * v, acc[v]);
    }
}
#endif


// The input of one time slot's DCT-III. blk[j] is the history block j slots
// old (blk[0] holds the 32 newest samples, newest first), so
// X[32j + k] = blk[j][k].
static inline void analysis_fold(const int32_t *const blk[16], int32_t *t) {
    int32_t lo[32], hi[36];
    kernels().window_sums(blk, lo, hi);
    hi[32] = 0;  // read (and discarded) as hi[32 - n] for n = 0 below
    // Fold the 64 columns of cos((2m+1)(k-16)pi/64) onto the 32 of a DCT-III:
    // column 16-n equals column 16+n, column 80-n is minus column 16+n, and
    // column 48 is zero. One rounding per input of the transform:
    //   t[n] = round((lo[16+n] + lo[16-n]) / 512), n = 1..15; t[0] from lo[16]
    //   t[16+n] = round((hi[n] - hi[32-n]) / 512), n = 1..15; t[16] = lo[0] + hi[0]
    // The sums can exceed 32 bits, so quotients and remainders are summed
    // separately.
#if defined(__x86_64__)
    const __m128i mask = _mm_set1_epi32(511), round = _mm_set1_epi32(256);
    for (int v = 0; v < 4; ++v) {
        // a = lo[16+n], b = lo[16-n] for n = 4v..4v+3; c = hi[n], d = hi[32-n].
        const __m128i a = _mm_loadu_si128((const __m128i *)(lo + 16 + 4 * v));
        const __m128i b = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)(lo + 13 - 4 * v)), 0x1B);
        const __m128i c = _mm_loadu_si128((const __m128i *)(hi + 4 * v));
        const __m128i d = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)(hi + 29 - 4 * v)), 0x1B);
        const __m128i qs = _mm_add_epi32(_mm_srai_epi32(a, 9), _mm_srai_epi32(b, 9));
        const __m128i rs = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(a, mask), _mm_and_si128(b, mask)), round);
        _mm_storeu_si128((__m128i *)(t + 4 * v), _mm_add_epi32(qs, _mm_srai_epi32(rs, 9)));
        const __m128i qd = _mm_sub_epi32(_mm_srai_epi32(c, 9), _mm_srai_epi32(d, 9));
        const __m128i rd = _mm_add_epi32(_mm_sub_epi32(_mm_and_si128(c, mask), _mm_and_si128(d, mask)), round);
        _mm_storeu_si128((__m128i *)(t + 16 + 4 * v), _mm_add_epi32(qd, _mm_srai_epi32(rd, 9)));
    }
#else
    for (int n = 1; n < 16; ++n) {
        t[n] = (int32_t)(((int64_t)lo[16 + n] + lo[16 - n] + 256) >> 9);
        t[16 + n] = (int32_t)(((int64_t)hi[n] - hi[32 - n] + 256) >> 9);
    }
#endif
    t[0] = (lo[16] + 256) >> 9;
    t[16] = (int32_t)(((int64_t)lo[0] + hi[0] + 256) >> 9);
}

__attribute__((flatten)) static void analysis_slot(const int32_t *const blk[16], int32_t *out) {
    int32_t t[32];
    analysis_fold(blk, t);
    fbdct::dct3<int32_t, 32, 1>(t, out);
}

// dst[k] = 128 src[31 - k]: newest sample first.
static inline void store_block(const int16_t *src, int32_t *dst) {
#if defined(__x86_64__)
    for (int v = 0; v < 4; ++v) {
        __m128i r = _mm_loadu_si128((const __m128i *)(src + 8 * (3 - v)));
        r = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(r, 0x1B), 0x1B), 0x4E);
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128((__m128i *)(dst + 8 * v), _mm_srai_epi32(_mm_unpacklo_epi16(zero, r), 9));
        _mm_storeu_si128((__m128i *)(dst + 8 * v + 4), _mm_srai_epi32(_mm_unpackhi_epi16(zero, r), 9));
    }
#else
    for (int k = 0; k < 32; ++k) dst[k] = src[31 - k] * 128;
#endif
}

int analysis_filter_sub(const int16_t *pcm, int32_t *out, int32_t *fifo, int pos) {
    return kernels().analysis_granule(pcm, out, fifo, pos);
}

int analysis_filter_sub_scalar(const int16_t *pcm, int32_t *out, int32_t *fifo, int pos) {
    for (int s = 0; s < 18; ++s) {
        // The newest 32 samples overwrite the oldest block, reversed and
        // scaled by 128; the rest of the history stays where it is.
        store_block(pcm + 32 * s, fifo + 32 * pos);
        const int32_t *blk[16];
        for (int j = 0; j < 16; ++j) blk[j] = fifo + 32 * ((pos + j) & 15);
        analysis_slot(blk, out + 32 * s);
        pos = (pos + 15) & 15;
    }
    return pos;
}
