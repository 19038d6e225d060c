// A thread of its own for work that only reads what the encoder takes and
// writes (the loudness, the decoded peak): tasks run in the order posted,
// off the thread that feeds the encoder.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace mp3enc {

class Lane {
public:
    Lane();
    // Joins the thread; tasks not yet run are dropped.
    ~Lane();
    Lane(const Lane &) = delete;
    Lane &operator=(const Lane &) = delete;

    // Queues a task; waits while kDepth are queued, so that a lane that
    // falls behind holds the feeder back instead of collecting input.
    void post(std::function<void()> task);
    // Returns once every posted task has run; rethrows the first exception
    // a task threw.
    void wait();

    static constexpr size_t kDepth = 64;
    // A sleeping lane is woken once this many tasks wait (or by wait()):
    // waking a thread costs about what a task takes.
    static constexpr size_t kWakeBatch = 8;

private:
    void run();

    std::mutex m_;
    std::condition_variable work_, room_;  // the lane waits on work_, the feeder on room_
    std::deque<std::function<void()>> queue_;
    bool busy_ = false, stop_ = false, asleep_ = false, draining_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

// Runs a task on the lane, or at once on the caller's thread without one.
inline void run_on(Lane *lane, std::function<void()> task) {
    if (lane)
        lane->post(std::move(task));
    else
        task();
}

}  // namespace mp3enc
