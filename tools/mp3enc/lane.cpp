#include "lane.h"

namespace mp3enc {

Lane::Lane() : thread_([this] { run(); }) {}

Lane::~Lane() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
        queue_.clear();
    }
    work_.notify_all();
    thread_.join();
}

void Lane::post(std::function<void()> task) {
    std::unique_lock<std::mutex> lk(m_);
    room_.wait(lk, [this] { return queue_.size() < kDepth; });
    queue_.push_back(std::move(task));
    const bool wake = asleep_ && queue_.size() >= kWakeBatch;
    lk.unlock();
    if (wake) work_.notify_one();
}

void Lane::wait() {
    std::unique_lock<std::mutex> lk(m_);
    draining_ = true;
    if (asleep_) work_.notify_one();
    room_.wait(lk, [this] { return queue_.empty() && !busy_; });
    draining_ = false;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void Lane::run() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        if (!stop_ && queue_.empty()) {
            asleep_ = true;
            room_.notify_all();  // a wait() for the end may hold
            work_.wait(lk, [this] { return stop_ || queue_.size() >= (draining_ ? 1 : kWakeBatch); });
            asleep_ = false;
        }
        if (stop_) return;
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lk.unlock();
        try {
            task();
        } catch (...) {
            lk.lock();
            if (!error_) error_ = std::current_exception();
            lk.unlock();
        }
        task = nullptr;
        lk.lock();
        busy_ = false;
        room_.notify_all();
    }
}

}  // namespace mp3enc
