#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

namespace qn {

using TimePoint = std::chrono::system_clock::time_point;

// The source of "now". Services take one so that tests can move time by hand.
// Implementations must be safe to call from any thread.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    // The wall clock, shared by the whole process.
    static std::shared_ptr<Clock> system();
};

class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

inline std::shared_ptr<Clock> Clock::system() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

// Seconds (with fraction) since 1970-01-01 UTC.
inline double secondsSince1970(TimePoint t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}
inline TimePoint fromSecondsSince1970(double seconds) {
    // Whole seconds and the fraction apart, so that 0.25 stays exactly 250 ms
    // (a double holds about 16 digits, fewer than seconds-since-1970 in ns).
    const double whole = std::floor(seconds);
    const auto nanos = std::llround((seconds - whole) * 1e9);
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds(static_cast<int64_t>(whole)) + std::chrono::nanoseconds(nanos)));
}

}  // namespace qn
