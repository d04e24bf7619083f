#pragma once

#include <memory>

#include "core/secrets/QNTokenManagerProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "service_client/QNAPIServiceProtocol.h"

// The signed-in state of the agent, kept in line with the token store.
//
// On creation it observes "QNAuthSessionExpired" (delivered on the main
// queue) and signs out when the service client reports the session over.
// The proactive token refresh is not here yet: startTokenRefreshTimer(),
// stopTokenRefreshTimer() and checkAndRefreshTokenIfNeeded() are the points
// where it joins.
//
// Thread safety: checkAuthenticationStatus() and the observer run on the main
// queue; `isAuthenticated` may be read from any thread. Owned by a
// std::shared_ptr (create()); posted work holds it weakly.
class QNAuthenticator : public std::enable_shared_from_this<QNAuthenticator> {
  public:
    // The process-wide authenticator, on the token store and the service
    // client of the process; it also becomes the service's after-sign-out
    // check. Created on first use, never destroyed.
    static const std::shared_ptr<QNAuthenticator>& shared();

    static std::shared_ptr<QNAuthenticator> create(
        std::shared_ptr<QNTokenManagerProtocol> tokenManager,
        std::shared_ptr<QNAPIServiceProtocol> apiService,
        qn::NotificationCenter& center = qn::NotificationCenter::defaultCenter());

    // Whether a user is signed in; changes on the main queue.
    qn::Published<bool> isAuthenticated{false};

    // Main queue only. Publishes whether an access token is stored, when that
    // differs from `isAuthenticated`, and starts or stops the refresh timer.
    void checkAuthenticationStatus();

    void startTokenRefreshTimer();
    void stopTokenRefreshTimer();
    void checkAndRefreshTokenIfNeeded();

    // Signs out through the service client, on a worker thread; returns at once.
    void logout();

  private:
    QNAuthenticator(std::shared_ptr<QNTokenManagerProtocol> tokenManager,
                    std::shared_ptr<QNAPIServiceProtocol> apiService);
    void setupSessionObservers(qn::NotificationCenter& center);

    std::shared_ptr<QNTokenManagerProtocol> tokenManager_;
    std::shared_ptr<QNAPIServiceProtocol> apiService_;
    qn::Subscription sessionExpiredObserver_;
};
