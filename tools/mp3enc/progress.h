// Terminal output of mp3enc: one progress bar over all inputs on standard
// error, and messages that never interleave with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace mp3enc {

class Progress {
public:
    // bar: draw the progress bar; chatty: print notes and stats lines;
    // summaries: print the summary line of each input.
    Progress(bool bar, bool chatty, bool summaries = true) : bar_(bar), chatty_(chatty), summaries_(summaries) {}

    // Seconds between redraws (--disptime); 0 for every draw() call.
    void set_interval(double seconds) { interval_ = seconds; }

    // Audio time of all inputs, in seconds (unknown lengths count 0).
    void add_total(double seconds);
    void add_done(double seconds);

    // The number of inputs; after job_ended() for the last one the bar is
    // erased and not drawn again.
    void set_jobs(size_t n);
    void job_ended();

    // Redraws the bar (called a few times a second by one thread).
    void draw();
    // Erases the bar.
    void finish();

    // A line on standard error, above the bar; note() only when chatty.
    void error(const std::string &line);
    void note(const std::string &line);
    // An input's stats line (when chatty and not empty) and summary.
    void summary(const std::string &stats, const std::string &line);
    bool chatty() const { return chatty_; }

private:
    void clear_locked();

    bool bar_, chatty_, summaries_;
    double interval_ = 0;
    std::chrono::steady_clock::time_point last_draw_{};
    std::mutex mutex_;
    bool drawn_ = false;
    int64_t jobs_left_ = -1;  // -1: not counted
    std::atomic<int64_t> total_us_{0}, done_us_{0};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::string format_duration(double seconds);

}  // namespace mp3enc
