#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "wav/wav.h"

namespace {

// A canonical header followed by the given payload, in a temporary stream,
// written byte by byte in the file's little-endian order so that a reader
// taking host order fails on a big-endian host.
struct Fixture {
    FILE *f = nullptr;
    explicit Fixture(int16_t channels, int16_t bits, int32_t data_size,
                     const std::vector<int16_t> &samples = {}, size_t header_bytes = 44) {
        uint8_t h[44] = {};
        auto put16 = [&](int off, uint16_t v) {
            h[off] = static_cast<uint8_t>(v & 0xFF);
            h[off + 1] = static_cast<uint8_t>(v >> 8);
        };
        auto put32 = [&](int off, uint32_t v) {
            put16(off, static_cast<uint16_t>(v & 0xFFFF));
            put16(off + 2, static_cast<uint16_t>(v >> 16));
        };
        std::memcpy(h, "RIFF", 4);
        put32(4, 36 + static_cast<uint32_t>(data_size));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(16, 16);
        put16(20, 1);
        put16(22, static_cast<uint16_t>(channels));
        put32(24, 44100);
        put32(28, 44100u * static_cast<uint32_t>(channels) * 2);
        put16(32, static_cast<uint16_t>(channels * 2));
        put16(34, static_cast<uint16_t>(bits));
        std::memcpy(h + 36, "data", 4);
        put32(40, static_cast<uint32_t>(data_size));
        f = std::tmpfile();
        std::fwrite(h, 1, header_bytes, f);
        for (int16_t v : samples) {
            std::fputc(static_cast<uint16_t>(v) & 0xFF, f);
            std::fputc(static_cast<uint16_t>(v) >> 8, f);
        }
        std::rewind(f);
    }
    ~Fixture() { std::fclose(f); }
};

// Channel 0 holds 1 to 997 and channel 1 holds 1001 to 1997, so no sample equals 0 or the -7
// marker and swapped channels show. The period of 997 differs from the block size: frame 1152
// holds 156 where frame 0 holds 1.
std::vector<int16_t> interleaved(int32_t n, int channels) {
    std::vector<int16_t> v(static_cast<size_t>(n) * channels);
    for (int32_t k = 0; k < n; ++k)
        for (int c = 0; c < channels; ++c) v[k * channels + c] = static_cast<int16_t>(1000 * c + k % 997 + 1);
    return v;
}

TEST(WaveReadHead, StereoSixteenBit) {
    Fixture fx(2, 16, 4608);
    wav_header h;
    // 4608 bytes at 2 channels of 2 bytes are 1152 samples per channel.
    EXPECT_EQ(wave_read_head(fx.f, &h), 1152);
    EXPECT_EQ(h.num_samples, 1152);
    EXPECT_EQ(h.num_channels, 2);
    EXPECT_EQ(h.wav_sample_rate, 44100u);
    EXPECT_EQ(h.bits_per_sample, 16);
    EXPECT_EQ(std::memcmp(h.data_id, "data", 4), 0);
    EXPECT_EQ(std::ftell(fx.f), 44);
}

TEST(WaveReadHead, DegenerateHeadersGiveNoSamples) {
    struct Case { int16_t channels, bits; int32_t size; int32_t expect; size_t header_bytes; } cases[] = {
        {0, 16, 4608, 0, 44},        // no channels: no division by zero
        {2, 0, 4608, 0, 44},         // no bits per sample
        {-2, 16, 4608, 0, 44},
        {2, -16, 4608, 0, 44},
        {2, 16, -4, 0, 44},          // size field 0xFFFFFFFC: not a count
        {1, 1, INT32_MAX, INT32_MAX, 44},  // 8 * size overflows 32 bits: clamped
        {2, 16, 4608, 0, 30},        // header cut inside the format chunk: fields read as 0
    };
    for (const Case &c : cases) {
        Fixture fx(c.channels, c.bits, c.size, {}, c.header_bytes);
        wav_header h;
        // A field that the parser leaves unset then shows up as 0x55 bytes, not as a lucky zero.
        std::memset(&h, 0x55, sizeof h);
        EXPECT_EQ(wave_read_head(fx.f, &h), c.expect) << c.channels << " " << c.bits << " " << c.size;
        EXPECT_EQ(h.num_samples, c.expect);
    }
}

TEST(WaveRead, DeinterleavesIntoPlanarLayout) {
    // Counts go down to a multiple of 8: 13 frames store 8 per channel, while 1152 and 576 pass
    // whole.
    struct Case { int channels; int32_t n; int32_t per_channel; } cases[] = {
        {2, 1152, 1152}, {1, 576, 576}, {2, 13, 8}, {1, 13, 8}};
    for (const Case &c : cases) {
        std::vector<int16_t> in = interleaved(c.n, c.channels);
        Fixture fx(static_cast<int16_t>(c.channels), 16, static_cast<int32_t>(in.size() * 2), in);
        wav_header h;
        wave_read_head(fx.f, &h);
        std::vector<int16_t> out(2304, -7);
        wave_read(out.data(), c.n, static_cast<int16_t>(c.channels), fx.f);
        for (int ch = 0; ch < 2; ++ch)
            for (int32_t k = 0; k < 1152; ++k) {
                int16_t want = (ch < c.channels && k < c.per_channel) ? in[k * c.channels + ch] : -7;
                ASSERT_EQ(out[1152 * ch + k], want) << c.channels << "ch n=" << c.n << " ch" << ch << " k" << k;
            }
    }
}

TEST(WaveRead, ShortReadLeavesZerosNotStaleData) {
    // 1152 stereo frames, then 100 more: the second read gets 100 real
    // frames and zeros, not the first block's samples.
    std::vector<int16_t> in = interleaved(1252, 2);
    Fixture fx(2, 16, static_cast<int32_t>(in.size() * 2), in);
    wav_header h;
    wave_read_head(fx.f, &h);
    std::vector<int16_t> out(2304);
    wave_read(out.data(), 1152, 2, fx.f);
    wave_read(out.data(), 1152, 2, fx.f);
    for (int ch = 0; ch < 2; ++ch)
        for (int32_t k = 0; k < 1152; ++k) {
            int16_t want = k < 100 ? in[(1152 + k) * 2 + ch] : 0;
            ASSERT_EQ(out[1152 * ch + k], want) << ch << " " << k;
        }
    // An odd trailing byte is not half a sample of stale data either.
    for (int16_t &s : fixBuf) s = 0x7777;
    FILE *odd = std::tmpfile();
    std::fputc(0x34, odd);
    std::rewind(odd);
    wave_read(out.data(), 8, 1, odd);
    // The one byte becomes the low half of the sample; the high half must be 0, not the 0x77 just
    // planted in fixBuf.
    EXPECT_EQ(out[0], 0x0034);
    for (int k = 1; k < 8; ++k) EXPECT_EQ(out[k], 0);
    std::fclose(odd);
}

TEST(WaveRead, OversizedRequestStaysInsideBuffers) {
    // Guard zone after the caller's 2304-sample layout.
    struct Case { int channels; int32_t n; int32_t stored; } cases[] = {
        {2, 5000, 1152}, {1, 5000, 2304}, {3, 5000, 768}, {9, 1152, 256}};
    // In each case stored * channels is 2304 samples, as in 3 * 768 or 9 * 256, however many were
    // asked for.
    for (const Case &c : cases) {
        std::vector<int16_t> in = interleaved(c.n, c.channels);
        Fixture fx(static_cast<int16_t>(c.channels), 16, static_cast<int32_t>(in.size() * 2), in);
        wav_header h;
        wave_read_head(fx.f, &h);
        std::vector<int16_t> out(2304 + 4096, -7);
        wave_read(out.data(), c.n, static_cast<int16_t>(c.channels), fx.f);
        for (size_t k = 2304; k < out.size(); ++k) ASSERT_EQ(out[k], -7) << "wrote past the layout at " << k;
        // With 3 or 9 channels only the first two fit the layout, as channel 2 would start at
        // 2304. Mono runs on through both halves.
        for (int ch = 0; ch < c.channels && 1152 * ch < 2304; ++ch)
            for (int32_t k = 0; k < c.stored && 1152 * ch + k < 2304; ++k)
                ASSERT_EQ(out[1152 * ch + k], in[k * c.channels + ch]) << c.channels << " " << ch << " " << k;
        // Exactly what fixBuf holds was consumed from the stream.
        EXPECT_EQ(std::ftell(fx.f), 44 + 2 * c.stored * c.channels);
    }
    // Nonsense counts do nothing.
    std::vector<int16_t> out(2304, -7);
    Fixture fx(2, 16, 0);
    wave_read(out.data(), -5, 2, fx.f);
    wave_read(out.data(), 8, 0, fx.f);
    wave_read(out.data(), 8, -1, fx.f);
    for (int16_t s : out) ASSERT_EQ(s, -7);
}

TEST(WaveRead, ThreadsHaveTheirOwnBuffer) {
    // Two readers in lockstep on different files get their own data.
    auto reader = [](int16_t value, bool *ok) {
        std::vector<int16_t> in(2304 * 50, value);
        Fixture fx(2, 16, static_cast<int32_t>(in.size() * 2), in);
        wav_header h;
        wave_read_head(fx.f, &h);
        std::vector<int16_t> out(2304);
        *ok = true;
        for (int i = 0; i < 50; ++i) {
            wave_read(out.data(), 1152, 2, fx.f);
            std::this_thread::yield();
            for (int16_t s : out) *ok = *ok && s == value;
            // Fails if the other thread's value ever lands in the buffer this thread sees.
            for (int16_t s : fixBuf) *ok = *ok && s == value;
        }
    };
    bool ok1 = false, ok2 = false;
    std::thread t1(reader, int16_t{111}, &ok1), t2(reader, int16_t{-222}, &ok2);
    // The flags live on this stack and are written by the threads, so both joins come before they
    // are read.
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

}  // namespace
