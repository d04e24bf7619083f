/*
 * Puts timers on the main queue, with one stateless instance shared by the callers of mainQueue().
 */
#include "coordination/QNMainTimers.h"

#include "platform/MainQueue.h"

namespace {

// Rounding up keeps a timer from being set too short: 1.2 ms becomes 2 ms, and 1 ns becomes 1 ms
// instead of 0.
std::chrono::milliseconds roundedUp(std::chrono::nanoseconds duration) {
    return std::chrono::ceil<std::chrono::milliseconds>(duration);
}

class MainQueueTimers final : public QNMainTimers {
  public:
    TimerId after(std::chrono::nanoseconds delay, std::function<void()> fn) override {
        return qn::MainQueue::postAfter(roundedUp(delay), std::move(fn));
    }
    TimerId repeating(std::chrono::nanoseconds interval, std::function<void()> fn) override {
        return qn::MainQueue::addRepeatingTimer(roundedUp(interval), [fn = std::move(fn)] {
            fn();
            return true;
        });
    }
    void cancel(TimerId id) override { qn::MainQueue::cancelTimer(id); }
};

}  // namespace

std::shared_ptr<QNMainTimers> QNMainTimers::mainQueue() {
    static const auto timers = std::make_shared<MainQueueTimers>();
    return timers;
}
