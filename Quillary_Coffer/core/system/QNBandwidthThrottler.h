#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "platform/Clock.h"

// The process-wide transfer throttle: a token bucket in bytes that uploads
// and downloads both draw from. The rate is also the bucket's capacity; a
// rate of 0 or less means unlimited.
//
// Thread safety: every member may be called from any thread. One mutex
// guards the bucket, and it is never held while a caller waits.
class QNBandwidthThrottler {
  public:
    // Waits for `duration` or until `stop` is requested; returns false when stopped.
    using Sleeper = std::function<bool(std::chrono::nanoseconds, const std::stop_token&)>;

    // Created on first use, never destroyed.
    static QNBandwidthThrottler& shared();

    explicit QNBandwidthThrottler(std::shared_ptr<qn::Clock> clock = qn::Clock::system(),
                                  Sleeper sleeper = nullptr);

    int64_t bytesPerSecond() const { return rate_.load(); }
    // Stores the rate and fills the bucket to one second's worth of it.
    void setBytesPerSecond(int64_t rate);

    // Returns once `bytes` bytes have been granted: at once when unlimited or
    // for a count of 0 or less; otherwise in instalments of what the bucket
    // holds, pausing between 10 ms and 1 s for the rest. The rate read at the
    // start paces the whole request. Returns early, with the rest not
    // granted, when `stop` is requested.
    void requestTokens(int64_t bytes, const std::stop_token& stop = {});

  private:
    // Takes up to `wanted` bytes from the bucket after refilling it at
    // `rate`; returns what it took.
    double take(double wanted, int64_t rate);

    std::shared_ptr<qn::Clock> clock_;
    Sleeper sleeper_;
    std::atomic<int64_t> rate_{0};

    std::mutex mutex_;
    double tokens_ = 0;
    qn::TimePoint lastRefill_;
};
