#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/Tasks.h"

// Child tasks of one parent task, each on a thread of its own, with a bound
// on how many run at once. A stop of the parent reaches every running child
// through its std::stop_token.
//
// Thread safety: spawn() and waitAll() belong to the parent's thread; the
// destructor waits for every child.
class BoundedTaskGroup {
  public:
    explicit BoundedTaskGroup(const std::stop_token& parent);
    ~BoundedTaskGroup();
    BoundedTaskGroup(const BoundedTaskGroup&) = delete;
    BoundedTaskGroup& operator=(const BoundedTaskGroup&) = delete;

    // Waits until fewer than `limit` children run, then starts `body` and
    // gives true; gives false (starting nothing) when the parent was stopped
    // meanwhile.
    bool spawn(size_t limit, std::function<void(std::stop_token)> body);
    // Waits until every child has ended.
    void waitAll();

  private:
    void waitUntilRunningBelow(size_t limit);
    void cancelAll();

    std::mutex mutex_;
    std::condition_variable changed_;
    size_t running_ = 0;
    bool cancelled_ = false;
    std::vector<qn::TaskHandle> children_;
    std::optional<std::stop_callback<std::function<void()>>> onParentStop_;
};
