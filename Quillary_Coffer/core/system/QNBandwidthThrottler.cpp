/*
 * Paces transfers with a shared token bucket: requestTokens draws through take, which refills by
 * elapsed time and then deducts, and sleeps outside the lock until more can be granted. Callers
 * share tokens_ and lastRefill_, so parallel transfers split one rate.
 */
#include "core/system/QNBandwidthThrottler.h"

#include <algorithm>

#include "platform/Tasks.h"

QNBandwidthThrottler& QNBandwidthThrottler::shared() {
    static auto* instance = new QNBandwidthThrottler();
    return *instance;
}

QNBandwidthThrottler::QNBandwidthThrottler(std::shared_ptr<qn::Clock> clock, Sleeper sleeper)
    : clock_(std::move(clock)),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper(qn::sleepFor)),
      lastRefill_(clock_->now()) {}

void QNBandwidthThrottler::setBytesPerSecond(int64_t rate) {
    rate_.store(rate);
    std::lock_guard lock(mutex_);
    tokens_ = static_cast<double>(rate);
}

double QNBandwidthThrottler::take(double wanted, int64_t rate) {
    std::lock_guard lock(mutex_);
    const auto now = clock_->now();
    const double elapsed = std::chrono::duration<double>(now - lastRefill_).count();
    const auto limit = static_cast<double>(rate);
    // A clock that stands still or steps back adds nothing and takes no tokens away.
    if (elapsed > 0) {
        tokens_ = std::min(limit, tokens_ + elapsed * limit);
        lastRefill_ = now;
    }
    if (tokens_ <= 0)
        return 0;
    const double taken = std::min(wanted, tokens_);
    tokens_ -= taken;
    return taken;
}

void QNBandwidthThrottler::requestTokens(int64_t bytes, const std::stop_token& stop) {
    const int64_t rate = rate_.load();
    if (rate <= 0 || bytes <= 0)
        return;
    auto remaining = static_cast<double>(bytes);
    while (remaining > 0) {
        remaining -= take(remaining, rate);
        if (remaining <= 0)
            return;
        // At a rate of 1000 with a full bucket and no other caller, 2500 bytes take 1000, wait 1
        // s, take 1000, wait 0.5 s and take 500. The floor of 0.01 keeps a tiny remainder from
        // spinning.
        const double wait = std::max(
            std::min(static_cast<double>(rate), remaining) / static_cast<double>(rate), 0.01);
        const auto pause = std::chrono::nanoseconds(static_cast<int64_t>(wait * 1e9));
        if (!sleeper_(pause, stop))
            return;
    }
}
