/*
 * Feeds jobs from any thread to a single worker through a locked deque, with one condition
 * variable announcing new jobs, finished jobs and the stop request.
 */
#include "core/system/QNSerialQueue.h"

QNSerialQueue::QNSerialQueue() : thread_([this] { run(); }) {}

QNSerialQueue::~QNSerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void QNSerialQueue::async(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        ++submitted_;
    }
    changed_.notify_all();
}

void QNSerialQueue::waitUntilDone() {
    if (isCurrent())
        return;
    std::unique_lock lock(mutex_);
    const uint64_t target = submitted_;
    // Counting ends the wait even while others keep submitting: with target 5 it returns once
    // done_ is 5, whether or not jobs 6 and 7 were added meanwhile.
    changed_.wait(lock, [&] { return done_ >= target; });
}

void QNSerialQueue::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;  // stopping, and every job has run
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked while the job runs, so that the job can call async() itself.
        lock.unlock();
        job();
        lock.lock();
        ++done_;
        changed_.notify_all();
    }
}
