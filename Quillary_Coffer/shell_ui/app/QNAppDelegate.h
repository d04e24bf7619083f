#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/TimerScheduler.h"
#include "shell_ui/app/QNShellPorts.h"

class QNAgentRequests;
class QNConnectionStatusController;
class QNKeyValueStore;
class QNMenuBarController;
class QNSettingsManager;

struct QNAppDelegateDependencies {
    std::shared_ptr<QNShellDialogs> dialogs{};
    std::shared_ptr<QNSettingsManager> settings{};
    // The installation identifier (QNSettingsManager::currentInstallID).
    std::function<std::optional<std::string>()> currentInstallID{};
    // A launch from the development environment skips the agreement.
    bool isRunningFromDevelopment = false;
    // Creating the session starts its check of the stored tokens.
    std::function<std::shared_ptr<QNShellSession>()> makeSession{};
    // The shared configuration, where "SharedSyncFolderPath" is written.
    std::shared_ptr<QNKeyValueStore> sharedStore{};
    // Starts the file-manager extension check without waiting for it.
    std::function<void()> startExtensionTask{};
    std::function<std::shared_ptr<QNMenuBarController>()> makeMenuBar{};
    std::shared_ptr<QNFolderIconApplier> iconApplier{};
    std::function<std::shared_ptr<QNConnectionStatusController>()> makeConnectionStatus{};
    std::shared_ptr<QNShellSync> sync{};
    std::shared_ptr<QNShellBackground> background{};
    // Served from the end of start-up on.
    std::shared_ptr<QNAgentRequests> requests{};
    qn::NotificationCenter* center = nullptr;                  // absent: the default centre
    std::shared_ptr<qn::TimerScheduler> timers{};              // absent: the main queue's
    std::function<void(std::function<void()>)> startWorker{};  // absent: qn::startTask
    // Asks the application to end its loop.
    std::function<void()> terminate{};
};

// The agent's root: the start-up sequence, the reaction to signing in and
// out, the sync folder and its icon, and the shutdown.
//
// Start-up, once the agent owns its bus name: theme, agreement (declining
// ends the agent), session, the sync folder's path for the file-manager
// extension, the extension check, tray menu, sync folder and icon, network
// notice, the signed-in subscription, the requests of other processes, and
// the sign-in prompt when no token is stored.
//
// Signed in: the sync resumes and the watcher starts. Signed out: 0.25 s
// later, unless signed in again meanwhile, the watcher and every sync task
// stop, and after start-up a sign-out that did not pass through logout()
// shows the sign-in prompt.
//
// Quit: the watcher stops; a stop that a sign-out started and that has not
// ended yet is let finish first (it needs the main queue, which is turned
// meanwhile, for at most stopAllowanceAtQuit), so that "QNSyncApp
// terminated." is the last line; a sign-out reaction still due is dropped.
//
// Thread safety: main queue only. Owned by a std::shared_ptr (create());
// timers and subscriptions hold it weakly.
class QNAppDelegate : public std::enable_shared_from_this<QNAppDelegate> {
  public:
    static constexpr std::chrono::milliseconds signOutDelay{250};
    // How long a quit waits for such a stop; one that takes longer (a sync
    // task slow to see its cancellation) does not hold the quit up.
    static constexpr std::chrono::milliseconds stopAllowanceAtQuit{3000};

    static std::shared_ptr<QNAppDelegate> create(QNAppDelegateDependencies dependencies);

    // Another agent owns the bus name: tell the user and end.
    void anotherInstanceIsRunning();
    // Everything after the single-instance check.
    void applicationDidFinishLaunching();
    // Stops the watcher, lets a stop under way end and writes the last log line.
    void applicationWillTerminate();
    // The sync folder was created anew: create it if missing again and set its icon.
    void handleCofferFolderRecreated();

    bool hasFinishedLaunching() const { return hasFinishedLaunching_; }
    const std::shared_ptr<QNShellSession>& session() const { return session_; }
    const std::shared_ptr<QNMenuBarController>& menuBarController() const { return menuBar_; }

  private:
    explicit QNAppDelegate(QNAppDelegateDependencies dependencies);
    bool passAgreementGate();
    void publishSharedSyncFolderPath();
    void handleAuthStatusChange(bool isLoggedIn);
    void delayedSignOutReaction();
    void startStoppingSync();
    void showSignInDiscovery();
    void setupSyncFolderAndIcon();
    void applySyncFolderIcon(const std::filesystem::path& folder);
    void setupAppNotifications();

    QNAppDelegateDependencies deps_;
    std::shared_ptr<QNShellSession> session_;
    std::shared_ptr<QNMenuBarController> menuBar_;
    std::shared_ptr<QNConnectionStatusController> connectionStatus_;
    qn::Subscription authSubscription_;
    qn::Subscription folderRecreated_;
    bool hasFinishedLaunching_ = false;
    bool isTerminating_ = false;
    // The sign-out stops still running; shared with their workers, which may
    // outlive the delegate.
    std::shared_ptr<std::atomic<int>> runningStops_ = std::make_shared<std::atomic<int>>(0);
    std::optional<bool> lastAuthValue_;
};
