// Polyphase synthesis filterbank: 32 PCM samples per time slot of 32 subbands.
//
// As in the analysis filterbank, the per-slot scratch (block addresses in age
// order, matrixing intermediates) is local to the call, so synthesis in one
// thread never disturbs filtering in another.
#include "transform/filterbank.h"
#include "transform/filterbank_dct.h"

static inline int32_t clamp32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

static inline int16_t clamp16(int64_t v) {
    return v > 32767 ? 32767 : v < -32768 ? -32768 : (int16_t)v;
}

int synthesis_filter(int16_t *pcm, FilterbankState *fb, int channels, int granules) {
    InverseState *inv = fb->inverse;
    if (inv == nullptr) return -1;  // no inverse state attached
    if (channels < 1 || granules < 1) return 0;
    for (int c = 0; c < channels; ++c) {
        for (int g = 0; g < granules; ++g) {
            int32_t *in = &inv->time_subbands[c][g][0][0];
            // Undo the frequency inversion of the analysis side.
            for (int s = 1; s < 18; s += 2)
                for (int m = 1; m < 32; m += 2) in[32 * s + m] = wrap_sub(0, in[32 * s + m]);
            inv->synthesis_pos[c] = synthesis_filter_sub(in, pcm + 1152 * c + 576 * g,
                                                        &inv->synthesis_fifo[c][0][0],
                                                        inv->synthesis_pos[c]);
        }
    }
    return 0;
}

// Windowed output of one time slot. blk[j] holds the 32 independent values of
// the matrixing vector V of the slot j slots ago: blk[i] = V[i] and
// blk[16 + i] = -V[48 + i] (i < 16). The rest follows from V[16] = 0,
// V[16 + i] = -V[16 - i] and V[48 - i] = V[48 + i]. Even-aged slots supply
// V[0..31], odd-aged ones V[32..63]. The sums are exact in 64 bits, so the
// only rounding is the final one (halves upward).
__attribute__((flatten)) static void synthesis_slot(const int32_t *const blk[16], int16_t *out) {
    int64_t acc[32];
    for (int j = 0; j < 32; ++j) acc[j] = (int64_t)1 << 27;  // 0.5 of 8192 * 32768
    for (int i = 0; i < 8; ++i) {
        const int32_t *e = blk[2 * i], *o = blk[2 * i + 1];
        const int32_t *we = filter_window + 64 * i, *wo = we + 32;
        // V_even[j]: e[j] for j < 16, 0 at 16, -e[32 - j] above.
        // V_odd[32 + j]: -o[0] at 0, -o[32 - j] for j < 16, -o[j] from 16 on.
        acc[0] += (int64_t)e[0] * we[0] - (int64_t)o[0] * wo[0];
        for (int j = 1; j < 16; ++j) acc[j] += (int64_t)e[j] * we[j] - (int64_t)o[32 - j] * wo[j];
        acc[16] -= (int64_t)o[16] * wo[16];
        for (int j = 17; j < 32; ++j) acc[j] -= (int64_t)e[32 - j] * we[j] + (int64_t)o[j] * wo[j];
    }
    for (int j = 0; j < 32; ++j) out[j] = clamp16(acc[j] >> 28);
}

int synthesis_filter_sub(const int32_t *in, int16_t *out, int32_t *fifo, int pos) {
    for (int s = 0; s < 18; ++s) {
        // Matrixing V[i] = sum over k of cos((16 + i)(2k + 1) pi/64) S[k]: with
        // A the 32-point DCT-II of S, V[i] = A[16 + i] and V[48 + i] = -A[i],
        // so the stored block is A rotated by 16. Computed in 64 bits, as
        // the input range is not bounded; stored saturated.
        int64_t x[32], a[32];
        for (int k = 0; k < 32; ++k) x[k] = in[32 * s + k];
        fbdct::dct2<int64_t, 32, 1>(x, a);
        int32_t *dst = fifo + 32 * pos;
        for (int i = 0; i < 16; ++i) {
            dst[i] = clamp32(a[16 + i]);
            dst[16 + i] = clamp32(a[i]);
        }
        const int32_t *blk[16];
        for (int j = 0; j < 16; ++j) blk[j] = fifo + 32 * ((pos + j) & 15);
        synthesis_slot(blk, out + 32 * s);
        pos = (pos + 15) & 15;
    }
    return pos;
}
