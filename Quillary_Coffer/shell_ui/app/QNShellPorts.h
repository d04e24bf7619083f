#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/config/QNSettingsEnums.h"
#include "platform/Published.h"
#include "service_client/QNBackendReachability.h"

// What the interface needs of the services below it, each as a narrow
// interface so that the interface's logic is tested with fakes and the agent
// binds the real services in one place (QNAgentServices).

// The signed-in state and the sign-in operations. Main queue only.
class QNShellSession {
  public:
    virtual ~QNShellSession() = default;
    // Published on the main queue.
    virtual qn::Published<bool>& isAuthenticated() = 0;
    // Whether the back end answered the last request made to it; published
    // on the main queue.
    virtual qn::Published<QNBackendState>& backendState() = 0;
    // Set by every sign-out that passes through logout(); cleared by the shell.
    virtual bool didUserInitiateLogout() const = 0;
    virtual void setDidUserInitiateLogout(bool value) = 0;
    virtual bool isLoginWindowVisible() const = 0;
    // Brings the open login window to the front.
    virtual void focusLoginWindow() = 0;
    // Opens the web login; returns at once.
    virtual void startWebViewLogin() = 0;
    // Signs out; returns at once.
    virtual void logout() = 0;
    // Whether an access token is stored (reads the secret store).
    virtual bool hasStoredAccessToken() = 0;
    // The user brought the agent forward: its menu opened, its settings
    // window was shown, or another process asked it to show itself. Call
    // once per such event (not per redraw). Signed in, the access token is
    // checked and refreshed when it is due; returns at once.
    virtual void applicationDidBecomeActive() = 0;
};

// The sync manager's controls and published state.
class QNShellSync {
  public:
    virtual ~QNShellSync() = default;
    // Starts a full sync cycle and returns at once; any thread.
    virtual void sync() = 0;
    // Main queue: leaves the pause.
    virtual void resume() = 0;
    // Blocks until every sync task ended: call on a worker.
    virtual void stopAllOperations() = 0;
    // Main queue.
    virtual QNSyncStatus syncStatus() const = 0;
    virtual int64_t pendingFilesCount() const = 0;
    // Local deletions the last sync found waiting for the user's answer.
    virtual int64_t deletionsAwaitingAnswer() const = 0;
    // `changed` runs on the main queue after any published value changed.
    [[nodiscard]] virtual qn::Subscription subscribeToChanges(std::function<void()> changed) = 0;
};

// The owner of the folder watcher. Main queue only.
class QNShellBackground {
  public:
    virtual ~QNShellBackground() = default;
    // Signed in: starts the watcher on the sync folder and a full sync.
    virtual void start(bool isAuthenticated) = 0;
    // Stops the watcher.
    virtual void stop() = 0;
};

// The modal dialogs of start-up and of the menu. Each returns after the user
// answered; the main queue keeps being served meanwhile. Main queue only.
class QNShellDialogs {
  public:
    virtual ~QNShellDialogs() = default;
    virtual void showAlreadyRunning() = 0;
    // True when the user accepted the agreement.
    virtual bool showEula() = 0;
    // Calls `onSignIn` after the prompt closed when the user chose to sign in.
    virtual void showSignInDiscovery(std::function<void()> onSignIn) = 0;
    // True when the user confirmed signing out.
    virtual bool confirmSignOut() = 0;
};

// What became of the sync folder's icon: the desktop took it; the desktop
// keeps no custom folder icons (no metadata service: nothing is wrong); or
// setting it failed for `reason`.
struct QNFolderIconOutcome {
    enum class Kind { applied, unsupported, failed };
    Kind kind = Kind::applied;
    std::string reason;
};

// Sets the sync folder's icon. Main queue only; `done` runs on the main
// queue with the outcome.
class QNFolderIconApplier {
  public:
    virtual ~QNFolderIconApplier() = default;
    virtual void apply(const std::filesystem::path& folder,
                       std::function<void(QNFolderIconOutcome)> done) = 0;
};
