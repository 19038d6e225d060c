// The arithmetic helpers: modulo-2^32 results in the ordinary build, and in
// the range-checking build (MP3_CHECK_ARITH) a report naming the caller's
// file and line for every operation that leaves the 32-bit range.
#include <gtest/gtest.h>

#include <climits>

#include "fixed/arith.h"

namespace {

#ifndef MP3_CHECK_ARITH

TEST(Arith, WrapsModulo2To32) {
    EXPECT_EQ(wrap_add(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(wrap_sub(INT32_MIN, 1), INT32_MAX);
    EXPECT_EQ(wrap_mul(1 << 20, 1 << 12), 0);
    EXPECT_EQ(wrap_mul(65537, 65537), 131073);  // 2^32 + 2^17 + 1
    EXPECT_EQ(shl32(-1, 31), INT32_MIN);
    EXPECT_EQ(wrap_abs(INT32_MIN), INT32_MIN);
    EXPECT_EQ(mul_q16(-1, 1), -1);  // floors
}

#else

TEST(ArithDeathTest, ReportsTheCallersFileAndLine) {
    volatile int32_t big = INT32_MAX, one = 1;
    EXPECT_DEATH(wrap_add(big, one), "test_arith.cpp:[0-9]+: wrap_add");
    EXPECT_DEATH(wrap_sub(-big - 1, one), "test_arith.cpp:[0-9]+: wrap_sub");
    EXPECT_DEATH(wrap_mul(1 << 20, 1 << 12), "test_arith.cpp:[0-9]+: wrap_mul");
    EXPECT_DEATH(shl32(one, 31), "test_arith.cpp:[0-9]+: shl32");
    EXPECT_DEATH(wrap_abs(-big - 1), "test_arith.cpp:[0-9]+: wrap_abs");
    EXPECT_DEATH(mul_q16(one, 70000), "test_arith.cpp:[0-9]+: mul_q16");
}

TEST(Arith, InRangeOperationsPass) {
    EXPECT_EQ(wrap_add(INT32_MAX - 1, 1), INT32_MAX);
    EXPECT_EQ(wrap_mul(46340, 46340), 2147395600);
    EXPECT_EQ(shl32(-1, 31), INT32_MIN);
    EXPECT_EQ(mul_q16(1 << 20, 65535), 65535 << 4);
}

#endif

}  // namespace
