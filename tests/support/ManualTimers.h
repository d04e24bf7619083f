#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "coordination/QNMainTimers.h"

namespace qn::testing {

// Main-queue timers on a clock that moves only when told to: advance() fires
// the timers that come due, in due order, on the calling thread (the test's
// main thread). Timers may be added from any thread.
class ManualTimers final : public QNMainTimers {
  public:
    TimerId after(std::chrono::nanoseconds delay, std::function<void()> fn) override {
        return add(delay, std::nullopt, std::move(fn));
    }
    TimerId repeating(std::chrono::nanoseconds interval, std::function<void()> fn) override {
        return add(interval, interval, std::move(fn));
    }
    void cancel(TimerId id) override {
        std::lock_guard lock(mutex_);
        timers_.erase(id);
    }

    // Moves the clock by `by`, firing every timer that comes due meanwhile
    // (a repeating one as often as it comes due).
    void advance(std::chrono::nanoseconds by) {
        std::unique_lock lock(mutex_);
        const auto target = now_ + by;
        while (true) {
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->second.due <= target &&
                    (due == timers_.end() || it->second.due < due->second.due))
                    due = it;
            }
            if (due == timers_.end())
                break;
            now_ = due->second.due;
            auto fn = due->second.fn;
            if (due->second.interval)
                due->second.due += *due->second.interval;
            else
                timers_.erase(due);
            lock.unlock();
            fn();
            lock.lock();
        }
        now_ = target;
    }

    // Timers not yet ended (one-shot ones not fired, repeating ones not cancelled).
    size_t pending() const {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }
    // The period of the only repeating timer, if there is exactly one.
    std::optional<std::chrono::nanoseconds> repeatingInterval() const {
        std::lock_guard lock(mutex_);
        std::optional<std::chrono::nanoseconds> found;
        int count = 0;
        for (const auto& [id, timer] : timers_) {
            if (timer.interval) {
                found = timer.interval;
                ++count;
            }
        }
        return count == 1 ? found : std::nullopt;
    }

  private:
    struct Timer {
        std::chrono::nanoseconds due;
        std::optional<std::chrono::nanoseconds> interval;
        std::function<void()> fn;
    };
    TimerId add(std::chrono::nanoseconds delay, std::optional<std::chrono::nanoseconds> interval,
                std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        const TimerId id = ++nextId_;
        timers_.emplace(id, Timer{now_ + delay, interval, std::move(fn)});
        return id;
    }

    mutable std::mutex mutex_;
    std::chrono::nanoseconds now_{0};
    TimerId nextId_ = 0;
    std::map<TimerId, Timer> timers_;
};

}  // namespace qn::testing
