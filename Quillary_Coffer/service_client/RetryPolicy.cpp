/*
 * Supplies the parts of a retry loop: isRetryable() picks the failures, waitSeconds() computes the
 * pause, and toNanoseconds() turns it into the duration a Sleeper takes.
 */
#include "service_client/RetryPolicy.h"

#include <cmath>
#include <limits>

#include "platform/Tasks.h"

bool SystemSleeper::sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop) {
    return qn::sleepFor(duration, stop);
}

SystemRandomSource::SystemRandomSource() : engine_(std::random_device{}()) {}

uint64_t SystemRandomSource::drawUpTo2Pow53() {
    std::uniform_int_distribution<uint64_t> draw(0, uint64_t{1} << 53);
    // Drawing changes the engine's state, so concurrent callers must take turns.
    std::lock_guard lock(mutex_);
    return draw(engine_);
}

namespace retry_policy {

bool isRetryable(int64_t code) {
    return code == 401 || code == 403 || code == 429 || (code >= 500 && code <= 599);
}

double waitSeconds(int64_t attempt, const QNError& failure, RandomSource& random) {
    // Only a 429 uses the hint; a 503 that carries one still gets the formula.
    if (failure.code() == 429 && failure.details().retryAfter) {
        const double given = *failure.details().retryAfter;
        // A server's hint is used as it stands; a value that is not a number
        // falls back to the formula below.
        if (!std::isnan(given))
            return given < 0 ? 0.0 : given;
    }
    constexpr double twoPow53 = 9007199254740992.0;
    const double factor = 0.5 + static_cast<double>(random.drawUpTo2Pow53()) / twoPow53;
    // Attempts count from 1. The factor lies between 0.5 and 1.5, so attempt 1 waits 0.25 to 0.75
    // s and attempt 3 (0.5 x 4 = 2) waits 1 to 3 s.
    return 0.5 * std::ldexp(1.0, static_cast<int>(attempt - 1)) * factor;
}

std::chrono::nanoseconds toNanoseconds(double seconds) {
    constexpr double maxSeconds =
        static_cast<double>(std::numeric_limits<int64_t>::max() / 1'000'000'000);
    // Written as a negation so that NaN, too, gives zero.
    if (!(seconds > 0))
        return std::chrono::nanoseconds::zero();
    // The bound is 9223372036 whole seconds, which still fits in 64-bit nanoseconds. Infinity is
    // caught here before llround.
    if (seconds >= maxSeconds)
        return std::chrono::seconds(static_cast<int64_t>(maxSeconds));
    return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

}  // namespace retry_policy
