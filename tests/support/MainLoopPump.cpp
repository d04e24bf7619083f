/*
 * Runs work on a second thread while the calling thread keeps the main queue turning.
 */
#include "support/MainLoopPump.h"

#include <atomic>
#include <memory>
#include <thread>

#include "platform/MainQueue.h"

namespace qn::testing {

bool runOffMainQueue(std::function<void()> work, std::chrono::milliseconds timeout) {
    // Shared ownership, because a detached worker still sets the flag after this function has
    // returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([work = std::move(work), done] {
        work();
        *done = true;
    });
    const bool finished = pumpMainQueueUntil([&] { return done->load(); }, timeout);
    if (finished)
        worker.join();
    else
        worker.detach();
    return finished;
}

bool pumpMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return qn::MainQueue::runUntil(done, timeout);
}

}  // namespace qn::testing
