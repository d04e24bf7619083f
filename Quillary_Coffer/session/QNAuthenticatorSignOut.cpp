// Sign-out: by the user, after an expired session and after a definitive
// refusal of the refresh token.
#include "core/logging/QNLogger.h"
#include "core/model/QNNotificationNames.h"
#include "session/OffMainThen.h"
#include "session/QNAuthenticator.h"

void QNAuthenticator::logout(std::function<void()> completion) {
    signOut(true, std::move(completion));
}

void QNAuthenticator::signOut(bool byUser, std::function<void()> completion) {
    if (signOutWaiters_) {
        if (completion)
            signOutWaiters_->push_back(std::move(completion));
        return;
    }
    signOutWaiters_.emplace();
    if (completion)
        signOutWaiters_->push_back(std::move(completion));
    QNLogger::info("Initiating logout process...");
    // An expired session is not the user's choice: the interface then offers
    // the sign-in again.
    if (byUser)
        didUserInitiateLogout = true;
    ++sessionGeneration_;
    // Sync work stops before anything else changes; the tokens go only after
    // that, and after a refresh on the network has ended.
    qn::offMainThen(
        [stopper = deps_.syncStopper] {
            if (stopper)
                stopper->stopAllOperations();
        },
        [self = shared_from_this()] {
            QNLogger::info("Logout: Database retained for next login.");
            self->settleRefresh([self] { self->signOutOnServer(); });
        });
}

void QNAuthenticator::signOutOnServer() {
    qn::offMainThen(
        [service = deps_.apiService, tokenManager = deps_.tokenManager] {
            try {
                service->logout();
            } catch (const std::exception& failure) {
                QNLogger::error(
                    std::string("Server-side logout failed, but proceeding with local logout. "
                                "Error: ") +
                    failure.what());
            }
            try {
                tokenManager->clearTokens();
            } catch (const std::exception& failure) {
                QNLogger::error(std::string("Error: ") + failure.what());
            }
        },
        [self = shared_from_this()] { self->clearWebData([self] { self->finishSignOut(); }); });
}

void QNAuthenticator::clearWebData(std::function<void()> then) {
    const auto presenter = presenter_;
    if (!presenter) {
        then();
        return;
    }
    presenter->clearWebViewSession([presenter, then = std::move(then)]() mutable {
        presenter->clearCookies(std::move(then));
    });
}

void QNAuthenticator::finishSignOut() {
    stopTokenRefreshTimer();
    isAuthenticated.set(false);
    deps_.notificationCenter->post(QNNotificationName::authStatusChanged);
    QNLogger::info("User has been logged out locally. Auth state updated.");
    auto waiters = std::move(*signOutWaiters_);
    signOutWaiters_.reset();
    for (auto& waiter : waiters)
        waiter();
}
