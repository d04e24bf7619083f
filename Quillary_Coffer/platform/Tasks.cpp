/*
 * Runs work on background threads and lets callers cancel it or wait for it. A TaskHandle shares
 * its State with the thread doing the work: cancel makes a stop request that the body has to watch
 * for through its token, and markDone releases the waiters. startTask gives a body a thread of its
 * own, while WorkerExecutor feeds submitted bodies from one queue to a fixed set of workers.
 */
#include "platform/Tasks.h"

#include <algorithm>

namespace qn {

TaskHandle::TaskHandle() : state_(std::make_shared<State>()) {}

void TaskHandle::cancel() const {
    state_->stop.request_stop();
}

bool TaskHandle::isCancelled() const {
    return state_->stop.stop_requested();
}

void TaskHandle::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->done; });
}

bool TaskHandle::isDone() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

std::stop_token TaskRunner::token(const TaskHandle& handle) {
    return handle.state_->stop.get_token();
}

void TaskRunner::markDone(const TaskHandle& handle) {
    {
        // done changes under the mutex, so a waiter cannot miss the notification between testing
        // done and going to sleep.
        std::lock_guard lock(handle.state_->mutex);
        handle.state_->done = true;
    }
    handle.state_->done_cv.notify_all();
}

TaskHandle startTask(std::function<void(std::stop_token)> body) {
    TaskHandle handle;
    std::thread([handle, body = std::move(body)] {
        body(TaskRunner::token(handle));
        TaskRunner::markDone(handle);
    }).detach();
    return handle;
}

bool sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop) {
    if (stop.stop_requested())
        return false;
    if (duration <= std::chrono::nanoseconds::zero())
        return true;
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // Wakes early only when a stop is requested; the predicate never holds.
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

WorkerExecutor::WorkerExecutor(std::size_t maxConcurrent) {
    const std::size_t count = std::max<std::size_t>(1, maxConcurrent);
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        workers_.emplace_back([this](std::stop_token stop) { workerLoop(stop); });
    }
}

WorkerExecutor::~WorkerExecutor() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        // The queue is emptied before the workers are stopped, because their wait returns true for
        // a non-empty queue even after a stop request.
        dropped.swap(queue_);
        for (Job* job : running_)
            job->handle.cancel();
    }
    for (Job& job : dropped) {
        job.handle.cancel();
        // These bodies never run, so marking them done here is what lets wait() on their handles
        // return.
        TaskRunner::markDone(job.handle);
    }
    for (auto& worker : workers_)
        worker.request_stop();
    ready_.notify_all();
    workers_.clear();  // joins
}

TaskHandle WorkerExecutor::submit(std::function<void(std::stop_token)> body) {
    TaskHandle handle;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Job{handle, std::move(body)});
    }
    ready_.notify_one();
    return handle;
}

void WorkerExecutor::workerLoop(const std::stop_token& workerStop) {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            if (!ready_.wait(lock, workerStop, [&] { return !queue_.empty(); }))
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
            // The job moves from queue_ to running_ under one lock, so the destructor finds it in
            // one of them and can cancel it.
            running_.push_back(&job);
        }
        job.body(TaskRunner::token(job.handle));
        {
            std::lock_guard lock(mutex_);
            // running_ points at this loop's local job, so the entry must go before the job leaves
            // scope.
            running_.erase(std::find(running_.begin(), running_.end(), &job));
        }
        TaskRunner::markDone(job.handle);
    }
}

}  // namespace qn
