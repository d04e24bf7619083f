/*
 * Runs queued connections on threads that share one queue, one mutex and a count of idle threads,
 * and grows when the queue outruns that count.
 */
#include "RequestThreads.h"

namespace qn::devserver {

RequestThreads::RequestThreads(size_t ready) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < ready; ++i)
        threads_.emplace_back([this] { work(); });
}

RequestThreads::~RequestThreads() {
    shutdown();
}

void RequestThreads::enqueue(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    // With one idle thread and one job it hasn't picked up yet, a second job makes 2 against 1, so
    // another thread starts.
    jobs_.push_back(std::move(job));
    // A queued job that waits for no one needs a free thread of its own.
    if (idle_ < jobs_.size() && !stopping_)
        threads_.emplace_back([this] { work(); });
    else
        wake_.notify_one();
}

void RequestThreads::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The threads are joined without the mutex, which work() needs to finish. A later call, as
        // from the destructor, finds the list empty.
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& thread : threads)
        thread.join();
}

void RequestThreads::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty())
            return;  // stopping, and nothing left to run
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace qn::devserver
