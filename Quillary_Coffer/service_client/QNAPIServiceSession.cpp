#include <algorithm>
#include <cmath>
#include <limits>

#include "core/logging/QNLogger.h"
#include "core/model/QNNotificationNames.h"
#include "core/model/ServiceResponses.h"
#include "service_client/QNAPIService.h"

namespace {

constexpr auto kProactiveRefreshWindow = std::chrono::seconds(300);

// Whole seconds from `now` until `exp`, cut toward zero and held within
// what a signed 64-bit count can say.
int64_t secondsUntil(double exp, qn::TimePoint now) {
    const double remaining = std::trunc(exp - qn::secondsSince1970(now));
    constexpr double limit = 9.2e18;
    return static_cast<int64_t>(std::clamp(remaining, -limit, limit));
}

}  // namespace

void QNAPIService::refreshToken() {
    std::shared_future<void> flight;
    std::optional<std::promise<void>> owned;
    {
        std::lock_guard lock(refreshMutex_);
        if (refreshTask_) {
            flight = *refreshTask_;
        } else {
            owned.emplace();
            flight = owned->get_future().share();
            refreshTask_ = flight;
        }
    }
    if (!owned) {
        QNLogger::info("Token refresh already in progress. Awaiting result...");
        flight.get();
        return;
    }
    // The caller that started the flight runs the exchange on its own thread;
    // the others wait for its outcome, which is published after the clear so
    // that a later call starts a new exchange.
    std::exception_ptr failure;
    try {
        performRefreshToken();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(refreshMutex_);
        refreshTask_.reset();
    }
    if (failure) {
        owned->set_exception(failure);
    } else {
        owned->set_value();
    }
    flight.get();
}

void QNAPIService::performRefreshToken() {
    const auto refreshToken = deps_.tokenManager->getRefreshToken();
    if (!refreshToken) {
        deps_.notificationCenter->post(QNNotificationName::authSessionExpired);
        throw QNError("QNAPIService", 401, "No refresh token available.");
    }
    const std::string url = baseURL() + "/api/auth/refresh-token";
    HTTPHeaders headers = commonHeaders();
    if (const auto apiKey = deps_.configManager->apiKey(); apiKey && !apiKey->empty())
        headers.set("X-API-Key", *apiKey);
    QNLogger::debug([&] { return "🔵 REFRESH TOKEN REQUEST [POST] " + url; });
    try {
        const QNNetworkRequest request(url, HTTPMethod::POST, {{"refresh_token", *refreshToken}},
                                       std::move(headers), true, requestContext());
        const auto response = request.performDecoding<TokenAPIResponse>();
        QNLogger::debug("🟢 REFRESH TOKEN RESPONSE Received");
        if (!isTrusted(response.accessToken))
            throw QNError("SecurityError", 401, "Refreshed token failed validation.");
        storeRefreshedTokens(response);
    } catch (const QNError& failure) {
        const auto verdict = refreshFailures_.classify(failure);
        if (verdict.sessionExpired)
            deps_.notificationCenter->post(QNNotificationName::authSessionExpired);
        if (verdict.replacement)
            throw *verdict.replacement;
        throw;
    }
    refreshFailures_.recordSuccess();
    deps_.notificationCenter->post(QNNotificationName::authStatusChanged);
}

bool QNAPIService::isTrusted(const std::string& accessToken) {
    // The validator answers on this thread or on one of its own, never on
    // the main queue, so waiting here cannot stall it.
    auto answer = std::make_shared<std::promise<bool>>();
    auto trusted = answer->get_future();
    deps_.tokenValidator->validate(accessToken, [answer](bool ok) { answer->set_value(ok); });
    return trusted.get();
}

void QNAPIService::storeRefreshedTokens(const TokenAPIResponse& response) {
    const auto exp = deps_.utilities->claim(response.accessToken, "exp");
    if (!exp || !exp->is_number())
        throw QNError("DecodingError", -1, "Could not extract expiration from token.");
    const int64_t expiresIn = secondsUntil(exp->get<double>(), deps_.clock->now());
    deps_.tokenManager->storeTokens(
        QNToken{response.accessToken, response.refreshToken, expiresIn, "Bearer"});
}

void QNAPIService::ensureSessionValid() {
    if (!deps_.tokenManager->getAccessToken())
        throw QNError("Auth", 401, "No session found");
    const auto expiry = deps_.tokenManager->getExpiryDate();
    if (!expiry)
        throw QNError("Auth", 401, "No session found");
    if (*expiry - deps_.clock->now() < kProactiveRefreshWindow) {
        QNLogger::info("Token is expired or expiring soon. Attempting proactive refresh.");
        refreshToken();
    }
}

void QNAPIService::logout() {
    // Without a refresh token there is nothing to revoke on the server, but
    // the local sign-out still happens: an access token left behind would
    // keep the agent signed in after it reported a sign-out.
    if (const auto refreshToken = deps_.tokenManager->getRefreshToken()) {
        try {
            performRequestWithoutBody(baseURL() + "/api/auth/logout", HTTPMethod::POST,
                                      {{"refresh_token", *refreshToken}});
        } catch (const QNError& failure) {
            QNLogger::warning("Server logout failed: " + failure.description());
        }
    }
    try {
        deps_.tokenManager->clearTokens();
    } catch (const std::exception&) {
        // The tokens stay readable until the next sign-out; nothing to report.
    }
    // The next user's uploads are checked against their own figures.
    storageFigures_.forget();
    std::function<void()> afterSignOut;
    {
        std::lock_guard lock(afterSignOutMutex_);
        afterSignOut = afterSignOut_;
    }
    if (afterSignOut)
        qn::MainQueue::post(std::move(afterSignOut));
}
