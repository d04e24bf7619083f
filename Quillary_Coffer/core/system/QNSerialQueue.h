#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs submitted jobs one at a time, in submission order, on a thread of its
// own. The writers of the log files and of the property-list stores use one
// each, so that callers never wait for the disk.
//
// Thread safety: every member may be called from any thread, also from a job.
// Destruction runs the jobs still queued, then ends the thread.
class QNSerialQueue {
  public:
    QNSerialQueue();
    ~QNSerialQueue();
    QNSerialQueue(const QNSerialQueue&) = delete;
    QNSerialQueue& operator=(const QNSerialQueue&) = delete;

    void async(std::function<void()> job);

    // Blocks until every job submitted before the call has run. Called from a
    // job it returns at once (the earlier jobs have run already).
    void waitUntilDone();

    // True on the queue's own thread, that is inside a job.
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    uint64_t submitted_ = 0;
    uint64_t done_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};
