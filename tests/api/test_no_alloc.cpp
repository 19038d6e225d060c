// The encoder allocates nothing after MP3_ENC_MemoryAlloc: the heap calls of
// the process are interposed, and every one made while an encoder call runs
// on the counting thread is a failure. The sanitizer builds bring their own
// allocator, which must not be bypassed: there its own hooks count the
// calls instead (the streams in caller memory), or the test is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "mp3_enc.h"
#include "mp3_stream.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MP3_HEAP_HOOK 0
// The sanitizer runtime's allocation hooks (sanitizer/allocator_interface.h,
// which not every compiler installs).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void *, size_t),
                                                         void (*on_free)(const volatile void *));
#else
#define MP3_HEAP_HOOK 1
#endif

namespace {

thread_local bool counting = false;
std::atomic<long> heap_calls{0};

inline void note() {
    if (counting) heap_calls++;
}

}  // namespace

#if MP3_HEAP_HOOK
// glibc's allocator under its internal names; the definitions below take the
// place of the public ones for the whole process (operator new and the C++
// library reach them too).
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t m) {
    note();
    return __libc_calloc(n, m);
}
void *realloc(void *p, size_t n) {
    note();
    return __libc_realloc(p, n);
}
void *aligned_alloc(size_t a, size_t n) {
    note();
    return __libc_memalign(a, n);
}
void *memalign(size_t a, size_t n) {
    note();
    return __libc_memalign(a, n);
}
int posix_memalign(void **out, size_t a, size_t n) {
    note();
    void *p = __libc_memalign(a, n);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void free(void *p) { __libc_free(p); }
}
#else
// The sanitizer allocator calls these on every allocation and release.
namespace {
void on_malloc(const volatile void *, size_t) { note(); }
void on_free(const volatile void *) {}
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace
#endif

namespace {

// Runs fn with the heap calls of this thread counted; returns their number.
template <typename F> long counted(F &&fn) {
    long before = heap_calls.load();
    counting = true;
    fn();
    counting = false;
    return heap_calls.load() - before;
}

struct Config {
    int32_t rate, bit_rate;
    uint16_t channels, ms, vbr;
};

TEST(NoAlloc, HookSeesHeapCalls) {
    if (!MP3_HEAP_HOOK) GTEST_SKIP() << "sanitizer build: allocator not interposed";
    void *volatile p = nullptr;
    EXPECT_EQ(counted([&] { p = std::malloc(100); }), 1);
    EXPECT_EQ(counted([&] { delete new std::vector<int>(1000); }), 2);  // the vector and its storage
    std::free(p);
}

TEST(NoAlloc, EncoderCallsAllocateNothing) {
    if (!MP3_HEAP_HOOK) GTEST_SKIP() << "sanitizer build: allocator not interposed";
    // MPEG-1 with attacks (short blocks) and mid/side, VBR, MPEG-2 and 2.5.
    const Config cases[] = {
        {44100, 128000, 2, 1, 0}, {48000, 192000, 2, 1, 1}, {22050, 32000, 1, 0, 0}, {8000, 16000, 2, 1, 1}};
    for (const Config &c : cases) {
        mp3_enc_context *ctx = nullptr;
        ASSERT_EQ(MP3_ENC_MemoryAlloc(&ctx), 0);
        uint8_t buf[MP3_ENC_OUT_BUF_BYTES];
        uint32_t len = 0;
        const int n = c.rate >= 32000 ? 1152 : 576;
        std::vector<int16_t> pcm(2304);
        uint32_t s = 7;
        mp3_enc_config cfg{c.rate, c.bit_rate, c.channels, c.ms, c.vbr, c.rate / 2};
        long calls = counted([&] {
            MP3_ENC_Init(&cfg, ctx);
            MP3_ENC_SetOutput(ctx, buf, &len);
        });
        for (int f = 0; f < 40; f++) {
            for (int ch = 0; ch < c.channels; ch++)
                for (int i = 0; i < n; i++) {
                    s = s * 1664525u + 1013904223u;
                    double tone = 8000 * std::sin(0.05 * (f * n + i) * (ch + 1));
                    double burst = (f % 7 == 3 && i > n / 2) ? (double)((int32_t)(s >> 16) - 32768) / 2 : 0;
                    pcm[1152 * ch + i] = (int16_t)(tone + burst);
                }
            calls += counted([&] { MP3_ENC_EncoderProcess(pcm.data(), (int16_t)n, ctx); });
        }
        calls += counted([&] { MP3_ENC_ExitEncoder(ctx); });
        EXPECT_EQ(calls, 0) << c.rate << " Hz";
        EXPECT_GT(len, 0u);
        MP3_ENC_MemoryFree(&ctx);
    }
}

// The stream layer on top: everything is allocated by mp3_stream_open.
TEST(NoAlloc, StreamCallsAllocateNothingAfterOpen) {
    if (!MP3_HEAP_HOOK) GTEST_SKIP() << "sanitizer build: allocator not interposed";
    for (int vbr : {MP3_STREAM_CBR, MP3_STREAM_ABR}) {
        mp3_stream_config cfg;
        mp3_stream_config_default(&cfg);
        cfg.vbr = vbr;
        mp3_stream *s = nullptr;
        ASSERT_EQ(mp3_stream_open(&s, &cfg), MP3_STREAM_OK);
        std::vector<int16_t> pcm(2 * 44100);
        uint32_t r = 3;
        for (size_t i = 0; i < pcm.size(); i++) {
            r = r * 1664525u + 1013904223u;
            pcm[i] = (int16_t)(8000 * std::sin(0.03 * (double)(i / 2)) + (int32_t)(r >> 22) - 512);
        }
        std::vector<uint8_t> out(1 << 20);
        size_t n = 0;
        long calls = counted([&] {
            mp3_stream_info_frame(s, out.data(), out.size(), &n);
            for (size_t at = 0; at < pcm.size() / 2; at += 1000)
                mp3_stream_encode(s, pcm.data() + 2 * at, std::min<size_t>(1000, pcm.size() / 2 - at), out.data(),
                                  out.size(), &n);
            mp3_stream_finish(s, out.data(), out.size(), &n);
            mp3_stream_info_frame(s, out.data(), out.size(), &n);
        });
        EXPECT_EQ(calls, 0) << "vbr " << vbr;
        EXPECT_GT(n, 0u);
        mp3_stream_close(s);
    }
}

// Streams and frame contexts in a block of exactly the size asked for (the
// sanitizers catch any access past it): nothing is allocated from the open
// call to the close, in every build, and the bytes are those of a stream
// the library allocates.
TEST(NoAlloc, StreamInCallerMemoryAllocatesNothing) {
    void *volatile probe = nullptr;
    ASSERT_EQ(counted([&] { probe = std::malloc(100); }), 1) << "the hook does not see heap calls";
    std::free(probe);
    struct Case {
        int vbr, tracks;
        int64_t length;
    } cases[] = {{MP3_STREAM_CBR, 0, 0}, {MP3_STREAM_VBR, 1, 0}, {MP3_STREAM_ABR, 0, 44100}};
    std::vector<float> pcm(2 * 44100);
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = 0.3f * std::sin(0.03f * (float)(i / 2) * (1 + i % 2));
    for (const Case &c : cases) {
        mp3_stream_config cfg;
        mp3_stream_config_default(&cfg);
        cfg.vbr = c.vbr;
        cfg.tracks = c.tracks;
        cfg.input_frames = c.length;
        const size_t size = mp3_stream_memory_size(&cfg);
        ASSERT_GT(size, 0u);
        void *block = std::aligned_alloc(MP3_STREAM_MEMORY_ALIGN, size);
        std::vector<uint8_t> out(1 << 20), info(MP3_STREAM_INFO_FRAME_MAX), file[2];
        mp3_stream *s = nullptr;
        EXPECT_EQ(mp3_stream_open_in(&s, block, size - 1, &cfg), MP3_STREAM_ERR_ARGUMENT);
        EXPECT_EQ(mp3_stream_open_in(&s, static_cast<uint8_t *>(block) + 8, size - 8, &cfg), MP3_STREAM_ERR_ARGUMENT);
        for (int own = 0; own < 2; own++) {
            file[own].reserve(1 << 20);  // the test's own copies allocate nothing either
            size_t n = 0;
            auto take = [&] { file[own].insert(file[own].end(), out.begin(), out.begin() + (long)n); };
            auto run = [&] {
                if (own) {
                    mp3_stream_open(&s, &cfg);
                } else {
                    ASSERT_EQ(mp3_stream_open_in(&s, block, size, &cfg), MP3_STREAM_OK);
                }
                mp3_stream_info_frame(s, out.data(), out.size(), &n);
                take();
                for (size_t at = 0; at < pcm.size() / 2; at += 1000) {
                    const size_t len = std::min<size_t>(1000, pcm.size() / 2 - at);
                    mp3_stream_encode_float(s, pcm.data() + 2 * at, len, out.data(), out.size(), &n);
                    take();
                    if (c.tracks && at == 20000) {
                        mp3_stream_next_track(s, out.data(), out.size(), &n, info.data(), info.size());
                        take();
                    }
                }
                mp3_stream_finish(s, out.data(), out.size(), &n);
                take();
                mp3_stream_info_frame(s, out.data(), out.size(), &n);
                take();
                mp3_stream_close(s);
            };
            if (own) {
                run();
            } else {
                EXPECT_EQ(counted(run), 0) << "vbr " << c.vbr;
            }
        }
        EXPECT_EQ(file[0], file[1]) << "vbr " << c.vbr;
        std::free(block);
    }
    // The frame API alone, in a block of MP3_ENC_MemorySize() bytes.
    const uint32_t size = MP3_ENC_MemorySize();
    void *block = std::aligned_alloc(MP3_ENC_MEMORY_ALIGN, size);
    mp3_enc_context *ctx = nullptr;
    EXPECT_NE(MP3_ENC_MemoryInit(block, size - 1, &ctx), 0);
    EXPECT_EQ(ctx, nullptr);
    uint8_t buf[MP3_ENC_OUT_BUF_BYTES];
    uint32_t len = 0, total = 0;
    std::vector<int16_t> frame(2304, 0);
    for (int i = 0; i < 1152; i++) frame[i] = frame[1152 + i] = (int16_t)(9000 * std::sin(0.05 * i));
    mp3_enc_config ec{44100, 128000, 2, 1, 0, 16000};
    const long calls = counted([&] {
        ASSERT_EQ(MP3_ENC_MemoryInit(block, size, &ctx), 0);
        ASSERT_EQ(MP3_ENC_Init(&ec, ctx), 0);
        MP3_ENC_SetOutput(ctx, buf, &len);
        for (int f = 0; f < 20; f++) {
            MP3_ENC_EncoderProcess(frame.data(), 1152, ctx);
            total += len;
        }
        MP3_ENC_ExitEncoder(ctx);
        total += len;
        MP3_ENC_MemoryFree(&ctx);
    });
    EXPECT_EQ(calls, 0);
    EXPECT_GT(total, 19u * 417);
    std::free(block);
}

}  // namespace
