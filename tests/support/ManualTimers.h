#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/TimerScheduler.h"

namespace qn::testing {

// Timers that fire only when the test moves time on with advance(), on the
// calling thread, in due order (equal due times in scheduling order). A timer
// scheduled by a firing timer fires within the same advance() when it falls due.
class ManualTimers final : public qn::TimerScheduler {
  public:
    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> fn) override {
        const TimerId id = nextId_++;
        timers_.emplace(id, Timer{now_ + delay, std::move(fn)});
        return id;
    }
    void cancel(TimerId id) override { timers_.erase(id); }

    void advance(std::chrono::milliseconds by) {
        const auto end = now_ + by;
        while (auto id = nextDue(end)) {
            auto timer = std::move(timers_.at(*id));
            timers_.erase(*id);
            now_ = timer.due;
            timer.fn();
        }
        now_ = end;
    }

    size_t pending() const { return timers_.size(); }
    std::chrono::milliseconds now() const { return now_; }

  private:
    struct Timer {
        std::chrono::milliseconds due;
        std::function<void()> fn;
    };
    std::optional<TimerId> nextDue(std::chrono::milliseconds end) const {
        std::optional<TimerId> best;
        for (const auto& [id, timer] : timers_) {
            if (timer.due <= end && (!best || timer.due < timers_.at(*best).due))
                best = id;
        }
        return best;
    }

    TimerId nextId_ = 1;
    std::chrono::milliseconds now_{0};
    std::map<TimerId, Timer> timers_;
};

}  // namespace qn::testing
