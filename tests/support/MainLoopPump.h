#pragma once

#include <chrono>
#include <functional>

namespace qn::testing {

// Runs `work` on a worker thread while the calling (main) thread turns the
// main queue, so that work waiting for the main queue can finish. Returns
// false when `work` did not end within `timeout` (the worker is then left
// running, detached).
bool runOffMainQueue(std::function<void()> work,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Turns the main queue until `done` holds or `timeout` passes.
bool pumpMainQueueUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace qn::testing
