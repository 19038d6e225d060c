// |x|^(3/4) in Q8 by table and interpolation: the scalar reference of the
// vector form, which also finishes the vector form's last lines.
#include "quant/quant.h"
#include "quant/quant_simd.h"

void int_vector_q34_scalar(int32_t *data, int32_t n) {
    const uint32_t *t = pow34_table;
    for (int32_t k = 0; k < n; k++) {
        // Magnitudes are non-negative; reading them unsigned keeps a stray
        // INT32_MIN inside the table instead of indexing before it.
        uint32_t x = (uint32_t)data[k];
        uint32_t y;
        if (x <= 511) {
            y = t[x];
        } else {
            uint32_t i, f;
            int kind;
            if (x < 8192) { i = x >> 4; f = (x & 15) << 6; kind = 0; }
            else if (x < 131072) { i = x >> 8; f = (x & 255) << 2; kind = 1; }
            else if (x < 2097152) { i = x >> 12; f = (x >> 2) & 1023; kind = 2; }
            else if (x < 33554432) { i = x >> 16; f = (x >> 6) & 1023; kind = 3; }
            else if (x < 536870912) { i = x >> 20; f = (x >> 10) & 1023; kind = 4; }
            else { i = x >> 24; f = (x >> 14) & 1023; kind = 5; }
            uint32_t s = (1024 - f) * t[i] + f * t[i + 1];
            switch (kind) {
            case 0: y = s >> 7; break;
            case 1: y = s >> 4; break;
            case 2: y = s >> 1; break;
            case 3: y = s << 2; break;
            case 4: y = s << 5; break;
            default: y = s << 8; break;
            }
        }
        data[k] = (int32_t)y;
    }
}
