/*
 * Adapts the process-wide authenticator, sync manager and day logger to the narrow ports that the
 * settings window works with. The adapters hold no state: they look up the shared object when
 * called and forward to it. State flows back through change subscriptions, which carry no value,
 * so a listener reads the getters again. make() bundles the adapters with the settings, the file
 * records and the service client.
 */
#include "shell_ui/settings/QNSettingsServices.h"

#include "coordination/QNSyncManager.h"
#include "core/config/QNSettingsManager.h"
#include "core/logging/FileLogger.h"
#include "core/store/QNDatabaseManager.h"
#include "service_client/QNAPIService.h"
#include "session/QNAuthenticator.h"
#include "shell_ui/settings/QNSettingsPorts.h"

namespace {

class AuthenticatorSettingsSession final : public QNSettingsSession {
  public:
    bool isAuthenticated() const override {
        return QNAuthenticator::shared()->isAuthenticated.get();
    }
    QNBackendState backendState() const override {
        return QNBackendReachability::shared().state().get();
    }
    qn::Subscription subscribeToChanges(std::function<void()> changed) override {
        // Two sources feed one callback: the sign-in flag and the back end's state. Both closures
        // drop the new value and run their own copy of `changed`.
        auto signedIn =
            std::make_shared<qn::Subscription>(QNAuthenticator::shared()->isAuthenticated.subscribe(
                [changed](const bool&) { changed(); }, false));
        auto backend =
            std::make_shared<qn::Subscription>(QNBackendReachability::shared().state().subscribe(
                [changed](const QNBackendState&) { changed(); }, false));
        // The caller gets one handle for both subscriptions. Its closure shares ownership of them,
        // so they last as long as the handle keeps the closure, and it resets both together.
        return qn::Subscription([signedIn, backend] {
            signedIn->reset();
            backend->reset();
        });
    }
    bool isLoginWindowVisible() const override {
        return QNAuthenticator::shared()->isLoginWindowVisible();
    }
    void focusLoginWindow() override { QNAuthenticator::shared()->focusLoginWindow(); }
    void startWebViewLogin() override {
        // The login's result is ignored here; a successful sign-in reaches the window through the
        // subscription to isAuthenticated.
        QNAuthenticator::shared()->startWebViewLogin([](const std::optional<QNAuthError>&) {});
    }
    void logout() override {
        QNAuthenticator::shared()->logout([] {});
    }
};

class ManagerSettingsSync final : public QNSettingsSync {
  public:
    QNSyncStatus syncStatus() const override { return QNSyncManager::shared()->syncStatus(); }
    bool isPaused() const override { return QNSyncManager::shared()->isPaused(); }
    int64_t deletionsAwaitingAnswer() const override {
        return QNSyncManager::shared()->deletionsAwaitingAnswer();
    }
    qn::Subscription subscribeToChanges(std::function<void()> changed) override {
        auto manager = QNSyncManager::shared();
        auto status = std::make_shared<qn::Subscription>(manager->syncStatusPublisher().subscribe(
            [changed](const QNSyncStatus&) { changed(); }, false));
        auto paused = std::make_shared<qn::Subscription>(
            manager->isPausedPublisher().subscribe([changed](const bool&) { changed(); }, false));
        // The deletions waiting for an answer have two sources, the list a sync found and the
        // question being asked, so both are watched beside the status and the pause.
        auto found = std::make_shared<qn::Subscription>(
            manager->deletionsAwaitingConfirmationPublisher().subscribe(
                [changed](const std::vector<QNFileRecord>&) { changed(); }, false));
        auto asked =
            std::make_shared<qn::Subscription>(manager->deletionQuestionPublisher().subscribe(
                [changed](const int64_t&) { changed(); }, false));
        return qn::Subscription([status, paused, found, asked] {
            status->reset();
            paused->reset();
            found->reset();
            asked->reset();
        });
    }
    void sync() override { QNSyncManager::shared()->sync(); }
    void togglePause() override { QNSyncManager::shared()->togglePause(); }
    void stopAllOperations() override { QNSyncManager::shared()->stopAllOperations(); }
};

class DayLogs final : public QNSettingsLogFiles {
  public:
    std::optional<std::filesystem::path> currentLogFile() const override {
        return FileLogger::shared().getCurrentLogFilePath();
    }
    std::optional<std::filesystem::path> logDirectory() const override {
        return FileLogger::shared().getLogDirectory();
    }
    std::optional<std::vector<std::filesystem::path>> allLogFiles() const override {
        return FileLogger::shared().getAllLogFiles();
    }
    void clearAllLogs() override { FileLogger::shared().clearAllLogs(); }
};

}  // namespace

namespace QNSettingsServices {

// Leaves statistics.isDirectory empty, which makes the gathering ask the file system, and
// statistics.logs null, which counts as zero log files unless it is set from `logs` before the
// gathering starts.
QNSettingsDependencies make() {
    QNSettingsDependencies deps;
    deps.session = std::make_shared<AuthenticatorSettingsSession>();
    deps.sync = std::make_shared<ManagerSettingsSync>();
    deps.settings = QNSettingsManager::shared();
    deps.logs = std::make_shared<DayLogs>();
    // The database manager is looked up when the gathering calls this on its worker, not while the
    // window is being set up; the service client below is resolved at once.
    deps.statistics.allFiles = [] { return QNDatabaseManager::shared()->getAllFiles(); };
    deps.statistics.api = QNAPIService::shared();
    return deps;
}

}  // namespace QNSettingsServices
