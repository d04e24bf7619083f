#include "session/QNAuthenticator.h"

#include "core/logging/QNLogger.h"
#include "core/model/QNNotificationNames.h"
#include "core/secrets/QNTokenManager.h"
#include "platform/Tasks.h"
#include "service_client/QNAPIService.h"

const std::shared_ptr<QNAuthenticator>& QNAuthenticator::shared() {
    static const auto* instance = new std::shared_ptr<QNAuthenticator>([] {
        auto authenticator = create(QNTokenManager::shared(), QNAPIService::shared());
        // The service signs out on its own too (an expired session, the
        // menu's sign-out); this check then brings the published state in line.
        QNAPIService::shared()->setAfterSignOut([] { shared()->checkAuthenticationStatus(); });
        return authenticator;
    }());
    return *instance;
}

std::shared_ptr<QNAuthenticator> QNAuthenticator::create(
    std::shared_ptr<QNTokenManagerProtocol> tokenManager,
    std::shared_ptr<QNAPIServiceProtocol> apiService, qn::NotificationCenter& center) {
    std::shared_ptr<QNAuthenticator> authenticator(
        new QNAuthenticator(std::move(tokenManager), std::move(apiService)));
    authenticator->setupSessionObservers(center);
    return authenticator;
}

QNAuthenticator::QNAuthenticator(std::shared_ptr<QNTokenManagerProtocol> tokenManager,
                                 std::shared_ptr<QNAPIServiceProtocol> apiService)
    : tokenManager_(std::move(tokenManager)), apiService_(std::move(apiService)) {}

void QNAuthenticator::setupSessionObservers(qn::NotificationCenter& center) {
    sessionExpiredObserver_ = center.addObserver(
        QNNotificationName::authSessionExpired,
        [weak = weak_from_this()](const qn::Notification&) {
            QNLogger::warning("Session expired notification received. Initiating re-login flow.");
            qn::MainQueue::post([weak] {
                if (auto self = weak.lock())
                    self->logout();
            });
        },
        qn::NotificationCenter::Delivery::mainQueue);
}

void QNAuthenticator::checkAuthenticationStatus() {
    const bool hasToken = tokenManager_->getAccessToken().has_value();
    if (hasToken == isAuthenticated.get())
        return;
    QNLogger::info(std::string("Authentication status changed: ") +
                   (hasToken ? "authenticated" : "not authenticated"));
    isAuthenticated.set(hasToken);
    if (hasToken) {
        QNLogger::info("User is already authenticated from previous session.");
        startTokenRefreshTimer();
        checkAndRefreshTokenIfNeeded();
    } else {
        QNLogger::debug("No existing session found. User is not authenticated.");
        stopTokenRefreshTimer();
    }
}

void QNAuthenticator::startTokenRefreshTimer() {}

void QNAuthenticator::stopTokenRefreshTimer() {}

void QNAuthenticator::checkAndRefreshTokenIfNeeded() {}

void QNAuthenticator::logout() {
    // The service's sign-out blocks on the network, so it never runs here on
    // the main queue; it ends by asking for checkAuthenticationStatus().
    qn::startTask([service = apiService_](std::stop_token) { service->logout(); });
}
