// The web login: the window, the tokens it delivers and its outcome.
#include "core/logging/QNLogger.h"
#include "core/model/QNNotificationNames.h"
#include "session/OffMainThen.h"
#include "session/QNAuthenticator.h"

namespace {

constexpr std::chrono::milliseconds kSettleAfterClearing{200};
constexpr std::chrono::milliseconds kShowDelay{100};

}  // namespace

// A controller can exist without a window, or with a hidden one, so all three conditions are
// needed.
bool QNAuthenticator::isLoginWindowVisible() const {
    return loginWindowController_ && loginWindowController_->hasWindow() &&
           loginWindowController_->isWindowVisible();
}

void QNAuthenticator::focusLoginWindow() {
    if (isLoginWindowVisible())
        loginWindowController_->focusWindow();
}

// Clears the web session, then the cookies, waits 200 ms and opens the window, so the login page
// does not start with the previous login's data. The steps hold the authenticator weakly and end
// quietly if it is gone. They hold the presenter strongly, so one installed meanwhile affects only
// the next login.
void QNAuthenticator::startWebViewLogin(QNLoginCompletion completion) {
    if (isLoginWindowVisible()) {
        focusLoginWindow();
        return;
    }
    // A completion still waiting from an earlier start is replaced, not called.
    loginCompletion_ = std::move(completion);
    const auto presenter = presenter_;
    if (!presenter) {
        QNLogger::warning("Web sign-in needs a desktop session; no login window can be shown.");
        // Goes through the common failure path, so the completion stored above is called and
        // errorMessage is set.
        handleLoginFailure(QNAuthError::webViewFailed("web sign-in needs a desktop session"));
        return;
    }
    QNLogger::info("Clearing WebView session before login...");
    presenter->clearWebViewSession([weak = weak_from_this(), presenter] {
        presenter->clearCookies([weak, presenter] {
            auto self = weak.lock();
            if (!self)
                return;
            self->deps_.timers->schedule(kSettleAfterClearing, [weak, presenter] {
                if (auto self = weak.lock())
                    self->openLoginWindow(presenter);
            });
        });
    });
}

void QNAuthenticator::openLoginWindow(const std::shared_ptr<QNLoginWindowPresenter>& presenter) {
    // A hidden window, or one from another start whose clearing overlapped with this one, is
    // closed first so that only one controller is kept.
    if (loginWindowController_) {
        loginWindowController_->close();
        loginWindowController_.reset();
    }
    auto controller = presenter->createLoginWindow(weak_from_this());
    loginWindowController_ = controller;
    QNLogger::debug("Attempting to activate app and show window.");
    // The weak reference keeps the timer from prolonging the life of a window closed or replaced
    // within the 100 ms.
    deps_.timers->schedule(kShowDelay, [weak = std::weak_ptr(controller)] {
        QNLogger::debug("Showing window with forced ordering.");
        if (auto window = weak.lock())
            window->showWindow();
    });
    QNLogger::info("WebView login sequence initiated");
}

void QNAuthenticator::handleLoginSuccess(const std::string& accessToken,
                                         const std::string& refreshToken, int64_t expiresIn) {
    QNLogger::debug("Entering handleLoginSuccess.");
    handleLoginCallback(accessToken, refreshToken, expiresIn);
}

void QNAuthenticator::handleLoginCallback(const std::string& accessToken,
                                          const std::string& refreshToken, int64_t expiresIn) {
    QNLogger::debug("Entering handleLoginCallback(with:). Storing tokens...");
    const QNToken token{accessToken, refreshToken, expiresIn, "Bearer"};
    // Taken before any background work and handed through storing to completeLogin(), so a
    // sign-out at any point in between is noticed.
    const uint64_t generation = sessionGeneration_;
    // Without a published session, or for the same user, the tokens are stored directly.
    if (isAuthenticated.get() && isChangeOfUser(accessToken)) {
        // The previous user's sync would pick up the new tokens the moment
        // they are stored: end that session first.
        QNLogger::info("A different user signs in; ending the previous user's session first.");
        stopTokenRefreshTimer();
        isAuthenticated.set(false);
        deps_.notificationCenter->post(QNNotificationName::authStatusChanged);
        // Stopping may block, so it runs on a worker; the tokens are stored only after it returns.
        // The strong reference keeps the authenticator alive until then.
        qn::offMainThen(
            [stopper = deps_.syncStopper] {
                if (stopper)
                    stopper->stopAllOperations();
            },
            [self = shared_from_this(), token, generation] {
                self->storeLoginTokens(token, generation);
            });
        return;
    }
    storeLoginTokens(token, generation);
}

// Writes the tokens on a worker and continues on the main queue. The work passed to offMainThen()
// must not throw, so exceptions become a text, and nullopt stands for success.
void QNAuthenticator::storeLoginTokens(const QNToken& token, uint64_t generation) {
    qn::offMainThen(
        [tokenManager = deps_.tokenManager, token]() -> std::optional<std::string> {
            try {
                tokenManager->storeTokens(token);
                return std::nullopt;
            } catch (const QNError& failure) {
                return failure.description();
            } catch (const std::exception& failure) {
                return std::string(failure.what());
            }
        },
        [self = shared_from_this(), accessToken = token.accessToken,
         generation](const std::optional<std::string>& failure) {
            if (failure) {
                // Nothing of the new user takes effect: the id, the archive
                // and the published state wait for stored tokens.
                QNLogger::error("Failed to store tokens: " + *failure);
                self->handleLoginFailure(QNAuthError::tokenStorageFailed(*failure));
                return;
            }
            self->completeLogin(accessToken, generation);
        });
}

// Last stage of a login: publishes the session once the user check admits it. A refusal takes the
// same route as any other login failure, leaving the window open with the error.
void QNAuthenticator::completeLogin(const std::string& accessToken, uint64_t generation) {
    handleUserSwitchingCheck(
        accessToken, true,
        [weak = weak_from_this(), generation](const std::optional<QNAuthError>& failure) {
            auto self = weak.lock();
            if (!self)
                return;
            // A login begun at generation 2 that finds 3 here was overtaken by a sign-out, and
            // publishing it would undo that sign-out.
            if (generation != self->sessionGeneration_) {
                QNLogger::info("A sign-out came before the sign-in was complete; not signing in.");
                return;
            }
            if (failure) {
                self->handleLoginFailure(*failure);
                return;
            }
            QNLogger::info("Tokens stored successfully. Updating isAuthenticated to true.");
            // Set before the notification is posted, so its receivers already read the new state.
            self->isAuthenticated.set(true);
            self->errorMessage.set(std::nullopt);
            self->deps_.notificationCenter->post(QNNotificationName::authStatusChanged);
            self->startTokenRefreshTimer();
            QNLogger::debug("Executing main thread block in handleLoginSuccess.");
            self->finishLogin(std::nullopt);
            self->dismissLoginWindow();
        });
}

// Publishes the error and shows it in the window if there is one, then hands it to the waiting
// completion. That uses the completion up: a successful retry in the same window still publishes
// the session but finds no completion to call.
void QNAuthenticator::handleLoginFailure(const QNAuthError& error) {
    const auto description = error.localizedDescription();
    QNLogger::error("Login failed: " + description);
    errorMessage.set(description);
    QNLogger::info("Keeping login window open for retry. Error: " + description);
    if (loginWindowController_)
        loginWindowController_->showError(description);
    finishLogin(error);
}

void QNAuthenticator::finishLogin(const std::optional<QNAuthError>& failure) {
    // The member is emptied before the call, so a completion runs at most once and may itself
    // start a new login without its new completion being wiped.
    if (auto completion = std::exchange(loginCompletion_, nullptr))
        completion(failure);
}

void QNAuthenticator::dismissLoginWindow() {
    // Posted, so the window closes only after the current main-queue work has finished; the
    // controller is checked then because it may have gone by that time.
    qn::MainQueue::post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->loginWindowController_ || !self->loginWindowController_->hasWindow())
            return;
        self->loginWindowController_->close();
        self->loginWindowController_.reset();
    });
}
