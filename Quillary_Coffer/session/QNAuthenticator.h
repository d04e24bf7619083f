#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/QNKeyValueStore.h"
#include "core/secrets/QNTokenManagerProtocol.h"
#include "core/secrets/QNUtilities.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/TimerScheduler.h"
#include "service_client/QNAPIServiceProtocol.h"
#include "session/QNAuthenticatorProtocol.h"
#include "session/QNLoginWindowPresenter.h"
#include "session/QNSyncStopping.h"
#include "session/QNUserSwitchPreparing.h"
#include "session/QNWakeMonitor.h"
#include "session/QNWebSchemeHandler.h"

// What an authenticator works with. The first three are required.
struct QNAuthenticatorDependencies {
    std::shared_ptr<QNTokenManagerProtocol> tokenManager;
    std::shared_ptr<QNAPIServiceProtocol> apiService;
    // Holds the id of the user the sync folder and the file records belong
    // to ("QNLastAuthenticatedUserID").
    std::shared_ptr<QNKeyValueStore> sharedConfig;
    // Absent (until setUserSwitchPreparation()): a change of user cannot be
    // prepared, so it is refused and nothing is published.
    std::shared_ptr<QNUserSwitchPreparing> userSwitch;
    std::shared_ptr<const QNUtilitiesProtocol> utilities;  // absent: QNUtilities
    std::shared_ptr<qn::TimerScheduler> timers;            // absent: the main queue's
    std::shared_ptr<QNWakeMonitor> wakeMonitor;            // absent: no check after sleep
    std::shared_ptr<qn::Clock> clock;                      // absent: the system clock
    qn::NotificationCenter* notificationCenter = nullptr;  // absent: the default centre
    // Absent (until setSyncStopper()): no sync runs that could be stopped.
    std::shared_ptr<QNSyncStopping> syncStopper;
};

// The one owner of the signed-in state. It runs the web login through the
// login window the desktop interface provides, stores the tokens, prepares
// the folder when a different user signs in, keeps the access token fresh
// and signs out.
//
// Signed in is published only once the tokens are stored and the sync folder
// and the file records belong to the signed-in user: after a change of user
// that means after the previous user's files were archived, the records
// removed and the next sync marked for reconciliation. Until then no sync or
// watcher (which start on `isAuthenticated`) can pair the previous user's
// files with the new user's cloud. When the archive leaves anything visible
// behind, the records stay, nothing is published (sync stays paused) and
// `errorMessage` says why; the check runs again at the next start-up or
// sign-in. The same holds at start-up for stored tokens of another user.
//
// Token refresh: every 60 s, after the machine wakes and when the interface
// posts `applicationDidBecomeActive`, an access token with 300 s or less
// left is refreshed. One refresh runs at a time; later callers share it. It
// makes up to three attempts 2 s apart; a definitive refusal (401, 403, or a
// description naming an expired session or an expired or invalid token)
// ends the session with a full sign-out.
//
// Sign-out stops all sync work, revokes the refresh token on the server,
// removes the tokens and the login's web data, and publishes signed out;
// the database, the folder and the settings stay. "QNAuthSessionExpired"
// runs the same sign-out, without marking it as the user's own.
//
// Thread safety: main queue only (the published members may be read from
// any thread). Blocking work (secret store writes, network, archive, sync
// stop) runs on worker threads and comes back to the main queue; the main
// queue never waits for it. Owned by a std::shared_ptr (create()); timers
// and observers hold it weakly, work in flight strongly.
class QNAuthenticator final : public QNAuthenticatorProtocol,
                              public QNWebSchemeHandlerDelegate,
                              public std::enable_shared_from_this<QNAuthenticator> {
  public:
    static constexpr const char* lastUserIdKey = "QNLastAuthenticatedUserID";
    // Posted by the interface when the agent's window becomes active.
    static constexpr const char* applicationDidBecomeActive = "QNApplicationDidBecomeActive";
    static constexpr int maxRefreshRetries = 3;
    static constexpr std::chrono::milliseconds retryDelay{2000};
    static constexpr std::chrono::seconds refreshCheckInterval{60};
    static constexpr double refreshWindowSeconds = 300.0;

    // The process-wide authenticator on the token store, the service client,
    // the shared configuration and logind's wake signal. Created on first
    // use, never destroyed; the agent installs the user-switch preparation
    // and the sync stopper, the interface its login window presenter.
    static const std::shared_ptr<QNAuthenticator>& shared();

    // Raises std::invalid_argument when a required dependency is missing.
    static std::shared_ptr<QNAuthenticator> create(QNAuthenticatorDependencies dependencies);

    void setLoginWindowPresenter(std::shared_ptr<QNLoginWindowPresenter> presenter);
    void setSyncStopper(std::shared_ptr<QNSyncStopping> stopper);
    void setUserSwitchPreparation(std::shared_ptr<QNUserSwitchPreparing> preparation);

    // Set by the user's sign-out; read and reset by the interface.
    bool didUserInitiateLogout = false;
    // Failed attempts of the refresh in flight (0 when none runs).
    int tokenRefreshRetryCount() const { return tokenRefreshRetryCount_; }
    // Whether the periodic refresh check is scheduled.
    bool hasTokenRefreshTimer() const { return tokenRefreshTimer_.has_value(); }

    void checkAuthenticationStatus() override;
    std::optional<std::string> getAccessToken() override;

    // The web login.
    bool isLoginWindowVisible() const;
    void focusLoginWindow();
    void startWebViewLogin(QNLoginCompletion completion) override;
    void handleLoginSuccess(const std::string& accessToken, const std::string& refreshToken,
                            int64_t expiresIn) override;
    void handleLoginFailure(const QNAuthError& error) override;

    // The token refresh.
    void startTokenRefreshTimer();
    void stopTokenRefreshTimer();
    void checkAndRefreshTokenIfNeeded();
    void refreshAccessToken(std::function<void(QNResult<std::string>)> completion) override;

    // Sign-out; a sign-out already running takes the completion over.
    void logout(std::function<void()> completion) override;

  private:
    using RefreshCompletion = std::function<void(QNResult<std::string>)>;
    using Admission = std::function<void(const std::optional<QNAuthError>& failure)>;

    struct RefreshFlight {
        std::vector<RefreshCompletion> waiters;
        std::optional<qn::TimerScheduler::TimerId> retryWait;
        bool attemptRunning = false;
        bool stopRequested = false;  // a sign-out waits for the attempt
        int retriesMade = 0;
        std::vector<std::function<void()>> onSettled;
    };

    explicit QNAuthenticator(QNAuthenticatorDependencies dependencies);
    void setupSessionObservers();

    // Login (QNAuthenticatorLogin.cpp).
    void handleLoginCallback(const std::string& accessToken, const std::string& refreshToken,
                             int64_t expiresIn);
    void storeLoginTokens(const QNToken& token, uint64_t generation);
    void completeLogin(const std::string& accessToken, uint64_t generation);
    void openLoginWindow(const std::shared_ptr<QNLoginWindowPresenter>& presenter);
    void finishLogin(const std::optional<QNAuthError>& failure);
    void dismissLoginWindow();

    // Users (QNAuthenticatorUsers.cpp).
    std::optional<std::string> userIdOf(const std::string& accessToken) const;
    bool isChangeOfUser(const std::string& accessToken) const;
    void handleUserSwitchingCheck(const std::string& accessToken, bool atLogin, Admission then);
    void publishRestoredSession();

    // Refresh (QNAuthenticatorRefresh.cpp).
    void scheduleRefreshCheck();
    void startAttempt();
    void refreshIfExpiring(const std::optional<qn::TimePoint>& expiry);
    void attemptEnded(const QNResult<std::string>& outcome);
    void attemptFailed(const QNError& failure);
    void finishRefresh(const QNResult<std::string>& outcome);
    void settleRefresh(std::function<void()> then);

    // Sign-out (QNAuthenticatorSignOut.cpp).
    void signOut(bool byUser, std::function<void()> completion);
    void signOutOnServer();
    void clearWebData(std::function<void()> then);
    void finishSignOut();

    QNAuthenticatorDependencies deps_;
    std::shared_ptr<QNLoginWindowPresenter> presenter_;
    std::shared_ptr<QNLoginWindowControllerProtocol> loginWindowController_;
    QNLoginCompletion loginCompletion_;

    int tokenRefreshRetryCount_ = 0;
    std::optional<RefreshFlight> refresh_;
    std::optional<qn::TimerScheduler::TimerId> tokenRefreshTimer_;
    qn::Subscription wakeObserver_;
    qn::Subscription activeObserver_;
    qn::Subscription sessionExpiredObserver_;

    // Present while a sign-out runs: the completions waiting for it.
    std::optional<std::vector<std::function<void()>>> signOutWaiters_;
    // Moves on at every sign-out; work begun before one publishes nothing.
    uint64_t sessionGeneration_ = 0;
    bool preparingUserSwitch_ = false;
};
