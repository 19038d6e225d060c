// Vector bit length in log2_q18 units: four elements per step with SSE2
// operations where input and output do not overlap (five compare-and-shift
// steps per four values).
#include "fixed/fixed.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
namespace {
// Lanes of x at least 2^S move down by S bits and add S to count.
template <int S> inline void log2_step(__m128i &x, __m128i &count) {
    const __m128i m = _mm_cmpgt_epi32(x, _mm_set1_epi32((1 << S) - 1));
    x = _mm_or_si128(_mm_and_si128(m, _mm_srli_epi32(x, S)), _mm_andnot_si128(m, x));
    count = _mm_add_epi32(count, _mm_and_si128(m, _mm_set1_epi32(S)));
}
}  // namespace
#endif

MP3_EXPORT void fast_vector_log2_18(const int32_t *in, int32_t *out, int16_t n) {
    int k = 0;
#if defined(__SSE2__)
    const bool disjoint = (out + n <= in) || (in + n <= out);
    if (disjoint && n >= 4) {
        // Bit length by a binary search in every lane: at each step the
        // lanes of at least 2^s move down by s bits and count s; what is
        // left at the end is 0 or 1, the last bit. Negative x counts as 0.
        for (; k + 4 <= n; k += 4) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
            x = _mm_andnot_si128(_mm_srai_epi32(x, 31), x);
            __m128i count = _mm_setzero_si128();
            log2_step<16>(x, count);
            log2_step<8>(x, count);
            log2_step<4>(x, count);
            log2_step<2>(x, count);
            log2_step<1>(x, count);
            count = _mm_add_epi32(count, x);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_slli_epi32(count, 18));
        }
    }
#endif
    for (; k < n; k++) out[k] = fast_log2_18(in[k]);
}
