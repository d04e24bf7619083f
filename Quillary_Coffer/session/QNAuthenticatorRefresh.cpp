// Keeping the access token fresh: the periodic check and the single refresh
// in flight with its retries.
#include <algorithm>
#include <cctype>

#include "core/logging/QNLogger.h"
#include "core/model/QNNotificationNames.h"
#include "session/OffMainThen.h"
#include "session/QNAuthenticator.h"

namespace {

// A refusal that no retry can change: the refresh token is no longer good.
bool isDefinitiveRejection(const QNError& failure) {
    // Wording and code are both tested, since either may carry the refusal. The text is lowered
    // first, so "Session Expired" matches even when the code is neither 401 nor 403. A match makes
    // attemptFailed end the session instead of retrying, so each phrase added here signs users
    // out.
    std::string text = failure.description();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("session expired") != std::string::npos ||
           text.find("token is expired") != std::string::npos ||
           text.find("token is invalid") != std::string::npos || failure.code() == 401 ||
           failure.code() == 403;
}

// The code -1 cannot match the 401 and 403 tests above, so an error made here is judged by its
// description alone.
QNError asError(const QNAuthError& error) {
    return QNError("QNAuthError", -1, error.localizedDescription());
}

}  // namespace

// A second call replaces the first: the old timer and both observers go before new ones are set.
// The callbacks hold the authenticator weakly, so a pending timer or observer does not keep it
// alive.
void QNAuthenticator::startTokenRefreshTimer() {
    stopTokenRefreshTimer();
    QNLogger::info("Starting token refresh timer.");
    scheduleRefreshCheck();
    const auto weak = weak_from_this();
    if (deps_.wakeMonitor) {
        wakeObserver_ = deps_.wakeMonitor->observeWake([weak] {
            QNLogger::info("System woke from sleep. Checking if token refresh needed.");
            if (auto self = weak.lock())
                self->checkAndRefreshTokenIfNeeded();
        });
    }
    activeObserver_ = deps_.notificationCenter->addObserver(
        applicationDidBecomeActive,
        [weak](const qn::Notification&) {
            QNLogger::info("App became active. Checking if token refresh needed.");
            if (auto self = weak.lock())
                self->checkAndRefreshTokenIfNeeded();
        },
        qn::NotificationCenter::Delivery::mainQueue);
    // The first timed check comes a full interval later, so a token already near its end is looked
    // at now.
    checkAndRefreshTokenIfNeeded();
}

// One check every interval: each firing schedules the next one first.
void QNAuthenticator::scheduleRefreshCheck() {
    // The new id overwrites that of the timer that has just fired, so stopTokenRefreshTimer
    // cancels the one still pending. Cancelling it ends the chain, because its callback would have
    // scheduled the next.
    tokenRefreshTimer_ = deps_.timers->schedule(refreshCheckInterval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        self->scheduleRefreshCheck();
        self->checkAndRefreshTokenIfNeeded();
    });
}

void QNAuthenticator::stopTokenRefreshTimer() {
    if (tokenRefreshTimer_)
        deps_.timers->cancel(*std::exchange(tokenRefreshTimer_, std::nullopt));
    wakeObserver_.reset();
    activeObserver_.reset();
    QNLogger::info("Token refresh timer stopped.");
}

void QNAuthenticator::checkAndRefreshTokenIfNeeded() {
    // signOutWaiters_ holds a value for as long as a sign-out runs, even when its list is empty,
    // so it doubles as the flag for that.
    if (!isAuthenticated.get() || signOutWaiters_)
        return;
    // The secret store answers over D-Bus: read it off the main queue.
    qn::offMainThen([tokenManager = deps_.tokenManager] { return tokenManager->getExpiryDate(); },
                    [weak = weak_from_this()](const std::optional<qn::TimePoint>& expiry) {
                        if (auto self = weak.lock())
                            self->refreshIfExpiring(expiry);
                    });
}

void QNAuthenticator::refreshIfExpiring(const std::optional<qn::TimePoint>& expiry) {
    // Tested again because a sign-out may have begun or ended on the main queue while a worker was
    // reading the expiry date.
    if (!isAuthenticated.get() || signOutWaiters_)
        return;
    if (!expiry) {
        QNLogger::warning("Could not determine token expiry date. Skipping proactive refresh.");
        return;
    }
    // The difference is signed: an expiry that passed 30 seconds ago gives -30, which is below any
    // window of zero or more, so an expired token is refreshed too.
    const double remaining = std::chrono::duration<double>(*expiry - deps_.clock->now()).count();
    if (remaining > refreshWindowSeconds)
        return;
    QNLogger::info("Token is nearing expiration or expired. Proactively refreshing...");
    if (refresh_) {
        QNLogger::debug("Token refresh already in progress. Skipping additional refresh attempt.");
        return;
    }
    refreshAccessToken([](const QNResult<std::string>& outcome) {
        if (outcome.isSuccess()) {
            QNLogger::info("Proactive token refresh successful. New token acquired.");
        } else {
            QNLogger::error("Proactive token refresh failed after all retry attempts. Error: " +
                            outcome.error().description());
        }
    });
}

// During a sign-out the completion runs before this call returns. Otherwise it is kept in the
// flight until finishRefresh gives all waiters the same outcome.
void QNAuthenticator::refreshAccessToken(RefreshCompletion completion) {
    if (refresh_) {
        QNLogger::debug("Token refresh already in progress. Awaiting existing task.");
        refresh_->waiters.push_back(std::move(completion));
        return;
    }
    if (signOutWaiters_) {
        // The tokens are on their way out; a refresh now could store new ones
        // after they were removed.
        completion(QNCancellationError());
        return;
    }
    // The test above and this store happen on the main queue with nothing in
    // between: every later caller finds this flight and joins it.
    refresh_.emplace();
    refresh_->waiters.push_back(std::move(completion));
    isLoading.set(true);
    startAttempt();
}

void QNAuthenticator::startAttempt() {
    // settleRefresh takes a set retryWait to mean that no attempt is on the network, so it must be
    // cleared before the worker starts.
    refresh_->retryWait.reset();
    refresh_->attemptRunning = true;
    qn::offMainThen(
        [service = deps_.apiService, tokenManager = deps_.tokenManager]() -> QNResult<std::string> {
            try {
                service->refreshToken();
            } catch (const QNError& failure) {
                // A QNError keeps its own code, which isDefinitiveRejection needs; another
                // standard exception gets -1 below.
                return failure;
            } catch (const std::exception& failure) {
                return QNError("Auth", -1, failure.what());
            }
            QNLogger::info("Token refresh successful.");
            // The new token is read back from the store. If none is there, the attempt counts as
            // failed and can be retried, although the refresh call itself returned normally.
            if (auto token = tokenManager->getAccessToken())
                return *token;
            return asError(QNAuthError::tokenRetrievalFailed());
        },
        [self = shared_from_this()](const QNResult<std::string>& outcome) {
            self->attemptEnded(outcome);
        });
}

void QNAuthenticator::attemptEnded(const QNResult<std::string>& outcome) {
    if (!refresh_)
        return;
    refresh_->attemptRunning = false;
    if (!outcome.isSuccess()) {
        attemptFailed(outcome.error());
        return;
    }
    tokenRefreshRetryCount_ = 0;
    deps_.notificationCenter->post(QNNotificationName::authStatusChanged);
    finishRefresh(outcome);
}

void QNAuthenticator::attemptFailed(const QNError& failure) {
    QNLogger::error("Token refresh failed (attempt). Error: " + failure.description());
    if (isDefinitiveRejection(failure)) {
        QNLogger::error("Refresh token definitively rejected (code: " +
                        std::to_string(failure.code()) + "). Logging out.");
        tokenRefreshRetryCount_ = 0;
        // The signed-in state drops before finishRefresh runs, so the waiters already find
        // isAuthenticated false when they get the error.
        isAuthenticated.set(false);
        deps_.notificationCenter->post(QNNotificationName::authStatusChanged);
        finishRefresh(failure);
        // A dead refresh token left stored would sign the next start-up in
        // with a session that cannot be renewed: end it completely.
        signOut(false, {});
        return;
    }
    ++tokenRefreshRetryCount_;
    // The first attempt counts too. With a maximum of 3, the failures raise the count to 1, 2 and
    // 3: two schedule a retry and the third ends the flight. isAuthenticated is left alone, so a
    // later check can start a new flight.
    if (tokenRefreshRetryCount_ >= maxRefreshRetries) {
        QNLogger::error("Token refresh failed after " + std::to_string(maxRefreshRetries) +
                        " attempts. Keeping session valid for retry later.");
        finishRefresh(failure);
        return;
    }
    // A sign-out is waiting in onSettled. Another retry would only hold it up, while finishRefresh
    // lets it go on.
    if (refresh_->stopRequested) {
        finishRefresh(failure);
        return;
    }
    QNLogger::warning("Token refresh failed. Retrying... (Attempt " +
                      std::to_string(tokenRefreshRetryCount_) + " of " +
                      std::to_string(maxRefreshRetries) + ")");
    ++refresh_->retriesMade;
    refresh_->retryWait = deps_.timers->schedule(retryDelay, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->refresh_)
            self->startAttempt();
    });
}

void QNAuthenticator::finishRefresh(const QNResult<std::string>& outcome) {
    // The flight is moved out and refresh_ emptied before any callback runs. A waiter that asks
    // for another refresh then starts a new flight instead of adding itself to the list being
    // walked.
    auto flight = std::move(*refresh_);
    refresh_.reset();
    tokenRefreshRetryCount_ = 0;
    isLoading.set(false);
    if (!outcome.isSuccess()) {
        for (int i = 0; i < flight.retriesMade; ++i)
            QNLogger::error("Token refresh retry failed. Error: " + outcome.error().description());
    }
    // Callers get their outcome before a waiting sign-out continues.
    for (auto& waiter : flight.waiters)
        waiter(outcome);
    for (auto& then : flight.onSettled)
        then();
}

void QNAuthenticator::settleRefresh(std::function<void()> then) {
    if (!refresh_) {
        then();
        return;
    }
    // Between retries nothing is on the network, so the flight can end at once. Callers get a
    // cancellation error, and `then` is called directly because it was never put in onSettled.
    if (refresh_->retryWait) {
        deps_.timers->cancel(*refresh_->retryWait);
        finishRefresh(QNCancellationError());
        then();
        return;
    }
    // An attempt is on the network: its outcome comes first, so that no
    // tokens it stores outlive the sign-out.
    refresh_->stopRequested = true;
    refresh_->onSettled.push_back(std::move(then));
}
