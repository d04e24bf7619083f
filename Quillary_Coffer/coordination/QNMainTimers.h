#pragma once

#include <chrono>
#include <functional>
#include <memory>

// Timers whose callbacks run on the main queue: the auto-sync timer, the
// second sync after a sign-in and the delayed release of a watcher
// suspension. An interface so that tests can move time by hand.
//
// Thread safety: after() and repeating() may be called from any thread;
// cancel() belongs on the main thread.
class QNMainTimers {
  public:
    using TimerId = unsigned int;

    virtual ~QNMainTimers() = default;

    // Runs `fn` once on the main queue after `delay`.
    virtual TimerId after(std::chrono::nanoseconds delay, std::function<void()> fn) = 0;
    // Runs `fn` on the main queue every `interval`, the first time one full
    // interval from now, until cancelled.
    virtual TimerId repeating(std::chrono::nanoseconds interval, std::function<void()> fn) = 0;
    // Stops a timer; an id that already ended (or 0) is ignored.
    virtual void cancel(TimerId id) = 0;

    // GLib's default main context (qn::MainQueue).
    static std::shared_ptr<QNMainTimers> mainQueue();
};
