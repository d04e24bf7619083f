#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qn::devserver {

// The request threads of one server, one connection each. `ready` threads
// start with it, and another starts whenever a connection arrives while none
// is free, so a new connection never waits behind connections that hold a
// thread without sending a request (until the keep-alive time ends them);
// the library's fixed pool of threads made such clients stall the server.
// Threads are kept once started. shutdown() runs the connections still queued
// and joins every thread.
//
// Thread safety: enqueue() may be called from any thread; shutdown() once.
class RequestThreads final : public httplib::TaskQueue {
  public:
    explicit RequestThreads(size_t ready);
    ~RequestThreads() override;
    RequestThreads(const RequestThreads&) = delete;
    RequestThreads& operator=(const RequestThreads&) = delete;

    void enqueue(std::function<void()> job) override;
    void shutdown() override;

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace qn::devserver
