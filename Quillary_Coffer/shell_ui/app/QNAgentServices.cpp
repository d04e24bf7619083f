/*
 * Adapts the shell's session, sync and background interfaces to the shared authenticator, the sync
 * manager and the folder watcher's helper. The session adapter connects the authenticator as soon
 * as it is made, while the other two put off touching the sync manager until a member needs it, so
 * they can be built early in the agent's start. The secrets preparation stands apart: it runs on a
 * thread of its own and hands nothing back, leaving later users to meet any failure themselves.
 */
#include "shell_ui/app/QNAgentServices.h"

#include "coordination/QNSyncManager.h"
#include "core/config/ConfigManager.h"
#include "core/config/QNSettingsManager.h"
#include "core/logging/QNLogger.h"
#include "core/secrets/QNTokenManager.h"
#include "core/secrets/RememberingSecretBackend.h"
#include "local_changes/QNBackgroundHelper.h"
#include "local_changes/QNUserSwitchPreparation.h"
#include "platform/NotificationCenter.h"
#include "session/QNAuthenticator.h"
#include "shell_ui/app/QNLoginModule.h"
#include "shell_ui/dialogs/DeletionAlertDialogs.h"

namespace {

// Sign-out and a change of user stop the sync through this; the sync manager
// and the archive sit above the authenticator, so the agent connects them.
class SyncManagerStopper final : public QNSyncStopping {
  public:
    // The manager is looked up at the call, so handing a stopper to the authenticator does not
    // create it.
    void stopAllOperations() override { QNSyncManager::shared()->stopAllOperations(); }
};

class AuthenticatorSession final : public QNShellSession {
  public:
    // The presenter, the stopper and the user-switch preparation are set before the status check,
    // so whatever the check sets off finds them in place. Moving the check up would let it run
    // against an unconnected authenticator.
    AuthenticatorSession() : authenticator_(QNAuthenticator::shared()) {
        authenticator_->setLoginWindowPresenter(makeLoginWindowPresenter());
        authenticator_->setSyncStopper(std::make_shared<SyncManagerStopper>());
        authenticator_->setUserSwitchPreparation(QNUserSwitchPreparation::makeShared());
        authenticator_->checkAuthenticationStatus();
    }

    qn::Published<bool>& isAuthenticated() override { return authenticator_->isAuthenticated; }
    qn::Published<QNBackendState>& backendState() override {
        return QNBackendReachability::shared().state();
    }
    bool didUserInitiateLogout() const override { return authenticator_->didUserInitiateLogout; }
    void setDidUserInitiateLogout(bool value) override {
        authenticator_->didUserInitiateLogout = value;
    }
    bool isLoginWindowVisible() const override { return authenticator_->isLoginWindowVisible(); }
    void focusLoginWindow() override { authenticator_->focusLoginWindow(); }
    void startWebViewLogin() override {
        // The error is dropped because this interface has no way to return it; the shell observes
        // isAuthenticated() instead.
        authenticator_->startWebViewLogin([](const std::optional<QNAuthError>&) {});
    }
    void logout() override {
        authenticator_->logout([] {});
    }
    // Reports only whether a token is there; the token itself is not handed to the shell.
    bool hasStoredAccessToken() override { return authenticator_->getAccessToken().has_value(); }
    // The authenticator observes this name while its refresh timer runs.
    void applicationDidBecomeActive() override {
        qn::NotificationCenter::defaultCenter().post(QNAuthenticator::applicationDidBecomeActive);
    }

  private:
    // Keeps the authenticator alive as long as the session, which the reference returned by
    // isAuthenticated() relies on.
    std::shared_ptr<QNAuthenticator> authenticator_;
};

// The sync manager is created on first use: its creation opens the database
// and replays interrupted transfers, which must wait for the agreement.
class ManagerSync final : public QNShellSync {
  public:
    void sync() override { QNSyncManager::shared()->sync(); }
    void resume() override { QNSyncManager::shared()->resume(); }
    void stopAllOperations() override { QNSyncManager::shared()->stopAllOperations(); }
    // Even a plain read such as this one creates the manager if nothing has done so yet, so status
    // and counts must not be asked for before the agreement either.
    QNSyncStatus syncStatus() const override { return QNSyncManager::shared()->syncStatus(); }
    int64_t pendingFilesCount() const override {
        return QNSyncManager::shared()->pendingFilesCount();
    }
    int64_t deletionsAwaitingAnswer() const override {
        return QNSyncManager::shared()->deletionsAwaitingAnswer();
    }
    // Merges four publishers into one signal without a value: the callback is told that something
    // changed and reads the new state through the getters. A change that touches several
    // publishers can call it more than once, so it must tolerate repeats.
    qn::Subscription subscribeToChanges(std::function<void()> changed) override {
        auto manager = QNSyncManager::shared();
        auto status = std::make_shared<qn::Subscription>(manager->syncStatusPublisher().subscribe(
            [changed](const QNSyncStatus&) { changed(); }, false));
        auto pending =
            std::make_shared<qn::Subscription>(manager->pendingFilesCountPublisher().subscribe(
                [changed](const int64_t&) { changed(); }, false));
        auto deletions = std::make_shared<qn::Subscription>(
            manager->deletionsAwaitingConfirmationPublisher().subscribe(
                [changed](const std::vector<QNFileRecord>&) { changed(); }, false));
        auto question =
            std::make_shared<qn::Subscription>(manager->deletionQuestionPublisher().subscribe(
                [changed](const int64_t&) { changed(); }, false));
        // The closure shares ownership of the four subscriptions, which keeps them alive past this
        // method; ending the returned subscription resets them together.
        return qn::Subscription([status, pending, deletions, question] {
            status->reset();
            pending->reset();
            deletions->reset();
            question->reset();
        });
    }
};

// The folder watcher's owner, made when the user first signs in.
class HelperBackground final : public QNShellBackground {
  public:
    void start(bool isAuthenticated) override { helper()->start(isAuthenticated); }
    // Does not go through helper(), so a stop before the first start creates neither the helper
    // nor the sync manager.
    void stop() override {
        if (helper_)
            helper_->stop();
    }

  private:
    // Builds the helper at the first start and returns the same one afterwards, so a stop followed
    // by a start reuses it. The watcher's dependencies and the helper get the same manager.
    // Nothing locks helper_, so start() and stop() must not overlap.
    const std::shared_ptr<QNBackgroundHelper>& helper() {
        if (!helper_) {
            auto manager = QNSyncManager::shared();
            QNFileWatcherDependencies watcher;
            watcher.syncManager = manager;
            watcher.deletionPresenter = makeDeletionConfirmationPresenter();
            helper_ = QNBackgroundHelper::create(
                QNSettingsManager::shared(), manager,
                std::make_shared<DefaultFileWatcherFactory>(std::move(watcher)));
        }
        return helper_;
    }

    std::shared_ptr<QNBackgroundHelper> helper_;
};

}  // namespace

namespace QNAgentServices {

// More than a plain getter: each call connects the shared authenticator again and repeats its
// status check.
std::shared_ptr<QNShellSession> makeSession() {
    return std::make_shared<AuthenticatorSession>();
}

// Makes the adapter alone; the database stays closed until one of its members is called.
std::shared_ptr<QNShellSync> makeSync() {
    return std::make_shared<ManagerSync>();
}

void prepareSecrets() {
    // Nothing may escape the thread. A failure here is met again, and
    // reported, by whoever needs the configuration or the tokens next (a
    // configuration whose making failed is made again on its next use).
    try {
        // An exception leaving a thread's function ends the process through std::terminate, so
        // even an unknown one is swallowed.
        ConfigManager::shared();
    } catch (...) {
    }
    auto& secrets = *RememberingSecretBackend::desktop();
    for (const char* account : {QNTokenManager::accessTokenKey, QNTokenManager::refreshTokenKey,
                                QNTokenManager::tokenTypeKey, QNTokenManager::tokenExpiryKey,
                                QNTokenManager::userIDKey}) {
        // Each account has its own try, so one failed read does not keep the remaining accounts
        // from being read. The values are discarded here.
        try {
            secrets.read(QNTokenManager::service, account);
        } catch (...) {
        }
    }
}

std::shared_ptr<QNShellBackground> makeBackground() {
    return std::make_shared<HelperBackground>();
}

}  // namespace QNAgentServices
