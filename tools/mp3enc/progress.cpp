#include "progress.h"

#include <cmath>
#include <cstdio>

namespace mp3enc {

std::string format_duration(double seconds) {
    if (!(seconds >= 0)) seconds = 0;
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

void Progress::clear_locked() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
}

void Progress::draw() {
    if (!bar_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && std::chrono::duration<double>(now - last_draw_).count() < interval_) return;
    last_draw_ = now;
    double total = static_cast<double>(total_us_.load()) / 1e6;
    double done = static_cast<double>(done_us_.load()) / 1e6;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double speed = wall > 0 ? done / wall : 0;
    double frac = total > 0 ? std::min(1.0, done / total) : 0;
    const int width = 30;
    int fill = static_cast<int>(frac * width);
    std::string bar(static_cast<size_t>(fill), '#');
    bar.append(static_cast<size_t>(width - fill), '.');
    char line[160];
    if (total > 0 && speed > 0)
        std::snprintf(line, sizeof line, "\r[%s] %3d%%  %.1fx  %s left\033[K", bar.c_str(),
                      static_cast<int>(frac * 100), speed, format_duration((total - done) / speed).c_str());
    else
        std::snprintf(line, sizeof line, "\r[%s] %s encoded  %.1fx\033[K", bar.c_str(), format_duration(done).c_str(),
                      speed);
    std::fputs(line, stderr);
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

void Progress::note(const std::string &line) {
    if (!chatty_) return;
    error(line);
}

void Progress::summary(const std::string &stats, const std::string &line) {
    if (!stats.empty()) note(stats);
    if (summaries_) error(line);
}

}  // namespace mp3enc
