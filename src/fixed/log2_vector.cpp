// Vector bit length in log2_q18 units: four elements per step with SSE2
// comparisons where input and output do not overlap.
#include "fixed/fixed.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

MP3_EXPORT void fast_vector_log2_18(const int32_t *in, int32_t *out, int16_t n) {
    int k = 0;
#if defined(__SSE2__)
    const bool disjoint = (out + n <= in) || (in + n <= out);
    if (disjoint && n >= 4) {
        // bit length = number of thresholds 2^j (j = 0..30) that x reaches;
        // comparisons are signed, so negative x reaches none.
        for (; k + 4 <= n; k += 4) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + k));
            __m128i count = _mm_setzero_si128();
            for (int j = 0; j < 31; j++) {
                __m128i below = _mm_set1_epi32((1 << j) - 1);
                // mask is -1 where x > 2^j - 1, i.e. x >= 2^j
                count = _mm_sub_epi32(count, _mm_cmpgt_epi32(x, below));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_slli_epi32(count, 18));
        }
    }
#endif
    for (; k < n; k++) out[k] = fast_log2_18(in[k]);
}
