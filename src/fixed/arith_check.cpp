// The report of the range-checking debug build of the arithmetic helpers.
#include "fixed/arith.h"

#ifdef MP3_CHECK_ARITH
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

void mp3_arith_fail(const char *op, int64_t a, int64_t b, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: %s(%" PRId64 ", %" PRId64 ") leaves the 32-bit range\n", file, line, op, a, b);
    if (std::getenv("MP3_ARITH_CONTINUE") == nullptr) std::abort();
}
#endif
