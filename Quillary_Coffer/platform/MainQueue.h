#pragma once

#include <chrono>
#include <functional>

namespace qn {

// The agent's main queue: GLib's default main context. Everything that touches
// the interface or published state runs here.
//
// Thread safety: every function may be called from any thread. Posted work runs
// in posting order on the thread that iterates the default context (the main
// thread running a GMainLoop). Nothing here blocks waiting for that thread.
class MainQueue {
  public:
    using TimerId = unsigned int;

    // Runs `fn` once on the main queue, after the work already posted.
    static void post(std::function<void()> fn);

    // Runs `fn` once on the main queue after `delay`. The id cancels it.
    static TimerId postAfter(std::chrono::milliseconds delay, std::function<void()> fn);

    // Runs `fn` every `interval` while it returns true. The id cancels it.
    static TimerId addRepeatingTimer(std::chrono::milliseconds interval, std::function<bool()> fn);

    // Cancels a timer that has not fired yet (or a repeating one). Call on the
    // main thread; cancelling an id that already ended is harmless.
    static void cancelTimer(TimerId id);

    // True on the thread that owns the main queue: the thread that started the
    // process (static initialisation runs there), unless another one has been
    // marked with `markCurrentThreadAsMain()`.
    static bool isMainThread();
    static void markCurrentThreadAsMain();

    // Iterates the default context on the calling (main) thread until `done`
    // returns true or `timeout` passes; returns the last value of `done`. For
    // command-line tools and tests that have no GMainLoop of their own, and
    // nested inside the running loop where the main thread must let a
    // worker's round trips to the main queue finish (the quit).
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
};

}  // namespace qn
