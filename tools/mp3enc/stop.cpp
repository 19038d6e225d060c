/*
 * Records the first SIGINT or SIGTERM in one atomic that ordinary code polls, so the exception is
 * thrown outside the handler, where unwinding is allowed.
 */
#include "stop.h"

#include <signal.h>

#include <cstring>

#include "common.h"

namespace mp3enc {

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void on_signal(int s) {
    int none = 0;
    // Stores only while the value is still 0: SIGINT followed by SIGTERM stays SIGINT.
    g_signal.compare_exchange_strong(none, s);
}

}  // namespace

void install_stop_handlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed pipe is a failed write (EPIPE), handled where it happens.
    signal(SIGPIPE, SIG_IGN);
}

int stop_signal() { return g_signal.load(); }

void throw_if_stopped() {
    int s = g_signal.load();
    if (s == SIGTERM) throw ToolError(kExitTerminated, "terminated");
    if (s != 0) throw ToolError(kExitInterrupted, "interrupted");
}

}  // namespace mp3enc
