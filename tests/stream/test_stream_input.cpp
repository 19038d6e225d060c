// The input forms: each gives the bytes of mp3_stream_encode on the 16-bit
// samples a double evaluation here derives from the same signal (nearest
// value, ties to even, held at full scale, NaN as 0), and the library's
// integer reading of binary32 bit patterns matches that evaluation on
// every class of pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "mp3_stream.h"
#include "stream/stream.h"
#include "stream/stream_support.h"

namespace {

using namespace streamtest;

struct Ref {
    int16_t v;
    bool clipped;
};

// x * scale to a 16-bit sample, in double.
Ref reference(double x, double scale) {
    if (std::isnan(x)) return {0, false};
    const double r = std::nearbyint(x * scale);
    if (r > 32767) return {32767, true};
    if (r < -32768) return {-32768, true};
    return {static_cast<int16_t>(r), false};
}

float from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

TEST(StreamInput, Binary32PatternsConvertAsTheDoubleReference) {
    // Every exponent with the mantissa's edges and a stride through the
    // rest: zeros, subnormals, ties at every scale, full scale, beyond,
    // infinities and NaNs of both signs.
    std::vector<uint32_t> bits;
    for (uint32_t sign = 0; sign < 2; ++sign)
        for (uint32_t e = 0; e < 256; ++e)
            for (uint32_t m : {0u, 1u, 2u, 0x3FFFFFu, 0x400000u, 0x400001u, 0x7FFFFEu, 0x7FFFFFu})
                bits.push_back(sign << 31 | e << 23 | m);
    for (uint32_t b = 0; b < 0xFFFFF000u; b += 4093) bits.push_back(b);
    // Values next to the ties of the 16-bit grid.
    for (int k = -32770; k <= 32770; k += 97)
        for (double d : {-0.5, 0.5}) {
            const float f = static_cast<float>((k + d) / 32768.0);
            uint32_t b;
            std::memcpy(&b, &f, sizeof b);
            for (uint32_t n : {b - 1, b, b + 1}) bits.push_back(n);
        }
    std::vector<int16_t> got(bits.size());
    uint64_t clipped = 0, want_clipped = 0;
    mp3stream::Source src{mp3stream::Source::kBinary32, bits.data(), nullptr};
    mp3stream::convert(src, 1, 0, static_cast<int32_t>(bits.size()), got.data(), &clipped);
    for (size_t i = 0; i < bits.size(); ++i) {
        const Ref r = reference(static_cast<double>(from_bits(bits[i])), 32768.0);
        ASSERT_EQ(got[i], r.v) << std::hex << "bits 0x" << bits[i];
        want_clipped += r.clipped ? 1 : 0;
    }
    EXPECT_EQ(clipped, want_clipped);
}

// A test signal in double, louder than full scale in places, with the
// special values the binary32 forms meet.
std::vector<double> signal(int channels, size_t frames) {
    std::vector<double> x(frames * static_cast<size_t>(channels));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i) / 44100;
            x[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                0.6 * std::sin(2 * M_PI * 440 * (c + 1) * t) * (1 + 0.8 * std::sin(2 * M_PI * 1.5 * t)) +
                0.05 * u(rng);
        }
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double special[] = {1.0, -1.0, 1.5, -2.0, inf, -inf, nan, 1e-40, -1e-45, 0.5 / 32768, 1.5 / 32768,
                              32767.5 / 32768, -32768.5 / 32768};
    for (size_t k = 0; k < sizeof special / sizeof special[0]; ++k) x[5000 + 7 * k] = special[k];
    return x;
}

struct FormCase {
    int channels, mode;
};

TEST(StreamInput, EveryFormGivesTheBytesOfTheSixteenBitCall) {
    const FormCase cases[] = {{2, MP3_STREAM_JOINT}, {1, MP3_STREAM_JOINT}, {2, MP3_STREAM_MONO}};
    for (const FormCase &fc : cases) {
        SCOPED_TRACE(testing::Message() << fc.channels << " ch, mode " << fc.mode);
        mp3_stream_config cfg = config(44100, fc.channels);
        cfg.mode = fc.mode;
        const size_t frames = 30000, ch = static_cast<size_t>(fc.channels);
        const std::vector<double> x = signal(fc.channels, frames);
        // Each form's samples, and the 16-bit samples its reference gives.
        std::vector<float> f32(x.size());
        std::vector<int32_t> i32(x.size());
        std::vector<uint8_t> s24(3 * x.size());
        std::vector<int16_t> ref16(x.size()), ref32(x.size()), ref24(x.size()), reff(x.size());
        uint64_t clips_f = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            f32[i] = static_cast<float>(x[i]);
            const Ref rf = reference(static_cast<double>(f32[i]), 32768.0);
            reff[i] = rf.v;
            clips_f += rf.clipped ? 1 : 0;
            const double held = std::isnan(x[i]) ? 0 : std::fmax(-1.0, std::fmin(x[i], 1.0));
            i32[i] = static_cast<int32_t>(std::fmax(-2147483648.0, std::fmin(std::nearbyint(held * 2147483648.0),
                                                                              2147483647.0)));
            ref32[i] = reference(i32[i], 1.0 / 65536).v;
            const int32_t v24 = static_cast<int32_t>(
                std::fmax(-8388608.0, std::fmin(std::nearbyint(held * 8388608.0 * 0.999), 8388607.0))) +
                                (i % 2 ? 128 : 0);  // ties at every other sample
            for (int b = 0; b < 3; ++b) s24[3 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(v24 >> (8 * b));
            ref24[i] = reference(v24, 1.0 / 256).v;
            ref16[i] = reff[i];
        }
        const Bytes want_f = encode(cfg, reff, {1001});
        // A form through the stream calls, in calls of 1001 sample frames.
        auto run = [&](auto call) {
            mp3_stream *s = nullptr;
            EXPECT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
            Bytes out(MP3_STREAM_INFO_FRAME_MAX);
            size_t n = 0;
            EXPECT_EQ(mp3_stream_info_frame(s, out.data(), out.size(), &n), MP3_STREAM_OK);
            out.resize(n);
            const size_t info = n;
            for (size_t at = 0; at < frames; at += 1001) {
                const size_t len = std::min<size_t>(1001, frames - at);
                Bytes buf(mp3_stream_max_output(s, len));
                EXPECT_EQ(call(s, at, len, buf.data(), buf.size(), &n), MP3_STREAM_OK);
                out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(n));
            }
            Bytes buf(mp3_stream_max_output(s, 0));
            EXPECT_EQ(mp3_stream_finish(s, buf.data(), buf.size(), &n), MP3_STREAM_OK);
            out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(n));
            EXPECT_EQ(mp3_stream_info_frame(s, out.data(), info, &n), MP3_STREAM_OK);
            const uint64_t clips = mp3_stream_clipped(s);
            mp3_stream_close(s);
            return std::make_pair(out, clips);
        };
        const auto flt = run([&](mp3_stream *s, size_t at, size_t len, uint8_t *o, size_t cap, size_t *n) {
            return mp3_stream_encode_float(s, f32.data() + at * ch, len, o, cap, n);
        });
        EXPECT_EQ(flt.first, want_f) << "float";
        EXPECT_EQ(flt.second, clips_f);
        std::vector<std::vector<float>> fp(ch, std::vector<float>(frames));
        std::vector<std::vector<int16_t>> ip(ch, std::vector<int16_t>(frames));
        for (size_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < ch; ++c) {
                fp[c][i] = f32[i * ch + c];
                ip[c][i] = ref16[i * ch + c];
            }
        const auto fpl = run([&](mp3_stream *s, size_t at, size_t len, uint8_t *o, size_t cap, size_t *n) {
            const void *planes[2] = {fp[0].data() + at, fp[ch - 1].data() + at};
            return mp3_stream_encode_float_planar(s, planes, len, o, cap, n);
        });
        EXPECT_EQ(fpl.first, want_f) << "float planar";
        EXPECT_EQ(fpl.second, clips_f);
        const auto ipl = run([&](mp3_stream *s, size_t at, size_t len, uint8_t *o, size_t cap, size_t *n) {
            const int16_t *planes[2] = {ip[0].data() + at, ip[ch - 1].data() + at};
            return mp3_stream_encode_planar(s, planes, len, o, cap, n);
        });
        EXPECT_EQ(ipl.first, want_f) << "16-bit planar";
        const auto w32 = run([&](mp3_stream *s, size_t at, size_t len, uint8_t *o, size_t cap, size_t *n) {
            return mp3_stream_encode_int32(s, i32.data() + at * ch, len, o, cap, n);
        });
        EXPECT_EQ(w32.first, encode(cfg, ref32, {1001})) << "int32";
        const auto w24 = run([&](mp3_stream *s, size_t at, size_t len, uint8_t *o, size_t cap, size_t *n) {
            return mp3_stream_encode_s24(s, s24.data() + 3 * at * ch, len, o, cap, n);
        });
        EXPECT_EQ(w24.first, encode(cfg, ref24, {1001})) << "s24";
    }
}

TEST(StreamInput, NullSamplesAndPlanesAreRefused) {
    const mp3_stream_config cfg = config(44100, 2);
    mp3_stream *s = nullptr;
    ASSERT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
    Bytes out(mp3_stream_max_output(s, 10));
    size_t n = 0;
    const int16_t left[10] = {};
    const int16_t *one_missing[2] = {left, nullptr};
    EXPECT_EQ(mp3_stream_encode_planar(s, one_missing, 10, out.data(), out.size(), &n), MP3_STREAM_ERR_ARGUMENT);
    EXPECT_EQ(mp3_stream_encode_float_planar(s, nullptr, 10, out.data(), out.size(), &n), MP3_STREAM_ERR_ARGUMENT);
    EXPECT_EQ(mp3_stream_encode_float(s, nullptr, 10, out.data(), out.size(), &n), MP3_STREAM_ERR_ARGUMENT);
    EXPECT_EQ(mp3_stream_encode_int32(s, nullptr, 0, out.data(), out.size(), &n), MP3_STREAM_OK);
    EXPECT_EQ(mp3_stream_clipped(s), 0u);
    mp3_stream_close(s);
}

}  // namespace
