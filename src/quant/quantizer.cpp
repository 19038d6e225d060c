// Quantizer kernels: the nonuniform quantizer, Huffman cost of a band at a
// step, and the band distortion.
//
// q(y) = ((y >> shift) * m + r) >> 16 with e = 3s, shift = e >> 4 and
// m = quant_step_table[e & 15]. Products wrap in 32 bits; at every step the
// rate loop uses, they stay far below 2^31.
#include "quant/quant.h"

#include <cstring>

#include "fixed/arith.h"
#include "huffman/huffman.h"
#include "quant/quant_simd.h"
#include "state/kernels.h"

#if MP3_QUANT_SIMD
#include <emmintrin.h>
#include <smmintrin.h>
#endif

extern "C" {
__attribute__((visibility("default"))) MP3_THREAD_LOCAL int32_t MK15 = 15200;
}

// Changes the offset for the calling thread alone, so a thread must set it before it compares
// costs or noise that depend on it.
MP3_EXPORT void set_MK(int32_t r) { MK15 = r; }

namespace {

// Quantized value with an arithmetic final shift (the rule of every kernel).
inline int32_t q_arith(int32_t y, QuantStep st, int32_t r) {
    // y and m are both Q8, so the product is Q16 like r and the shift by 16 leaves an integer. At
    // step 16 (shift 3, m 256), y = 2048 becomes 256 * 256 + r, which is 1 for the default offset.
    return wrap_add(wrap_mul(quant_prescale(y, st.shift), st.m), r) >> 16;
}

// The same with a logical final shift; used where the value indexes tables,
// so that a sum past 2^31 cannot turn into a negative index.
inline uint32_t q_logic(int32_t y, QuantStep st, int32_t r) {
    // The result lies in 0..65535, which alone does not fit the small length tables: a kernel must
    // still be called only at steps where the band's largest value suits its tables.
    return (uint32_t)wrap_add(wrap_mul(quant_prescale(y, st.shift), st.m), r) >> 16;
}

}  // namespace

// ---- quantizer -------------------------------------------------------------

void quantizer_scalar(uint16_t *out, const int32_t *y, int32_t step, int32_t count, int32_t r) {
    QuantStep st = quant_step_split(step);
    // Negative steps are allowed here, since quant_prescale() then shifts left; the vector forms
    // cannot do that.
    for (int32_t i = 0; i < count; i++) out[i] = (uint16_t)q_arith(y[i], st, r);
}

// Quantization by 2^(-3s/16) exactly to 16 bits: the step's multiplier of
// the 8-bit table is up to 0.3 % off, which a loud tone quantized to values
// in the thousands carries as a gain error 50 dB down. Products in 64 bits:
// |y| < 2^31 and the multiplier <= 2^16; a left shift (negative step) is
// held under 2^40, far past any codable value, so products stay below 2^56.
void quantizer_exact(uint16_t *out, const int32_t *y, int32_t step, int32_t count, int32_t r) {
    const int32_t e = 3 * step;
    int32_t shift = e >> 4;
    if (shift > 31) shift = 31;
    const int64_t m = quant_step_q16_table[e & 15];
    const int64_t rr = (int64_t)r << 8;
    constexpr int64_t kMostPre = (int64_t)1 << 40;
    for (int32_t i = 0; i < count; i++) {
        int64_t pre;
        if (shift >= 0) {
            pre = y[i] >> shift;
        } else {
            pre = (int64_t)y[i] << (-shift > 24 ? 24 : -shift);
            if (pre > kMostPre) pre = kMostPre;
        }
        out[i] = (uint16_t)((pre * m + rr) >> 24);
    }
}

// Sums |y - q * R| over the lines, where R is the Q8 size of one quantizer unit at this step. At
// step 16, R is 256 << 3 = 2048; y = 3000 quantizes to 1 with the default offset and adds 952.
int32_t quantizer_noise_scalar(const int32_t *y, int32_t step, int32_t count, int32_t r) {
    QuantStep st = quant_step_split(step);
    int32_t e = 3 * step;
    int32_t rshift = e >> 4;
    // Outside shifts 0..31 R becomes 0, which makes the distortion the plain sum of |y|. The
    // unclamped shift is tested because quant_step_split() limits its own to 31 and would hide the
    // case.
    int32_t R = (rshift >= 0 && rshift < 32) ? shl32(dequant_step_table[e & 15], rshift) : 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t q = q_arith(y[i], st, r);
        // Wrapping sums do not depend on the order of addition, so the vector form can add in four
        // lanes and still return the same 32 bits.
        sum = wrap_add(sum, wrap_abs(wrap_sub(y[i], wrap_mul(q, R))));
    }
    return sum;
}

#if MP3_QUANT_SIMD

namespace {

// Low 32 bits of a * b per lane with SSE2 only.
inline __m128i mullo_sse2(__m128i a, __m128i b) {
    // SSE2 multiplies only lanes 0 and 2, into 64-bit products, so lanes 1 and 3 are shifted down
    // for a second multiply. The unsigned multiply also serves signed inputs because the low 32
    // bits of the product are the same.
    __m128i p02 = _mm_mul_epu32(a, b);
    __m128i p13 = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    // Each shuffle moves the low halves of its two products to the front; interleaving them
    // restores the lane order 0, 1, 2, 3.
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(p02, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(p13, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The wrapper gives the intrinsic a name the body macros can take, and its target attribute lets
// it be inlined into the SSE4.1 functions while the rest of the file keeps the baseline
// instruction set.
__attribute__((target("sse4.1"))) inline __m128i mullo_sse41(__m128i a, __m128i b) {
    return _mm_mullo_epi32(a, b);
}

__attribute__((target("sse4.1"))) inline __m128i abs_sse41(__m128i d) { return _mm_abs_epi32(d); }

// Low 16 bits of each 32-bit lane of a and b, packed in lane order.
inline __m128i pack_low16(__m128i a, __m128i b) {
    // _mm_packs_epi32 saturates, so each lane is first sign-extended from its low 16 bits. A lane
    // of 40000 becomes -25536, whose 16-bit pattern is again 40000; packed directly it would turn
    // into 32767.
    a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
    b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
    return _mm_packs_epi32(a, b);
}

// The scalar tail of the vector noise loop, kept out of line: inlined into
// the SSE4.1 function the compiler vectorizes its |d| with a float blend.
__attribute__((noinline)) int32_t noise_tail(const int32_t *y, int32_t n, QuantStep st, int32_t R, int32_t r,
                                             int32_t sum) {
    // Takes the 0 to 7 lines left over and continues from the vector sum, which comes back
    // unchanged when n is 0.
    for (int32_t i = 0; i < n; i++) {
        int32_t q = q_arith(y[i], st, r);
        sum = wrap_add(sum, wrap_abs(wrap_sub(y[i], wrap_mul(q, R))));
    }
    return sum;
}

inline __m128i abs_sse2(__m128i d) {
    // s is 0 for a non-negative lane and -1 for a negative one, so xor and subtract negate only
    // the latter: -5 becomes 4, then 5. INT32_MIN stays as it is.
    __m128i s = _mm_srai_epi32(d, 31);
    return _mm_sub_epi32(_mm_xor_si128(d, s), s);
}

}  // namespace

// Expands to a whole function body and uses the parameters out, y, step, count and r by name. The
// step must be non-negative: _mm_sra_epi32 reads its count as unsigned, so a negative shift would
// fill the lanes with sign bits instead of shifting left. Loads and stores are unaligned, so
// neither array needs alignment.
#define MP3_QUANTIZER_BODY(MULLO)                                                     \
    QuantStep st = quant_step_split(step);                                            \
    const __m128i cnt = _mm_cvtsi32_si128(st.shift);                                  \
    const __m128i m = _mm_set1_epi32(st.m);                                           \
    const __m128i rr = _mm_set1_epi32(r);                                             \
    int32_t i = 0;                                                                    \
    for (; i + 8 <= count; i += 8) {                                                  \
        __m128i a = _mm_loadu_si128((const __m128i *)(y + i));                        \
        __m128i b = _mm_loadu_si128((const __m128i *)(y + i + 4));                    \
        a = _mm_srai_epi32(_mm_add_epi32(MULLO(_mm_sra_epi32(a, cnt), m), rr), 16);   \
        b = _mm_srai_epi32(_mm_add_epi32(MULLO(_mm_sra_epi32(b, cnt), m), rr), 16);   \
        _mm_storeu_si128((__m128i *)(out + i), pack_low16(a, b));                     \
    }                                                                                 \
    for (; i < count; i++) out[i] = (uint16_t)q_arith(y[i], st, r);

// The same quantization, followed by the error against q * R in four running lane sums. R needs no
// test for a negative shift, as the step must be non-negative here too. A count of 18 takes two
// rounds and leaves 2 lines to noise_tail(), which also supplies the return value.
#define MP3_NOISE_BODY(MULLO, ABS)                                                       \
    QuantStep st = quant_step_split(step);                                            \
    int32_t e = 3 * step;                                                             \
    int32_t rshift = e >> 4;                                                          \
    int32_t R = rshift < 32 ? shl32(dequant_step_table[e & 15], rshift) : 0;          \
    const __m128i cnt = _mm_cvtsi32_si128(st.shift);                                  \
    const __m128i m = _mm_set1_epi32(st.m);                                           \
    const __m128i rr = _mm_set1_epi32(r);                                             \
    const __m128i RR = _mm_set1_epi32(R);                                             \
    __m128i acc = _mm_setzero_si128();                                                \
    int32_t i = 0;                                                                    \
    for (; i + 8 <= count; i += 8) {                                                  \
        __m128i a = _mm_loadu_si128((const __m128i *)(y + i));                        \
        __m128i b = _mm_loadu_si128((const __m128i *)(y + i + 4));                    \
        __m128i qa = _mm_srai_epi32(_mm_add_epi32(MULLO(_mm_sra_epi32(a, cnt), m), rr), 16); \
        __m128i qb = _mm_srai_epi32(_mm_add_epi32(MULLO(_mm_sra_epi32(b, cnt), m), rr), 16); \
        acc = _mm_add_epi32(acc, ABS(_mm_sub_epi32(a, MULLO(qa, RR))));               \
        acc = _mm_add_epi32(acc, ABS(_mm_sub_epi32(b, MULLO(qb, RR))));               \
    }                                                                                 \
    int32_t lanes[4];                                                                 \
    _mm_storeu_si128((__m128i *)lanes, acc);                                          \
    int32_t sum = wrap_add(wrap_add(lanes[0], lanes[1]), wrap_add(lanes[2], lanes[3])); \
    return noise_tail(y + i, count - i, st, R, r, sum);

void quantizer_sse2(uint16_t *out, const int32_t *y, int32_t step, int32_t count, int32_t r) {
    MP3_QUANTIZER_BODY(mullo_sse2)
}

__attribute__((target("sse4.1"))) void quantizer_sse41(uint16_t *out, const int32_t *y, int32_t step,
                                                        int32_t count, int32_t r) {
    MP3_QUANTIZER_BODY(mullo_sse41)
}

int32_t quantizer_noise_sse2(const int32_t *y, int32_t step, int32_t count, int32_t r) {
    MP3_NOISE_BODY(mullo_sse2, abs_sse2)
}

__attribute__((target("sse4.1"))) int32_t quantizer_noise_sse41(const int32_t *y, int32_t step, int32_t count,
                                                                 int32_t r) {
    MP3_NOISE_BODY(mullo_sse41, abs_sse41)
}

#endif

MP3_EXPORT int32_t quantizer(uint32_t *out, const int32_t *y, int32_t step_and_count, int32_t r) {
    int32_t count = step_and_count & 0xFFFF;
    int32_t step = step_and_count >> 16;
    uint16_t *o = reinterpret_cast<uint16_t *>(out);
    // The vector forms read and write whole groups of lanes: only for bands
    // of eight lines or more, quantized out of place.
    uintptr_t ob = (uintptr_t)o, oe = ob + 2 * (uintptr_t)count;
    uintptr_t yb = (uintptr_t)y, ye = yb + 4 * (uintptr_t)count;
    if (step >= 0 && count >= 8 && (oe <= yb || ye <= ob))
        kernels().quantize(o, y, step, count, r);
    else
        quantizer_scalar(o, y, step, count, r);
    return 0;
}

void quantize_granule_scalar(uint16_t *out, const int32_t *y, const QuantBand *bands, int32_t n) {
    int32_t pos = 0;
    for (int32_t b = 0; b < n; b++) {
        const int32_t w = bands[b].width;
        if (bands[b].mode == kZeroBand)
            std::memset(out + pos, 0, (size_t)w * sizeof(uint16_t));
        else if (bands[b].mode == kQuantizedBand)
            quantizer_scalar(out + pos, y + pos, bands[b].step, w, bands[b].r);
        else if (bands[b].mode == kExactBand)
            quantizer_exact(out + pos, y + pos, bands[b].step, w, bands[b].r);
        pos += w;
    }
}

void quantize_granule(uint16_t *out, const int32_t *y, const QuantBand *bands, int32_t n) {
    int32_t lines = 0;
    for (int32_t b = 0; b < n; b++) lines += bands[b].width;
    const uintptr_t ob = (uintptr_t)out, oe = ob + 2 * (uintptr_t)lines;
    const uintptr_t yb = (uintptr_t)y, ye = yb + 4 * (uintptr_t)lines;
    if (oe <= yb || ye <= ob)
        kernels().quantize_granule(out, y, bands, n);
    else
        quantize_granule_scalar(out, y, bands, n);
}

MP3_EXPORT int32_t quantizer_noise(const int32_t *y, uint16_t s, int16_t count) {
    if (count < 2) return 0;
    int32_t r = MK15;
    if (count >= 8) return kernels().quantize_noise(y, s, count, r);
    return quantizer_noise_scalar(y, s, count, r);
}

MP3_EXPORT int32_t quantizer_max(int32_t y, uint16_t s) {
    // Quantizes a single line by the same rule as the cost kernels, so the value agrees with the
    // one they would use as an index.
    return (int32_t)q_logic(y, quant_step_split(s), MK15);
}

// ---- Band costs -------------------------------------------------------------
//
// Each kernel quantizes the band with the offset r (MK15 for the exported
// ones) and sums the packed length tables of its candidate tables, one
// addition per pair and table group.

namespace {

uint16_t cost_1(const int32_t *y, QuantStep st, int32_t r, int32_t pairs) {
    uint32_t t1 = 0, ct1 = 0;
    int32_t p = 0;
    for (; p + 2 <= pairs; p += 2) {
        uint32_t a = q_logic(y[2 * p], st, r), b = q_logic(y[2 * p + 1], st, r);
        uint32_t c = q_logic(y[2 * p + 2], st, r), d = q_logic(y[2 * p + 3], st, r);
        t1 += HCB_len_1[2 * a + b] + HCB_len_1[2 * c + d];
        ct1 += HCB_len_ct1[8 * a + 4 * b + 2 * c + d];
    }
    if (p < pairs) {
        uint32_t a = q_logic(y[2 * p], st, r), b = q_logic(y[2 * p + 1], st, r);
        t1 += HCB_len_1[2 * a + b];
        ct1 += HCB_len_ct1[8 * a + 4 * b];
    }
    return band_cost_min_1(t1, ct1);
}

uint16_t cost_3(const int32_t *y, QuantStep st, int32_t r, int32_t pairs) {
    uint32_t s23 = 0, s56 = 0;
    for (int32_t p = 0; p < pairs; p++) {
        uint32_t a = q_logic(y[2 * p], st, r), b = q_logic(y[2 * p + 1], st, r);
        s23 += HCB_len_2_3[3 * a + b];
        s56 += HCB_len_5_6[4 * a + b];
    }
    return band_cost_min_3(s23, s56);
}

uint16_t cost_4(const int32_t *y, QuantStep st, int32_t r, int32_t pairs) {
    uint32_t s56 = 0, s789 = 0;
    for (int32_t p = 0; p < pairs; p++) {
        uint32_t a = q_logic(y[2 * p], st, r), b = q_logic(y[2 * p + 1], st, r);
        s56 += HCB_len_5_6[4 * a + b];
        s789 += HCB_len_7_8_9[6 * a + b];
    }
    return band_cost_min_4(s56, s789);
}

uint16_t cost_6(const int32_t *y, QuantStep st, int32_t r, int32_t pairs) {
    uint32_t s789 = 0, s10 = 0;
    for (int32_t p = 0; p < pairs; p++) {
        uint32_t a = q_logic(y[2 * p], st, r), b = q_logic(y[2 * p + 1], st, r);
        s789 += HCB_len_7_8_9[6 * a + b];
        s10 += HCB_len_10_11_12[8 * a + b];
    }
    return band_cost_min_6(s789, s10);
}

uint16_t cost_8(const int32_t *y, QuantStep st, int32_t r, int32_t pairs) {
    uint32_t s10 = 0, s1315 = 0, s1624 = 0;
    for (int32_t p = 0; p < pairs; p++) {
        uint32_t a = q_logic(y[2 * p], st, r), b = q_logic(y[2 * p + 1], st, r);
        s10 += HCB_len_10_11_12[8 * a + b];
        s1315 += HCB_len_13_15[16 * a + b];
        s1624 += HCB_len_16_24[16 * a + b];
    }
    return band_cost_min_8(s10, s1315, s1624);
}

uint16_t cost_14(const int32_t *y, QuantStep st, int32_t r, int32_t pairs) {
    uint32_t s1315 = 0, s1624 = 0;
    for (int32_t p = 0; p < pairs; p++) {
        uint32_t a = q_logic(y[2 * p], st, r), b = q_logic(y[2 * p + 1], st, r);
        s1315 += HCB_len_13_15[16 * a + b];
        s1624 += HCB_len_16_24[16 * a + b];
    }
    return band_cost_min_14(s1315, s1624);
}

uint16_t cost_16(const int32_t *y, QuantStep st, int32_t r, int32_t pairs, uint16_t qmax) {
    uint32_t s1624 = 0, esc = 0;
    for (int32_t p = 0; p < pairs; p++) {
        uint32_t a = q_logic(y[2 * p], st, r), b = q_logic(y[2 * p + 1], st, r);
        esc += (a > 14) + (b > 14);
        if (a > 15) a = 15;
        if (b > 15) b = 15;
        s1624 += HCB_len_16_24[16 * a + b];
    }
    return band_cost_min_16(s1624, esc, qmax);
}

}  // namespace

uint16_t band_cost_min_16(uint32_t s1624, uint32_t esc, uint16_t qmax) {
    // Linbits of the two candidates (a table of the 16 family, one of the
    // 24 family) by the band's largest value.
    static const struct { uint16_t upto; uint8_t lin16, lin24; } kEsc[] = {
        {16, 1, 4}, {18, 2, 4}, {22, 3, 4}, {30, 4, 4}, {46, 6, 5}, {78, 6, 6},
        {142, 8, 7}, {270, 8, 8}, {526, 10, 9}, {1038, 10, 11}, {2062, 13, 11}, {0xFFFF, 13, 13},
    };
    int k = 0;
    while (qmax > kEsc[k].upto) k++;
    uint32_t c16 = (s1624 & 0xFFFF) + kEsc[k].lin16 * esc;
    uint32_t c24 = (s1624 >> 16) + kEsc[k].lin24 * esc;
    return (uint16_t)(c16 < c24 ? c16 : c24);
}

MP3_EXPORT uint16_t quantizer_costmin_1(const int32_t *y, uint16_t s, int16_t pairs) {
    return kernels().costmin_1(y, s, pairs);
}

uint16_t quantizer_costmin_1_scalar(const int32_t *y, uint16_t s, int16_t pairs) {
    return cost_1(y, quant_step_split(s), MK15, pairs);
}

MP3_EXPORT uint16_t quantizer_costmin_3(const int32_t *y, uint16_t s, int16_t pairs) {
    return kernels().costmin_3(y, s, pairs);
}

uint16_t quantizer_costmin_3_scalar(const int32_t *y, uint16_t s, int16_t pairs) {
    return cost_3(y, quant_step_split(s), MK15, pairs);
}

MP3_EXPORT uint16_t quantizer_costmin_4(const int32_t *y, uint16_t s, int16_t pairs) {
    return cost_4(y, quant_step_split(s), MK15, pairs);
}

MP3_EXPORT uint16_t quantizer_costmin_6(const int32_t *y, uint16_t s, int16_t pairs) {
    return cost_6(y, quant_step_split(s), MK15, pairs);
}

MP3_EXPORT uint16_t quantizer_costmin_8(const int32_t *y, uint16_t s, int16_t pairs) {
    return cost_8(y, quant_step_split(s), MK15, pairs);
}

MP3_EXPORT uint16_t quantizer_costmin_14(const int32_t *y, uint16_t s, int16_t pairs) {
    return cost_14(y, quant_step_split(s), MK15, pairs);
}

MP3_EXPORT uint16_t quantizer_costmin_16(const int32_t *y, uint16_t s, int16_t pairs, uint16_t qmax) {
    return cost_16(y, quant_step_split(s), MK15, pairs, qmax);
}

int32_t quantizer_min_scalar(const int32_t *y, uint16_t s, int16_t *io, uint16_t count, int32_t r) {
    const QuantStep st = quant_step_split(s);
    uint32_t qmax = q_logic(y[*io], st, r);
    *io = (int16_t)qmax;
    if (qmax == 0) return 0;
    int32_t pairs = count >> 1;
    switch (qmax) {
    case 1: return cost_1(y, st, r, pairs);
    case 2: return cost_3(y, st, r, pairs);
    case 3: return cost_4(y, st, r, pairs);
    case 4: case 5: return cost_6(y, st, r, pairs);
    case 6: case 7: return cost_8(y, st, r, pairs);
    default:
        if (qmax <= 14) return cost_14(y, st, r, pairs);
        return cost_16(y, st, r, pairs, (uint16_t)(qmax > 0xFFFF ? 0xFFFF : qmax));
    }
}

MP3_EXPORT int32_t quantizer_min(const int32_t *y, uint16_t s, int16_t *io, uint16_t count) {
    return kernels().band_cost(y, s, io, count, MK15);
}
