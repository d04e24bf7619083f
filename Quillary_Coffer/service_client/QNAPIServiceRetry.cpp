/*
 * Runs a request again after failures that the retry policy accepts, waiting between runs and
 * renewing the token where the error code calls for it. The loop ends by a normal return, by a
 * failure passed on, or by a cancelled wait.
 */
#include <cstdio>

#include "core/logging/QNLogger.h"
#include "service_client/QNAPIService.h"

namespace {

std::string oneDecimal(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

void QNAPIService::retryLoop(int64_t attempt, const std::function<void()>& operation,
                             const std::stop_token& stop) {
    while (true) {
        try {
            operation();
            return;
        } catch (const QNError& failure) {
            const int64_t code = failure.code();
            // Starting from attempt 1, the operation runs at most kMaxRequestRetries + 1 times,
            // since the count is tested before it is raised. Exceptions other than QNError are not
            // caught and end the loop at once.
            if (!retry_policy::isRetryable(code) || attempt > retry_policy::kMaxRequestRetries)
                throw;
            const double wait = retry_policy::waitSeconds(attempt, failure, *deps_.random);
            QNLogger::warning([&] {
                return "Request failed with " + std::to_string(code) + ". Retrying attempt " +
                       std::to_string(attempt) + "/" +
                       std::to_string(retry_policy::kMaxRequestRetries) + " in " +
                       oneDecimal(wait) + "s.";
            });
            if (!deps_.sleeper->sleepFor(retry_policy::toNanoseconds(wait), stop))
                throw QNCancellationError();
            // The refresh follows the wait, so a stop during the wait also skips the token
            // exchange.
            if (retry_policy::needsTokenRefresh(code)) {
                try {
                    refreshToken();
                } catch (const QNError& refreshFailure) {
                    QNLogger::error("Token refresh failed during retry: " +
                                    refreshFailure.description());
                    // Rethrows the refresh failure, not the request failure that led to it.
                    throw;
                }
            }
        }
        ++attempt;
    }
}
