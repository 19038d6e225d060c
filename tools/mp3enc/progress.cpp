#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mp3enc {

std::string format_duration(double seconds) {
    // Written this way round so that NaN becomes 0 as well as negative values.
    if (!(seconds >= 0)) seconds = 0;
    // Rounded before it is split, so that 59.96 gives 600 tenths and prints "1:00.0", not
    // "0:60.0".
    long tenths = std::lround(seconds * 10);
    long h = tenths / 36000, m = tenths / 600 % 60;
    double s = static_cast<double>(tenths % 600) / 10.0;
    char buf[48];
    if (h > 0)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%04.1f", h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%ld:%04.1f", m, s);
    return buf;
}

void Progress::add_total(double seconds) { total_us_ += static_cast<int64_t>(seconds * 1e6); }
void Progress::add_done(double seconds) { done_us_ += static_cast<int64_t>(seconds * 1e6); }

// The caller holds mutex_.
void Progress::clear_locked() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
}

namespace {

// Columns of the terminal on standard error (80 when it does not say).
int columns() {
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

void Progress::set_jobs(size_t n) { jobs_left_ = static_cast<int64_t>(n); }

void Progress::job_ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    // After the last input nothing is drawn again: the summary stays last.
    if (--jobs_left_ == 0) clear_locked();
}

void Progress::draw() {
    if (!bar_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (jobs_left_ == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && std::chrono::duration<double>(now - last_draw_).count() < interval_) return;
    last_draw_ = now;
    double total = static_cast<double>(total_us_.load()) / 1e6;
    double done = static_cast<double>(done_us_.load()) / 1e6;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double speed = wall > 0 ? done / wall : 0;
    double frac = total > 0 ? std::min(1.0, done / total) : 0;
    char tail[96];
    if (total > 0 && speed > 0)
        std::snprintf(tail, sizeof tail, " %3d%%  %.1fx  %s left", static_cast<int>(frac * 100), speed,
                      format_duration((total - done) / speed).c_str());
    else
        std::snprintf(tail, sizeof tail, " %s encoded  %.1fx", format_duration(done).c_str(), speed);
    // The line stays one line (shorter than the terminal, or it wraps and
    // every redraw leaves a fragment): the bar shrinks, then goes.
    const int room = columns() - 1;
    std::string text = tail;
    const int width = std::min(30, room - static_cast<int>(text.size()) - 2);
    if (width >= 5) {
        const int fill = static_cast<int>(frac * width);
        std::string bar(1, '[');
        bar.append(static_cast<size_t>(fill), '#').append(static_cast<size_t>(width - fill), '.').append(1, ']');
        text = bar.append(text);
    } else {
        text.erase(0, 1);
        if (static_cast<int>(text.size()) > room) text.resize(static_cast<size_t>(std::max(room, 0)));
    }
    std::fputs(("\r" + text + "\033[K").c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
    std::fflush(stderr);
}

void Progress::error(const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    clear_locked();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Takes no lock itself: error() does, and the mutex is not recursive.
void Progress::note(const std::string &line) {
    if (!chatty_) return;
    error(line);
}

void Progress::summary(const std::string &stats, const std::string &line) {
    if (!stats.empty()) note(stats);
    if (summaries_) error(line);
}

}  // namespace mp3enc
