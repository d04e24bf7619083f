#include "shell_ui/app/QNAgentServices.h"

#include "coordination/QNSyncManager.h"
#include "core/logging/QNLogger.h"
#include "core/secrets/QNTokenManager.h"
#include "session/QNAuthenticator.h"

namespace {

class AuthenticatorSession final : public QNShellSession {
  public:
    AuthenticatorSession() : authenticator_(QNAuthenticator::shared()) {
        authenticator_->checkAuthenticationStatus();
    }

    qn::Published<bool>& isAuthenticated() override { return authenticator_->isAuthenticated; }
    bool didUserInitiateLogout() const override { return didUserInitiateLogout_; }
    void setDidUserInitiateLogout(bool value) override { didUserInitiateLogout_ = value; }
    bool isLoginWindowVisible() const override { return false; }
    void focusLoginWindow() override {}
    void startWebViewLogin() override {
        QNLogger::warning("The web sign-in is not available in this build.");
    }
    void logout() override {
        didUserInitiateLogout_ = true;
        authenticator_->logout();
    }
    bool hasStoredAccessToken() override {
        return QNTokenManager::shared()->getAccessToken().has_value();
    }

  private:
    std::shared_ptr<QNAuthenticator> authenticator_;
    bool didUserInitiateLogout_ = false;
};

// The sync manager is created on first use: its creation opens the database
// and replays interrupted transfers, which must wait for the agreement.
class ManagerSync final : public QNShellSync {
  public:
    void sync() override { QNSyncManager::shared()->makeSyncTrigger()(); }
    void resume() override { QNSyncManager::shared(); }
    void stopAllOperations() override { QNSyncManager::shared()->stopAllOperations(); }
    QNSyncStatus syncStatus() const override { return QNSyncStatus::idle(); }
    int64_t pendingFilesCount() const override { return 0; }
    qn::Subscription subscribeToChanges(std::function<void()>) override { return {}; }
};

class NoWatcher final : public QNShellBackground {
  public:
    void start(bool) override { QNLogger::info("The folder watcher is not part of this build."); }
    void stop() override {}
};

}  // namespace

namespace QNAgentServices {

std::shared_ptr<QNShellSession> makeSession() {
    return std::make_shared<AuthenticatorSession>();
}

std::shared_ptr<QNShellSync> makeSync() {
    return std::make_shared<ManagerSync>();
}

std::shared_ptr<QNShellBackground> makeBackground() {
    return std::make_shared<NoWatcher>();
}

}  // namespace QNAgentServices
