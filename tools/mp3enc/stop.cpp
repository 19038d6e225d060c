#include "stop.h"

#include <signal.h>

#include <cstring>
#include <string>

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

// The signals whose default action ends the process: each would leave a
// temporary behind.
constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGXCPU, SIGXFSZ, SIGPIPE};

}  // namespace

void install_stop_handlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int s : kStopSignals) {
        struct sigaction old;
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &sa, nullptr);
    }
}

void ignore_sigpipe() { signal(SIGPIPE, SIG_IGN); }

int stop_signal() { return g_signal.load(); }

void throw_if_stopped() {
    int s = g_signal.load();
    if (s == 0) return;
    if (s == SIGTERM) throw ToolError(kExitTerminated, "terminated");
    if (s == SIGINT) throw ToolError(kExitInterrupted, "interrupted");
    const char *name = sigabbrev_np(s);
    throw ToolError(128 + s, std::string("stopped by SIG") + (name ? name : std::to_string(s).c_str()));
}

}  // namespace mp3enc
