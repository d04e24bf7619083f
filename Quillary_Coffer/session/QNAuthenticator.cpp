/*
 * Assembles the authenticator and keeps the published isAuthenticated in line with the token
 * store. checkAuthenticationStatus() publishes a lost token at once, while a newly found one must
 * first pass handleUserSwitchingCheck() before publishRestoredSession() announces it and starts
 * the refresh. create() fills in the optional dependencies and registers the session-expiry
 * observer, which leads to signOut(). The setters can supply the presenter, stopper and
 * user-switch preparation afterwards.
 */
#include "session/QNAuthenticator.h"

#include <stdexcept>

#include "core/config/QNSharedConfig.h"
#include "core/logging/QNLogger.h"
#include "core/model/QNNotificationNames.h"
#include "core/secrets/QNTokenManager.h"
#include "service_client/QNAPIService.h"
#include "session/LogindWakeMonitor.h"

const std::shared_ptr<QNAuthenticator>& QNAuthenticator::shared() {
    // The hook installed in this initializer calls shared() again, which is valid only once the
    // initializer has returned; it must not be invoked from in here.
    static const auto* instance = new std::shared_ptr<QNAuthenticator>([] {
        QNAuthenticatorDependencies dependencies;
        dependencies.tokenManager = QNTokenManager::shared();
        dependencies.apiService = QNAPIService::shared();
        dependencies.sharedConfig = QNSharedConfig::shared();
        dependencies.wakeMonitor = LogindWakeMonitor::shared();
        auto authenticator = create(std::move(dependencies));
        // The service signs out on its own too (an expired session); this
        // check then brings the published state in line.
        QNAPIService::shared()->setAfterSignOut([] { shared()->checkAuthenticationStatus(); });
        QNLogger::debug("QNAuthenticator Initialized.");
        return authenticator;
    }());
    return *instance;
}

std::shared_ptr<QNAuthenticator> QNAuthenticator::create(QNAuthenticatorDependencies dependencies) {
    if (!dependencies.tokenManager || !dependencies.apiService || !dependencies.sharedConfig)
        throw std::invalid_argument(
            "QNAuthenticator needs a token manager, a service client and a configuration store");
    if (!dependencies.utilities)
        dependencies.utilities = std::make_shared<QNUtilities>();
    if (!dependencies.timers)
        dependencies.timers = qn::TimerScheduler::mainQueue();
    if (!dependencies.clock)
        dependencies.clock = qn::Clock::system();
    if (!dependencies.notificationCenter)
        dependencies.notificationCenter = &qn::NotificationCenter::defaultCenter();
    std::shared_ptr<QNAuthenticator> authenticator(new QNAuthenticator(std::move(dependencies)));
    // Separate from the constructor because weak_from_this() stays empty until a shared_ptr owns
    // the object.
    authenticator->setupSessionObservers();
    return authenticator;
}

QNAuthenticator::QNAuthenticator(QNAuthenticatorDependencies dependencies)
    : deps_(std::move(dependencies)) {}

void QNAuthenticator::setLoginWindowPresenter(std::shared_ptr<QNLoginWindowPresenter> presenter) {
    presenter_ = std::move(presenter);
}

void QNAuthenticator::setSyncStopper(std::shared_ptr<QNSyncStopping> stopper) {
    deps_.syncStopper = std::move(stopper);
}

void QNAuthenticator::setUserSwitchPreparation(std::shared_ptr<QNUserSwitchPreparing> preparation) {
    deps_.userSwitch = std::move(preparation);
}

std::optional<std::string> QNAuthenticator::getAccessToken() {
    return deps_.tokenManager->getAccessToken();
}

void QNAuthenticator::checkAuthenticationStatus() {
    const auto token = deps_.tokenManager->getAccessToken();
    // Nothing to publish when both agree, so repeated calls neither restart the timer nor repeat
    // the user check.
    if (token.has_value() == isAuthenticated.get())
        return;
    if (!token) {
        QNLogger::info("Authentication status changed: not authenticated");
        isAuthenticated.set(false);
        QNLogger::debug("No existing session found. User is not authenticated.");
        stopTokenRefreshTimer();
        return;
    }
    // A change of user being prepared publishes the sign-in when it is done.
    if (preparingUserSwitch_)
        return;
    // Remembered to detect a sign-out during the check: if 4 is captured and a sign-out moves the
    // counter to 5, the result is dropped.
    const uint64_t generation = sessionGeneration_;
    handleUserSwitchingCheck(
        *token, false,
        [weak = weak_from_this(), generation](const std::optional<QNAuthError>& failure) {
            auto self = weak.lock();
            if (!self || generation != self->sessionGeneration_)
                return;
            // isAuthenticated stays false while the token stays stored, so a later call to
            // checkAuthenticationStatus() runs the user check again.
            if (failure) {
                self->errorMessage.set(failure->localizedDescription());
                QNLogger::error("Sign-in held back: " + failure->localizedDescription());
                return;
            }
            self->publishRestoredSession();
        });
}

void QNAuthenticator::publishRestoredSession() {
    // Looked at again because the user check may finish later: a login may have published
    // meanwhile, or the token may be gone.
    if (isAuthenticated.get() || !deps_.tokenManager->getAccessToken())
        return;
    QNLogger::info("Authentication status changed: authenticated");
    isAuthenticated.set(true);
    QNLogger::info("User is already authenticated from previous session.");
    startTokenRefreshTimer();
    // A restored token may be close to its expiry, so it is checked now and not only by the
    // periodic timer.
    checkAndRefreshTokenIfNeeded();
}

void QNAuthenticator::setupSessionObservers() {
    // The callback holds the authenticator weakly, as a strong reference would let its own
    // observer keep it alive. Delivery on the main queue is needed because signOut() works on
    // state confined to it.
    sessionExpiredObserver_ = deps_.notificationCenter->addObserver(
        QNNotificationName::authSessionExpired,
        [weak = weak_from_this()](const qn::Notification&) {
            auto self = weak.lock();
            if (!self)
                return;
            QNLogger::warning("Session expired notification received. Initiating re-login flow.");
            self->signOut(false, {});
        },
        qn::NotificationCenter::Delivery::mainQueue);
}
