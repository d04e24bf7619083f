#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/QNMainTimers.h"

namespace qn::testing {

// Main-queue timers on a time of their own that moves only by advance(),
// which runs every timer that falls due, in due order, on the calling
// thread. Thread-safe scheduling; advance() and cancel() from one thread.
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

    // Moves time on by `by`, firing what falls due (a repeating timer once
    // per interval passed).
    void advance(std::chrono::nanoseconds by) {
        const auto end = now() + by;
        while (auto due = nextDue(end)) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                auto it = timers_.find(*due);
                now_ = it->second.due;
                fn = it->second.fn;
                if (it->second.interval) {
                    it->second.due += *it->second.interval;
                } else {
                    timers_.erase(it);
                }
            }
            fn();
        }
        std::lock_guard lock(mutex_);
        now_ = end;
    }

    // Timers waiting to fire (repeating ones included).
    size_t pending() const {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }
    // The interval of a pending repeating timer, if there is one.
    std::optional<std::chrono::nanoseconds> repeatingInterval() const {
        std::lock_guard lock(mutex_);
        for (const auto& [id, timer] : timers_)
            if (timer.interval)
                return timer.interval;
        return std::nullopt;
    }

  private:
    struct Timer {
        std::chrono::nanoseconds due;
        std::optional<std::chrono::nanoseconds> interval;
        std::function<void()> fn;
    };

    std::chrono::nanoseconds now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    TimerId add(std::chrono::nanoseconds delay, std::optional<std::chrono::nanoseconds> interval,
                std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        const TimerId id = nextId_++;
        timers_.emplace(id, Timer{now_ + delay, interval, std::move(fn)});
        return id;
    }
    // The id of the earliest timer due by `end` (the lowest id among equals).
    std::optional<TimerId> nextDue(std::chrono::nanoseconds end) const {
        std::lock_guard lock(mutex_);
        std::optional<TimerId> best;
        for (const auto& [id, timer] : timers_) {
            if (timer.due <= end && (!best || timer.due < timers_.at(*best).due))
                best = id;
        }
        return best;
    }

    mutable std::mutex mutex_;
    std::chrono::nanoseconds now_{0};
    TimerId nextId_ = 1;
    std::map<TimerId, Timer> timers_;
};

}  // namespace qn::testing
