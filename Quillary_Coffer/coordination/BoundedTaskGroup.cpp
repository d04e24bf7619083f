/*
 * Bounds how many child tasks run by keeping a count: spawn() blocks until the count is below the
 * limit, raises it and starts a task that lowers it after its body. The mutex guards the count,
 * the cancelled flag and the handles. A stop of the parent sets the flag and cancels the handles,
 * so later spawns start nothing.
 */
#include "coordination/BoundedTaskGroup.h"

#include <algorithm>

BoundedTaskGroup::BoundedTaskGroup(const std::stop_token& parent) {
    onParentStop_.emplace(parent, [this] { cancelAll(); });
}

BoundedTaskGroup::~BoundedTaskGroup() {
    waitAll();
    onParentStop_.reset();
}

bool BoundedTaskGroup::spawn(size_t limit, std::function<void(std::stop_token)> body) {
    // A limit of 0 counts as 1: no count is below 0, so the wait would never end.
    waitUntilRunningBelow(std::max<size_t>(1, limit));
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return false;
    ++running_;
    children_.push_back(qn::startTask([this, body = std::move(body)](std::stop_token stop) {
        body(stop);
        std::lock_guard childLock(mutex_);
        --running_;
        changed_.notify_all();
    }));
    return true;
}

void BoundedTaskGroup::waitAll() {
    waitUntilRunningBelow(1);
    std::vector<qn::TaskHandle> children;
    {
        std::lock_guard lock(mutex_);
        children.swap(children_);
    }
    // The counter reached 0 inside each body; wait for the threads' very end.
    for (const auto& child : children)
        child.wait();
}

void BoundedTaskGroup::waitUntilRunningBelow(size_t limit) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ < limit; });
}

void BoundedTaskGroup::cancelAll() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (const auto& child : children_)
        child.cancel();
}
