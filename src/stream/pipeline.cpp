// A stream's analysis on a second thread: the worker runs the analysis half
// of each frame call on its own encoder context, up to kPipelineSlots - 1
// blocks ahead of the coding half on the stream's thread. Slots carry a
// block in and its results out; the worker waits for a block, the stream
// for results, and neither allocates: the stream's block holds the
// pipeline and the context.
#include "stream/pipeline.h"

#include <cstring>
#include <new>

#ifndef MP3_NO_TLS
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/pipeline.h"

namespace {

constexpr uint64_t kSlots = mp3stream::kPipelineSlots;

// A short busy wait before sleeping: a frame's analysis or coding takes
// tens of microseconds, about what waking a sleeping thread costs.
constexpr int kSpins = 200;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

}  // namespace

// Counters only grow; the stream's thread alone raises submitted and
// consumed, the worker alone analysed. A slot is the stream's to fill
// until submitted passes it, the worker's until analysed passes it, and
// the stream's to read until consumed passes it.
struct Pipeline {
    struct Slot {
        int16_t pcm[2304];
        AnalysisResult res;
    };
    mp3_enc_context *ana = nullptr;
    Slot slot[kSlots];
    std::atomic<uint64_t> submitted{0}, analysed{0}, consumed{0};
    std::atomic<bool> stop{false};
    std::atomic<int> sleepers{0};
    std::mutex m;
    std::condition_variable cv;
    std::thread worker;

    // Waits until ready() holds: spins a little, then sleeps until woken.
    template <typename Ready>
    void wait(Ready ready) {
        for (int i = 0; i < kSpins; ++i) {
            if (ready()) return;
            relax();
        }
        std::unique_lock<std::mutex> lk(m);
        sleepers.fetch_add(1);
        cv.wait(lk, ready);
        sleepers.fetch_sub(1);
    }
    // After a counter moved: wakes a sleeping side. The sleeper counts
    // itself before it tests its condition, so one of the two sees the other.
    void wake() {
        if (sleepers.load() == 0) return;
        std::lock_guard<std::mutex> lk(m);
        cv.notify_all();
    }

    void run() {
        for (;;) {
            wait([this] { return stop.load() || analysed.load() < submitted.load(); });
            const uint64_t k = analysed.load();
            if (k == submitted.load()) return;  // stopped with nothing left
            frame_analyse(slot[k % kSlots].pcm, ana, &slot[k % kSlots].res);
            analysed.store(k + 1);
            wake();
        }
    }
};

namespace mp3stream {

size_t pipeline_size() { return sizeof(Pipeline); }

Pipeline *pipeline_start(void *at, mp3_enc_context *ana) {
    Pipeline *p = new (at) Pipeline;
    p->ana = ana;
    try {
        p->worker = std::thread([p] { p->run(); });
    } catch (...) {
        p->~Pipeline();
        return nullptr;
    }
    return p;
}

void pipeline_submit(Pipeline *p, const int16_t *block) {
    p->wait([p] { return p->submitted.load() - p->consumed.load() < kSlots; });
    const uint64_t k = p->submitted.load();
    std::memcpy(p->slot[k % kSlots].pcm, block, sizeof p->slot[0].pcm);
    p->submitted.store(k + 1);
    // The worker is woken for half the slots at a time, or when the stream
    // waits for it (pipeline_code): a wake-up costs about what a block's
    // analysis does.
    if (k + 1 - p->analysed.load() >= kSlots / 2) p->wake();
}

uint64_t pipeline_pending(const Pipeline *p) { return p->submitted.load() - p->consumed.load(); }

void pipeline_code(Pipeline *p, mp3_enc_context *ctx) {
    if (p->analysed.load() == p->consumed.load()) p->wake();
    p->wait([p] { return p->analysed.load() > p->consumed.load(); });
    const uint64_t k = p->consumed.load();
    frame_code(p->slot[k % kSlots].res, ctx);
    // Only the stream's own thread waits for a slot to come free (in
    // pipeline_submit): nobody to wake.
    p->consumed.store(k + 1);
}

void pipeline_stop(Pipeline *p) {
    if (p == nullptr) return;
    p->stop.store(true);
    {
        std::lock_guard<std::mutex> lk(p->m);
        p->cv.notify_all();
    }
    if (p->worker.joinable()) p->worker.join();
    p->~Pipeline();
}

}  // namespace mp3stream

#else  // a target without threads: streams run on one

struct Pipeline {};

namespace mp3stream {

size_t pipeline_size() { return 0; }
Pipeline *pipeline_start(void *, mp3_enc_context *) { return nullptr; }
void pipeline_submit(Pipeline *, const int16_t *) {}
uint64_t pipeline_pending(const Pipeline *) { return 0; }
void pipeline_code(Pipeline *, mp3_enc_context *) {}
void pipeline_stop(Pipeline *) {}

}  // namespace mp3stream

#endif
