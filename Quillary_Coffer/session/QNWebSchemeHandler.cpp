#include "session/QNWebSchemeHandler.h"

#include <algorithm>
#include <cmath>

#include "core/logging/QNLogger.h"
#include "core/model/JsonDecoding.h"
#include "core/model/ServiceResponses.h"
#include "platform/MainQueue.h"

namespace {

// What the validator's answer needs to finish a sign-in on the main queue.
struct LoginValidation {
    std::weak_ptr<QNWebSchemeHandlerDelegate> delegate;
    std::shared_ptr<const QNUtilitiesProtocol> utilities;
    std::shared_ptr<qn::Clock> clock;
    std::string accessToken;
    std::string refreshToken;
    std::function<void()> completion;

    void finish(bool valid) {
        const auto target = delegate.lock();
        if (!valid) {
            QNLogger::error("Token failed validation");
            if (target)
                target->handleLoginFailure(QNAuthError::tokenRetrievalFailed());
        } else {
            QNLogger::info("Token validated successfully");
            const auto exp = utilities->claim(accessToken, "exp");
            if (exp && exp->is_number()) {
                const double left =
                    std::trunc(exp->get<double>() - qn::secondsSince1970(clock->now()));
                const int64_t expiresIn =
                    left < 1 ? 0 : static_cast<int64_t>(std::min(left, 9.2e18));
                if (target)
                    target->handleLoginSuccess(accessToken, refreshToken, expiresIn);
            } else if (target) {
                target->handleLoginFailure(QNAuthError::invalidResponse());
            }
        }
        if (completion)
            completion();
    }
};

}  // namespace

QNWebSchemeHandler::QNWebSchemeHandler(std::shared_ptr<AccessTokenValidating> validator,
                                       std::shared_ptr<const QNUtilitiesProtocol> utilities,
                                       std::shared_ptr<qn::Clock> clock)
    : validator_(std::move(validator)),
      utilities_(std::move(utilities)),
      clock_(std::move(clock)) {}

void QNWebSchemeHandler::handleLoginCallback(const std::string& data,
                                             std::function<void()> completion) {
    nlohmann::json body;
    try {
        body = qn::json::parse(data);
    } catch (const JsonDecodingError& error) {
        QNLogger::error("JSON Parse Error: " + error.description());
        reportFailure(QNAuthError::invalidResponse(), std::move(completion));
        return;
    }
    TokenAPIResponse tokens;
    try {
        tokens = TokenAPIResponse::fromJson(body);
    } catch (const JsonDecodingError&) {
        QNLogger::error("Token parse failed");
        reportFailure(QNAuthError::invalidResponse(), std::move(completion));
        return;
    }
    // The validator may answer on any thread; the rest runs on the main
    // queue with copies of what it needs, so it does not depend on the
    // handler still existing.
    LoginValidation pending{delegate,
                            utilities_,
                            clock_,
                            std::move(tokens.accessToken),
                            std::move(tokens.refreshToken),
                            std::move(completion)};
    const std::string accessToken = pending.accessToken;
    validator_->validate(accessToken, [pending = std::move(pending)](bool valid) mutable {
        qn::MainQueue::post(
            [pending = std::move(pending), valid]() mutable { pending.finish(valid); });
    });
}

void QNWebSchemeHandler::reportFailure(const QNAuthError& error, std::function<void()> completion) {
    qn::MainQueue::post([delegate = delegate, error] {
        if (auto target = delegate.lock())
            target->handleLoginFailure(error);
    });
    if (completion)
        completion();
}
