// AVX2 form of the masking model's per-half-band pass: levels by a binary
// search of the bit length in every lane, the envelope and the thresholds
// from shifted loads, eight half-bands a step. The ends of the envelope and
// of the smoothing, and what is left past the last whole group, take the
// portable arithmetic line by line.
#if defined(__x86_64__)
#include <immintrin.h>

#include "fixed/arith.h"
#include "fixed/fixed.h"
#include "psy/psy_kernels.h"

#define MP3_AVX2 __attribute__((target("avx2")))

namespace {

inline int32_t min2(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t max2(int32_t a, int32_t b) { return a > b ? a : b; }

// Lanes of x at least 2^S move down by S bits and add S to count.
template <int S> MP3_AVX2 inline void log2_step(__m256i &x, __m256i &count) {
    const __m256i m = _mm256_cmpgt_epi32(x, _mm256_set1_epi32((1 << S) - 1));
    x = _mm256_blendv_epi8(x, _mm256_srli_epi32(x, S), m);
    count = _mm256_add_epi32(count, _mm256_and_si256(m, _mm256_set1_epi32(S)));
}

// fast_log2_18 per lane: the bit length in Q18, 0 for x <= 0.
MP3_AVX2 inline __m256i bit_length_18(__m256i x) {
    x = _mm256_andnot_si256(_mm256_srai_epi32(x, 31), x);
    __m256i count = _mm256_setzero_si256();
    log2_step<16>(x, count);
    log2_step<8>(x, count);
    log2_step<4>(x, count);
    log2_step<2>(x, count);
    log2_step<1>(x, count);
    return _mm256_slli_epi32(_mm256_add_epi32(count, x), 18);
}

MP3_AVX2 inline int32_t hsum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

MP3_AVX2 inline int32_t hmax(__m256i v) {
    __m128i s = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_max_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_max_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

MP3_AVX2 inline __m256i load(const int32_t *p) { return _mm256_loadu_si256((const __m256i *)p); }

// Levels and the energy sum (wrapping); the loudest level in *top.
MP3_AVX2 int32_t levels(const int32_t *E, int32_t stride, int32_t n, int32_t *L, int32_t *top) {
    const __m256i lanes = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(stride));
    __m256i S = _mm256_setzero_si256(), mx = _mm256_set1_epi32(INT32_MIN);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i e = stride == 1 ? load(E + i) : _mm256_i32gather_epi32(E + i * stride, lanes, 4);
        const __m256i l = bit_length_18(e);
        _mm256_storeu_si256((__m256i *)(L + i), l);
        S = _mm256_add_epi32(S, _mm256_srai_epi32(e, 5));
        mx = _mm256_max_epi32(mx, l);
    }
    int32_t sum = hsum(S), m = hmax(mx);
    for (; i < n; i++) {
        const int32_t e = E[i * stride];
        L[i] = fast_log2_18(e);
        sum = wrap_add(sum, e >> 5);
        m = max2(m, L[i]);
    }
    *top = m;
    return sum;
}

// The lower envelope N of the levels.
MP3_AVX2 void envelope(const int32_t *L, int32_t n, int32_t *N) {
    const __m256i step = _mm256_set1_epi32(0x40000);
    N[0] = min2(L[0], L[1]);
    N[n - 1] = min2(L[n - 2], L[n - 1]);
    int32_t i = 1;
    for (; i + 8 <= n - 1; i += 8) {
        const __m256i v = _mm256_min_epi32(_mm256_min_epi32(load(L + i - 1), load(L + i + 1)),
                                           _mm256_sub_epi32(load(L + i), step));
        _mm256_storeu_si256((__m256i *)(N + i), v);
    }
    for (; i < n - 1; i++) N[i] = min2(min2(L[i - 1], L[i + 1]), L[i] - 0x40000);
}

// One half-band's threshold and demand from its spread level s.
inline int32_t demand(int32_t s, int32_t i, int32_t flag, int32_t offset, int32_t quiet, const int32_t *L, int32_t *M,
                      int32_t *c, const int16_t *P) {
    int32_t t = s - offset;
    if (flag != 0 && t <= M[i]) t = (3 * M[i] + 5 * t) >> 3;
    M[i] = t;
    t = max2(t, quiet);
    c[i] = L[i] > t ? ((L[i] - t) * P[i >> 1]) >> 4 : 0;
    return c[i];
}

}  // namespace

MP3_AVX2 MaskingSums masking_levels_avx2(const int32_t *E, int32_t stride, int32_t n, PsyWork *w, int32_t *M,
                                         const int16_t *P) {
    const int32_t flag = w->flag, offset = w->offset;
    int32_t *L = w->L, *c = w->c, *N = w->N;
    int32_t top;
    const int32_t S = levels(E, stride, n, L, &top);
    const int32_t quiet = w->drop_masked != 0 ? top - kAudibleRange : INT32_MIN;
    envelope(L, n, N);

    const __m256i off = _mm256_set1_epi32(offset), q = _mm256_set1_epi32(quiet);
    const __m256i smooth = flag != 0 ? _mm256_set1_epi32(-1) : _mm256_setzero_si256();
    __m256i pe_v = _mm256_setzero_si256();
    int32_t pe = demand((N[0] + N[1]) >> 1, 0, flag, offset, quiet, L, M, c, P);
    // Half-bands 1.. in groups of eight, starting at 1 and so reaching the
    // weight one past the group's first pair: groups end before n - 1.
    int32_t i = 1;
    for (; i + 8 <= n - 1; i += 8) {
        const __m256i Nm = load(N + i - 1), N0 = load(N + i), Np = load(N + i + 1);
        const __m256i s = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(Nm, Nm), Nm), _mm256_slli_epi32(_mm256_add_epi32(N0, Np), 1)),
            3);
        __m256i t = _mm256_sub_epi32(s, off);
        const __m256i m = load(M + i);
        const __m256i held = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(m, m), m), _mm256_add_epi32(_mm256_slli_epi32(t, 2), t)), 3);
        t = _mm256_blendv_epi8(t, held, _mm256_andnot_si256(_mm256_cmpgt_epi32(t, m), smooth));
        _mm256_storeu_si256((__m256i *)(M + i), t);
        t = _mm256_max_epi32(t, q);
        // Lanes i .. i + 7 (i odd) take P[(i - 1) / 2 + (0, 1, 1, 2, 2, 3, 3, 4)]:
        // five weights read, none past the group's last.
        const int16_t *pb = P + (i >> 1);
        const __m256i p = _mm256_cvtepi16_epi32(_mm_insert_epi16(_mm_loadl_epi64((const __m128i *)pb), pb[4], 4));
        const __m256i pw = _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(0, 1, 1, 2, 2, 3, 3, 4));
        const __m256i l = load(L + i);
        const __m256i d = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(l, t), pw), 4);
        const __m256i cv = _mm256_and_si256(d, _mm256_cmpgt_epi32(l, t));
        _mm256_storeu_si256((__m256i *)(c + i), cv);
        pe_v = _mm256_add_epi32(pe_v, cv);
    }
    pe += hsum(pe_v);
    for (; i < n - 1; i++)
        pe += demand((3 * N[i - 1] + 2 * N[i] + 2 * N[i + 1]) >> 3, i, flag, offset, quiet, L, M, c, P);
    pe += demand((9 * N[n - 2] + 7 * N[n - 1]) >> 4, n - 1, flag, offset, quiet, L, M, c, P);
    return MaskingSums{S, pe};
}

#endif
