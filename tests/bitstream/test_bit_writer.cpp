// Bit writer and output pool: packing, delivery, the pool's open/close cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bitstream/bitstream.h"
#include "bitstream/frame_writer.h"

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;

// A pool and frame state with the header already "written", so that the
// deliveries do not open a frame by themselves.
struct Pool : ::testing::Test {
    std::unique_ptr<FrameState> fs = std::make_unique<FrameState>();
    std::unique_ptr<BitPool> bp = std::make_unique<BitPool>();
    std::vector<uint8_t> out = std::vector<uint8_t>(MP3_ENC_OUT_BUF_BYTES, 0xAA);
    uint32_t len = kUntouched;

    void SetUp() override {
        *fs = FrameState{};
        std::memset(bp.get(), 0x5C, sizeof(BitPool));  // the pool is never cleared
        bit_open(bp.get());
        bp->out_buf = out.data();
        bp->out_len = &len;
        fs->header_written = 1;
    }
    bool inline_writer = false;  // bit_put instead of bit_write
    void write(uint32_t v, int n) {
        if (inline_writer)
            bit_put(v, n, fs.get(), bp.get());
        else
            bit_write(v, n, fs.get(), bp.get());
    }
    std::vector<uint8_t> got() const { return {out.begin(), out.begin() + (len == kUntouched ? 0 : len)}; }
};

// Reference: a plain MSB-first bit list.
struct RefBits {
    std::vector<int> bits;
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; i--) bits.push_back(i < 32 ? (int)((v >> i) & 1) : 0);
    }
    std::vector<uint8_t> bytes(size_t from, size_t count) const {
        std::vector<uint8_t> r(count, 0);
        for (size_t i = 0; i < count * 8; i++) r[i / 8] |= (uint8_t)(bits[from * 8 + i] << (7 - i % 8));
        return r;
    }
};

TEST_F(Pool, TwelveThenFourBitsDeliverFFFB) {
    set_frame_stop(2, bp.get());
    write(0xFFF, 12);
    EXPECT_EQ(len, kUntouched);
    write(0xB, 4);
    EXPECT_EQ(got(), (std::vector<uint8_t>{0xFF, 0xFB}));
    EXPECT_EQ(bp->byte_pos, 0);
    EXPECT_EQ(bp->bits_left, 8);
}

TEST_F(Pool, ThirtyTwoBitWritesOnAndOffByteBoundaries) {
    set_frame_stop(14, bp.get());
    write(0x12345678, 32);       // on a boundary
    write(0x5, 3);               // now 3 bits into a byte
    write(0x1ABCDEF1, 29);       // 29 bits from mid-byte end on a boundary
    write(0x3, 2);
    write(0xCAFEBABE, 32);       // 32 bits from 2 bits into a byte
    write(0x2A, 6);
    write(0x9, 4);
    write(0xF0, 8);              // its first half ends the frame
    RefBits ref;
    ref.put(0x12345678, 32);
    ref.put(0x5, 3);
    ref.put(0x1ABCDEF1, 29);
    ref.put(0x3, 2);
    ref.put(0xCAFEBABE, 32);
    ref.put(0x2A, 6);
    ref.put(0x9, 4);
    ref.put(0xF0, 8);
    ASSERT_EQ(ref.bits.size(), 14u * 8 + 4);
    EXPECT_EQ(got(), ref.bytes(0, 14));
    EXPECT_EQ(bp->byte_pos, 0);
    EXPECT_EQ(bp->bits_left, 4);  // the rest of the write continues in the emptied pool
}

TEST_F(Pool, DeliveryOfAWholeWordPlusOneTwoThreeBytes) {
    for (int k : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        SetUp();
        set_frame_stop((int16_t)k, bp.get());
        std::vector<uint8_t> want;
        for (int i = 0; i < k; i++) {
            want.push_back((uint8_t)(0x11 * (i + 1) + 3));
            write(want.back(), 8);
        }
        EXPECT_EQ(got(), want) << k << " bytes";
        EXPECT_EQ(out[k], 0xAA) << "nothing written past " << k << " bytes";
    }
}

// Random write sequences against the reference, across frame lengths and
// zero runs of any length, with the rest of a write carried into the next
// frame after each delivery.
// Both writers; the inline one also across several frames in one call and
// into the pool's end, where it must hand over to bit_write. The last
// rounds mix in runs of whole words (bit_put_words) at every bit offset,
// some of them over a frame's end.
TEST_F(Pool, RandomWritesMatchReference) {
    std::mt19937 rng(7);
    for (int round = 0; round < 600; round++) {
        SetUp();
        inline_writer = round >= 200;
        const int stop = 1 + (int)(rng() % 700);
        set_frame_stop((int16_t)stop, bp.get());
        RefBits ref;
        while (ref.bits.size() < (size_t)stop * 8) {
            int n = (int)(rng() % 33);
            uint32_t v = n == 32 ? (uint32_t)rng() : (uint32_t)rng() & ((1u << n) - 1);
            if (rng() % 8 == 0) {  // a long zero run
                v = 0;
                n = (int)(rng() % 200);
            }
            // (Here zero runs, too, end within a word of the frame's end.)
            if (round >= 400) n = std::min(n, (int)((size_t)stop * 8 - ref.bits.size()) + 32);
            if (round >= 400 && rng() % 2 == 0) {
                uint32_t words[40];
                // Ending at most one word past the frame's end.
                const int room = (int)(((size_t)stop * 8 - ref.bits.size()) / 32) + 1;
                const int k = (int)(rng() % (uint32_t)std::min(41, room + 1));
                for (int i = 0; i < k; i++) {
                    words[i] = (uint32_t)rng();
                    ref.put(words[i], 32);
                }
                bit_put_words(words, k, fs.get(), bp.get());
                continue;
            }
            ref.put(v, n);
            write(v, n);
        }
        ASSERT_EQ(len, (uint32_t)stop) << "round " << round;
        ASSERT_EQ(got(), ref.bytes(0, stop)) << "round " << round;
        // What followed the frame's end is in the emptied pool.
        size_t extra = ref.bits.size() - (size_t)stop * 8;
        EXPECT_EQ(bp->byte_pos * 8 + (8 - bp->bits_left), (int)extra);
    }
}

TEST_F(Pool, ZeroBitWriteChangesNothing) {
    // No frame open: byte_pos = frame_stop = 0.
    write(0, 0);
    write(0x1234, 0);
    EXPECT_EQ(len, kUntouched);
    EXPECT_EQ(bp->byte_pos, 0);
    EXPECT_EQ(bp->bits_left, 8);
    // Right after a delivery whose header was already written.
    set_frame_stop(1, bp.get());
    write(0xA5, 8);
    ASSERT_EQ(len, 1u);
    len = kUntouched;
    write(0, 0);
    EXPECT_EQ(len, kUntouched);
    EXPECT_EQ(bp->byte_pos, 0);
}

TEST_F(Pool, AliaPoolAlignsOnlyMidByte) {
    set_frame_stop(100, bp.get());
    alia_pool(fs.get(), bp.get());
    EXPECT_EQ(bp->byte_pos, 0);
    EXPECT_EQ(bp->bits_left, 8);
    write(0x5, 3);
    alia_pool(fs.get(), bp.get());
    EXPECT_EQ(bp->byte_pos, 1);
    EXPECT_EQ(bp->bits_left, 8);
    empty_pool(bp.get());
    EXPECT_EQ(got(), (std::vector<uint8_t>{0xA0}));
}

TEST_F(Pool, TryWriteHeadLeavesANonEmptyPoolAlone) {
    set_frame_stop(50, bp.get());
    write(0xAB, 8);
    fs->header_written = 0;
    fs->frame_bits = 800;
    try_write_head(fs.get(), bp.get());
    EXPECT_EQ(len, kUntouched);
    EXPECT_EQ(fs->header_written, 0);
    EXPECT_EQ(bp->byte_pos, 1);
    EXPECT_EQ(bp->frame_stop, 50);
}

TEST_F(Pool, TryWriteHeadOpensAnEmptyPool) {
    fs->header_written = 0;
    fs->version_id = 2;
    fs->channels = 1;
    fs->frame_bits = 26 * 8;
    try_write_head(fs.get(), bp.get());
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(fs->header_written, 1);
    EXPECT_EQ(bp->frame_stop, 26);
    EXPECT_EQ(bp->byte_pos, 4 + 9);  // header and MPEG-2 mono side information
}

// Two frames completed in one call: the second follows the first in out_buf
// and out_len holds the total.
TEST_F(Pool, TwoDeliveriesInOneCallAreAppended) {
    set_frame_stop(6, bp.get());
    for (int i = 0; i < 4; i++) write(0x10 + i, 8);
    bp->delivered = 0;  // a new call starts
    len = kUntouched;
    write(0x1415, 16);  // completes the first frame
    EXPECT_EQ(len, 6u);
    set_frame_stop(3, bp.get());
    write(0x202122, 24);  // completes the second
    EXPECT_EQ(len, 9u);
    EXPECT_EQ(got(), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x20, 0x21, 0x22}));
    // The next call starts again at the front.
    bp->delivered = 0;
    write(0x30, 8);
    write(0x3132, 16);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(out[0], 0x30);
    EXPECT_EQ(out[3], 0x13);
}

TEST_F(Pool, BitCloseRightAfterOpenDeliversNothing) {
    bit_close(fs.get(), bp.get());
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out[0], 0xAA);
}

TEST_F(Pool, BitClosePadsTheOpenFrameToItsLength) {
    set_frame_stop(7, bp.get());
    write(0xFF, 8);
    write(0x3, 2);  // a partial byte is kept
    bit_close(fs.get(), bp.get());
    EXPECT_EQ(got(), (std::vector<uint8_t>{0xFF, 0xC0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out[7], 0xAA);
}

// The last frame filled its space exactly and has left the pool: closing
// must not emit a headerless frame of zeros, and reports 0 bytes.
TEST_F(Pool, BitCloseAfterTheLastFrameLeftDeliversNothing) {
    set_frame_stop(5, bp.get());
    for (int i = 0; i < 5; i++) write(0x40 + i, 8);
    ASSERT_EQ(len, 5u);
    bp->delivered = 0;
    std::fill(out.begin(), out.end(), 0xAA);
    bit_stream_close(fs.get(), bp.get());
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out[0], 0xAA);
}

TEST_F(Pool, NullOutputIsNeverWrittenThrough) {
    bp->out_buf = nullptr;
    bp->out_len = nullptr;
    set_frame_stop(2, bp.get());
    write(0xFFFF, 16);  // delivery
    EXPECT_EQ(bp->byte_pos, 0);
    fs->header_written = 0;
    fs->version_id = 3;
    fs->channels = 2;
    fs->frame_bits = 3072;
    try_write_head(fs.get(), bp.get());
    bit_close(fs.get(), bp.get());
    EXPECT_EQ(len, kUntouched);
    EXPECT_EQ(bp->byte_pos, 0);
}

// With no frame open the writer still stays inside the pool and the caller's
// buffer.
TEST_F(Pool, StrayWritesStayInsideThePool) {
    for (int pass = 0; pass < 2; pass++) {
        SetUp();
        inline_writer = pass == 1;
        for (int i = 0; i < 3000; i++) write(0x77, 8);
        EXPECT_EQ(len, (uint32_t)MP3_ENC_OUT_BUF_BYTES);
        EXPECT_LT(bp->byte_pos, (int)MP3_ENC_OUT_BUF_BYTES);
    }
}

}  // namespace
