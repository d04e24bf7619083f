#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qn {

// One-shot timers, as a service that can be swapped for a hand-driven one in
// tests. The default one runs its timers on the main queue.
//
// Thread safety: schedule and cancel belong on the thread the timers run on
// (the main thread for the default one). A cancelled timer never runs;
// cancelling one that already ran, or an id of 0, is harmless.
class TimerScheduler {
  public:
    using TimerId = uint64_t;

    virtual ~TimerScheduler() = default;

    // Runs `fn` once after `delay`; the id (never 0) cancels it.
    virtual TimerId schedule(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;

    // Timers on the main queue (GLib's default context). Shared, never destroyed.
    static std::shared_ptr<TimerScheduler> mainQueue();
};

}  // namespace qn
