// Eight encoders in parallel threads, each with its own configuration and
// input (read through the WAV reader from memory, so that the reader's
// buffer is shared by nobody), must produce exactly the bytes a
// single-threaded run of the same jobs produces. A ninth thread keeps
// changing its quantizer rounding offset meanwhile, which must not reach the
// encoders. Run under ThreadSanitizer (build with -DMP3_TSAN=ON) this
// also shows that the encoders share no unsynchronised state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mp3_enc.h"
#include "quant/quant.h"
#include "support/decoder.h"
#include "wav/wav.h"

namespace {

struct Job {
    int rate;
    int channels;
    int bit_rate;
    bool vbr;
    bool ms;
    uint32_t seed;
};

const Job kJobs[8] = {
    {44100, 2, 128000, false, true, 1}, {48000, 1, 64000, true, false, 2},
    {32000, 2, 96000, true, true, 3},   {22050, 1, 32000, false, false, 4},
    {24000, 2, 64000, true, true, 5},   {16000, 2, 48000, false, false, 6},
    {11025, 1, 16000, true, false, 7},  {8000, 2, 24000, false, true, 8},
};

constexpr int kFrames = 30;

// A canonical 16-bit WAV file in memory: a few partials and some noise that
// differ per job and channel, with a loud attack in the middle.
std::vector<uint8_t> make_wav(const Job &j, int samples) {
    std::vector<int16_t> pcm(static_cast<size_t>(samples) * j.channels);
    uint32_t s = j.seed * 2654435761u;
    uint32_t ph[2][3] = {};
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < j.channels; ++c) {
            int32_t v = 0;
            for (int k = 0; k < 3; ++k) {
                ph[c][k] += (j.seed * 977u + 331u * k + 101u * c + 40u) << 16;
                const int32_t p = static_cast<int32_t>(ph[c][k] >> 16);
                const int32_t half = p & 0x7FFF;
                const int32_t sine = (half * (32768 - half)) >> 13;
                v += ((p & 0x8000) ? -sine : sine) >> (2 + k);
            }
            s = s * 1664525u + 1013904223u;
            v += (static_cast<int32_t>(s >> 16) - 32768) >> 5;
            if (i > samples / 2 && i < samples / 2 + 300) v = (i & 8) ? 30000 : -30000;
            pcm[static_cast<size_t>(i) * j.channels + c] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        }
    std::vector<uint8_t> f(44 + pcm.size() * 2);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(f.data() + at, &v, 2); };
    std::memcpy(f.data(), "RIFF", 4);
    put32(4, static_cast<uint32_t>(f.size() - 8));
    std::memcpy(f.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, static_cast<uint16_t>(j.channels));
    put32(24, static_cast<uint32_t>(j.rate));
    put32(28, static_cast<uint32_t>(j.rate * 2 * j.channels));
    put16(32, static_cast<uint16_t>(2 * j.channels));
    put16(34, 16);
    std::memcpy(f.data() + 36, "data", 4);
    put32(40, static_cast<uint32_t>(pcm.size() * 2));
    std::memcpy(f.data() + 44, pcm.data(), pcm.size() * 2);
    return f;
}

// Reads the file with the library's WAV reader and encodes it.
std::vector<uint8_t> encode(const Job &j, std::vector<uint8_t> wav) {
    std::vector<uint8_t> stream;
    FILE *f = fmemopen(wav.data(), wav.size(), "rb");
    if (!f) return stream;
    wav_header h;
    const int32_t total = wave_read_head(f, &h);
    mp3_enc_context *ctx = nullptr;
    if (MP3_ENC_MemoryAlloc(&ctx) != 0) {
        std::fclose(f);
        return stream;
    }
    mp3_enc_config cfg{j.rate, j.bit_rate, static_cast<uint16_t>(j.channels), static_cast<uint16_t>(j.ms ? 1 : 0),
                       static_cast<uint16_t>(j.vbr ? 1 : 0), j.rate / 2};
    if (MP3_ENC_Init(&cfg, ctx) == 0) {
        std::vector<uint8_t> out(MP3_ENC_OUT_BUF_BYTES);
        uint32_t len = 0;
        MP3_ENC_SetOutput(ctx, out.data(), &len);
        const int spf = j.rate >= 32000 ? 1152 : 576;
        std::vector<int16_t> pcm(2304, 0);
        for (int32_t done = 0; done < total; done += spf) {
            wave_read(pcm.data(), spf, h.num_channels, f);
            if (MP3_ENC_EncoderProcess(pcm.data(), static_cast<int16_t>(spf), ctx) != 0) break;
            stream.insert(stream.end(), out.begin(), out.begin() + len);
        }
        MP3_ENC_ExitEncoder(ctx);
        stream.insert(stream.end(), out.begin(), out.begin() + len);
    }
    MP3_ENC_MemoryFree(&ctx);
    std::fclose(f);
    return stream;
}

TEST(ParallelEncoders, EightThreadsMatchASingleThreadedRunByteForByte) {
    std::vector<std::vector<uint8_t>> wav, serial(8), parallel(8);
    for (const Job &j : kJobs) wav.push_back(make_wav(j, kFrames * (j.rate >= 32000 ? 1152 : 576)));
    for (int i = 0; i < 8; ++i) {
        serial[i] = encode(kJobs[i], wav[i]);
        const mp3test::StreamWalk w = mp3test::walk_stream(serial[i]);
        ASSERT_TRUE(w.ok()) << "job " << i << "\n" << w.report();
        ASSERT_EQ(w.frames.size(), static_cast<size_t>(kFrames - 1)) << "job " << i;
    }

    std::atomic<bool> go{false}, done{false};
    std::thread disturber([&] {
        while (!go.load()) std::this_thread::yield();
        // The band step search sets the offset before each band's
        // quantization; were it shared, these stores would land between
        // that and its use in another thread.
        for (int k = 0; !done.load(); ++k) set_MK(k & 1 ? 0 : 30000);
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            parallel[i] = encode(kJobs[i], wav[i]);
        });
    go.store(true);
    for (std::thread &t : threads) t.join();
    done.store(true);
    disturber.join();

    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(parallel[i].size(), serial[i].size()) << "job " << i;
        EXPECT_TRUE(parallel[i] == serial[i]) << "job " << i << " differs from the single-threaded run";
    }
}

}  // namespace
