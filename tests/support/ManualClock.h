/*
 * Holds a time that tests set or advance by hand, behind a mutex so that other threads can read it
 * meanwhile.
 */
#pragma once

#include <mutex>

#include "platform/Clock.h"

namespace qn::testing {

// A clock that moves only when told to.
class ManualClock final : public qn::Clock {
  public:
    explicit ManualClock(qn::TimePoint start = qn::fromSecondsSince1970(1'700'000'000.0))
        : now_(start) {}

    qn::TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(qn::TimePoint t) {
        std::lock_guard lock(mutex_);
        now_ = t;
    }
    template <class D>
    void advance(D by) {
        std::lock_guard lock(mutex_);
        // Fractions finer than the clock's tick are cut off; a negative step moves it back.
        now_ += std::chrono::duration_cast<qn::TimePoint::duration>(by);
    }

  private:
    mutable std::mutex mutex_;
    qn::TimePoint now_;
};

}  // namespace qn::testing
