#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/config/QNSettingsEnums.h"
#include "platform/Published.h"
#include "service_client/QNBackendReachability.h"

// What the settings window needs of the services below the interface, each
// as a narrow interface so that the window's logic is tested with fakes and
// the agent binds the real services in one place (QNSettingsServices).

// The signed-in state and the sign-in operations. Main queue only.
class QNSettingsSession {
  public:
    virtual ~QNSettingsSession() = default;
    virtual bool isAuthenticated() const = 0;
    // Whether the back end answered the last request made to it.
    virtual QNBackendState backendState() const = 0;
    // `changed` runs on the main queue after the signed-in state or the
    // back end's state changed.
    [[nodiscard]] virtual qn::Subscription subscribeToChanges(std::function<void()> changed) = 0;
    virtual bool isLoginWindowVisible() const = 0;
    // Brings the open login window to the front.
    virtual void focusLoginWindow() = 0;
    // Opens the web login; returns at once.
    virtual void startWebViewLogin() = 0;
    // Signs out; returns at once (the sign-out goes on by itself).
    virtual void logout() = 0;
};

// The sync manager's published state and controls.
class QNSettingsSync {
  public:
    virtual ~QNSettingsSync() = default;
    // Main queue.
    virtual QNSyncStatus syncStatus() const = 0;
    virtual bool isPaused() const = 0;
    // Local deletions waiting for the user's answer (an open question, or
    // what the last sync found unconfirmed).
    virtual int64_t deletionsAwaitingAnswer() const = 0;
    // `changed` runs on the main queue after the status, the pause or the
    // deletions waiting for an answer changed.
    [[nodiscard]] virtual qn::Subscription subscribeToChanges(std::function<void()> changed) = 0;
    // Starts a full sync cycle and returns at once; any thread.
    virtual void sync() = 0;
    // Main queue: pauses, or leaves the pause and starts a sync.
    virtual void togglePause() = 0;
    // Blocks until every sync task ended: call on a worker.
    virtual void stopAllOperations() = 0;
};

// The day logs as the window shows and clears them. Any thread.
class QNSettingsLogFiles {
  public:
    virtual ~QNSettingsLogFiles() = default;
    // Today's log file (it need not exist); absent without a log folder.
    virtual std::optional<std::filesystem::path> currentLogFile() const = 0;
    virtual std::optional<std::filesystem::path> logDirectory() const = 0;
    // Absent when the folder is missing or cannot be listed.
    virtual std::optional<std::vector<std::filesystem::path>> allLogFiles() const = 0;
    // Throws QNError when a file cannot be removed.
    virtual void clearAllLogs() = 0;
};

// The window's confirmations. Each is modal: it returns once the user
// answered, while the main queue keeps being served. Closing one through the
// window manager answers the cautious way (false). Main queue only.
class QNSettingsPrompts {
  public:
    virtual ~QNSettingsPrompts() = default;
    // True when the user chose to sign out.
    virtual bool confirmSignOut() = 0;
    // True when the user ticked the box and chose to enable two-way sync.
    virtual bool confirmBidirectionalSync() = 0;
    // True when the user ticked the box and chose to delete cloud copies.
    virtual bool confirmDeleteCloudCopy() = 0;
    // True when the user chose to clear the `count` log files.
    virtual bool confirmClearLogs(int64_t count) = 0;
    // True when the user chose to put every setting back to its default.
    virtual bool confirmReset() = 0;
};
