#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace qn {

// A handle on an asynchronous task that produces no value and cannot fail.
// Copies share one task. Thread safety: every member may be called from any
// thread. Cancelling only requests a stop; the body sees it through its
// std::stop_token and decides when to end.
class TaskHandle {
  public:
    TaskHandle();

    void cancel() const;
    bool isCancelled() const;
    // Blocks until the body has ended (or was dropped unstarted). Never call
    // it on the main queue for a task that may post to the main queue.
    void wait() const;
    bool isDone() const;

    bool operator==(const TaskHandle& other) const { return state_ == other.state_; }

  private:
    friend class TaskRunner;
    struct State {
        std::stop_source stop;
        mutable std::mutex mutex;
        mutable std::condition_variable done_cv;
        bool done = false;
    };
    std::shared_ptr<State> state_;
};

// Internal glue shared by startTask and WorkerExecutor.
class TaskRunner {
  public:
    static std::stop_token token(const TaskHandle& handle);
    static void markDone(const TaskHandle& handle);
};

// Starts `body` as a new asynchronous task on a thread of its own and returns
// at once. The task keeps running when the handle is dropped.
TaskHandle startTask(std::function<void(std::stop_token)> body);

// Waits for `duration` without spinning, or until `stop` is requested.
// Returns true when the full time passed, false when the wait was cancelled.
bool sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop);

// A bounded executor: at most `maxConcurrent` bodies run at once, the others
// wait in submission order. Thread safety: submit may be called from any
// thread. Destruction cancels queued and running work and joins the workers.
class WorkerExecutor {
  public:
    explicit WorkerExecutor(std::size_t maxConcurrent);
    ~WorkerExecutor();
    WorkerExecutor(const WorkerExecutor&) = delete;
    WorkerExecutor& operator=(const WorkerExecutor&) = delete;

    TaskHandle submit(std::function<void(std::stop_token)> body);

  private:
    struct Job {
        TaskHandle handle;
        std::function<void(std::stop_token)> body;
    };
    void workerLoop(const std::stop_token& workerStop);

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<Job> queue_;
    std::vector<Job*> running_;
    std::vector<std::jthread> workers_;
};

}  // namespace qn
