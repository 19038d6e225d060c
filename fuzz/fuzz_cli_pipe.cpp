// mp3enc's input path as a pipe gives it: the bytes arrive through a real
// pipe in chunks of sizes the input chooses, so that forward-only reading,
// the window over a stream and spooling to a temporary file are all
// exercised. Faults must surface as ToolError(kExitInput), and whatever the
// chunking, the samples must be the ones the same bytes give from memory.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "mp3enc/common.h"
#include "mp3enc/input.h"

namespace {

constexpr size_t kMaxFrames = 48 * 1152;  // bounds the work per input

// Every sample the input gives (at most kMaxFrames), or the exit code.
struct Read {
    int code = 0;
    std::vector<int16_t> samples;
};

Read drain(mp3enc::Input *in, const std::function<void()> &open) {
    Read r;
    try {
        open();
        std::vector<int16_t> buf(4096 * static_cast<size_t>(in->channels()));
        while (r.samples.size() < kMaxFrames * static_cast<size_t>(in->channels())) {
            size_t got = in->read(buf.data(), 4096);
            if (got == 0) break;
            r.samples.insert(r.samples.end(), buf.begin(), buf.begin() + got * static_cast<size_t>(in->channels()));
        }
    } catch (const mp3enc::ToolError &e) {
        if (e.code != mp3enc::kExitInput) std::abort();
        r.code = e.code;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    signal(SIGPIPE, SIG_IGN);  // the reader may stop before the writer ends
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes seed the chunk sizes; the rest is the stream.
    uint32_t seed = data[0] | data[1] << 8 | 1u << 16;
    data += 2;
    size -= 2;
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    std::thread writer([&] {
        size_t at = 0;
        uint32_t x = seed;
        while (at < size) {
            x = x * 1103515245u + 12345u;
            size_t n = std::min<size_t>(size - at, 1 + (x >> 8) % ((x & 1) ? 7 : 70000));
            ssize_t k = write(fds[1], data + at, n);
            if (k <= 0) break;
            at += static_cast<size_t>(k);
        }
        close(fds[1]);
    });
    Read piped, mem;
    {
        mp3enc::Input in;
        piped = drain(&in, [&] { in.open_fd(fds[0]); });
        close(fds[0]);  // a writer still blocked gets EPIPE
    }
    writer.join();
    {
        mp3enc::Input in;
        mem = drain(&in, [&] { in.open_memory(std::vector<uint8_t>(data, data + size)); });
    }
    // Memory is a file to the reader: the pipe gives the same samples, or
    // fails where the file does (a stream may stop early at a length its
    // header gives that the bytes do not reach).
    if (piped.code != mem.code) std::abort();
    if (piped.samples.size() > mem.samples.size()) std::abort();
    if (!std::equal(piped.samples.begin(), piped.samples.end(), mem.samples.begin())) std::abort();
    return 0;
}
