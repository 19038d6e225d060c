// A stream's analysis on a second thread: the worker runs the analysis half
// of each frame call on its own encoder context, one block ahead of the
// coding half on the stream's thread. Two slots carry a block in and its
// results out; the worker waits for a block, the stream for results, and
// neither allocates: the stream's block holds the pipeline and the context.
#include "stream/pipeline.h"

#include <cstring>
#include <new>

#ifndef MP3_NO_TLS
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/pipeline.h"

struct Pipeline {
    struct Slot {
        int16_t pcm[2304];
        AnalysisResult res;
    };
    mp3_enc_context *ana = nullptr;
    Slot slot[2];
    uint64_t submitted = 0, analysed = 0, consumed = 0;
    bool stop = false;
    std::mutex m;
    std::condition_variable cv;
    std::thread worker;

    void run() {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            cv.wait(lk, [this] { return stop || analysed < submitted; });
            if (analysed == submitted) return;  // stopped with nothing left
            Slot &s = slot[analysed % 2];
            lk.unlock();
            frame_analyse(s.pcm, ana, &s.res);
            lk.lock();
            ++analysed;
            cv.notify_all();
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
    std::unique_lock<std::mutex> lk(p->m);
    p->cv.wait(lk, [p] { return p->submitted - p->consumed < 2; });
    std::memcpy(p->slot[p->submitted % 2].pcm, block, sizeof p->slot[0].pcm);
    ++p->submitted;
    p->cv.notify_all();
}

uint64_t pipeline_pending(const Pipeline *p) { return p->submitted - p->consumed; }

void pipeline_code(Pipeline *p, mp3_enc_context *ctx) {
    std::unique_lock<std::mutex> lk(p->m);
    p->cv.wait(lk, [p] { return p->analysed > p->consumed; });
    const Pipeline::Slot &s = p->slot[p->consumed % 2];
    lk.unlock();
    frame_code(s.res, ctx);
    lk.lock();
    ++p->consumed;
    p->cv.notify_all();
}

void pipeline_stop(Pipeline *p) {
    if (p == nullptr) return;
    {
        std::lock_guard<std::mutex> lk(p->m);
        p->stop = true;
    }
    p->cv.notify_all();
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
