#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>

#include "platform/QNError.h"

// Waits between attempts. Implementations must be callable from any thread.
class Sleeper {
  public:
    virtual ~Sleeper() = default;
    // Waits `duration` or until `stop` is requested; false when cancelled.
    virtual bool sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop) = 0;
};

// Whole numbers drawn uniformly from 0 to 2^53 inclusive (the jitter of the
// back-off). Implementations must be callable from any thread.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual uint64_t drawUpTo2Pow53() = 0;
};

// The real wait: the calling thread sleeps, a stop request wakes it.
class SystemSleeper final : public Sleeper {
  public:
    bool sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop) override;
};

// A seeded 64-bit Mersenne twister behind a mutex.
class SystemRandomSource final : public RandomSource {
  public:
    SystemRandomSource();
    uint64_t drawUpTo2Pow53() override;

  private:
    std::mutex mutex_;
    std::mt19937_64 engine_;
};

// Which failures are worth another run, and how long to wait before it.
namespace retry_policy {

inline constexpr int64_t kMaxRequestRetries = 5;

// 401, 403, 429 and 500 to 599.
bool isRetryable(int64_t code);
// Whether a refresh of the access token comes between the wait and the run.
inline bool needsTokenRefresh(int64_t code) {
    return code == 401 || code == 403;
}

// The wait in seconds after a failed run numbered `attempt`: a 429's
// "RetryAfter" as given (below 0 counts as 0), else
// 0.5 s x 2^(attempt-1) x (0.5 + r / 2^53).
double waitSeconds(int64_t attempt, const QNError& failure, RandomSource& random);

// Seconds as whole nanoseconds, bounded to what a duration can hold.
std::chrono::nanoseconds toNanoseconds(double seconds);

}  // namespace retry_policy
