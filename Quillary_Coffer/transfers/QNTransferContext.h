#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/config/QNSettingsManagerProtocol.h"
#include "core/model/QNSyncPlan.h"
#include "core/model/SyncBookkeeping.h"
#include "core/store/QNDatabaseManagerProtocol.h"
#include "core/store/QNSyncJournalManager.h"
#include "service_client/QNAPIServiceProtocol.h"

// Moves an item to the desktop trash. Returns false when the item's volume
// has no trash (the caller may then remove it for good); raises QNError for
// any other failure. Any thread.
using QNTrashFunction = std::function<bool(const std::filesystem::path& item)>;

// What the transfer tasks use of the sync manager and of the process. The
// sync manager fills one in from its view; tests fill one with fakes.
//
// Required: api, db, settings, the trackers and recent sets, and the watcher
// and published-state callbacks. The others have defaults (see each line).
// Every callback may be called from any worker thread, several at once.
struct QNTransferContext {
    using Sleeper = std::function<bool(std::chrono::nanoseconds, const std::stop_token&)>;

    std::shared_ptr<QNAPIServiceProtocol> api;
    std::shared_ptr<QNDatabaseManagerProtocol> db;
    std::shared_ptr<QNSyncJournalManager> journal;  // none: no journal entries
    std::shared_ptr<QNSettingsManagerProtocol> settings;

    std::shared_ptr<DownloadTracker> downloadTracker;
    std::shared_ptr<UploadTracker> uploadTracker;
    std::shared_ptr<RecentDownloads> recentDownloads;  // keyed by cloud id
    std::shared_ptr<RecentUploads> recentUploads;      // keyed by cloud id
    std::shared_ptr<RecentlyTrashed> recentlyTrashed;  // keyed by cloud id

    // A watcher suspension around the agent's own writes in the sync folder.
    std::function<void()> suspendWatcher;
    std::function<void()> unsuspendWatcher;
    // The published name of the item last handled.
    std::function<void(const std::string&)> setLastSyncedFile;
    // Queues one conflict for the resolution at the end of the plan.
    std::function<void(QNConflictEvent)> addPendingConflict;

    // Pauses between attempts; true when the full time passed. Default qn::sleepFor.
    Sleeper sleeper;
    std::shared_ptr<qn::Clock> clock;  // default: the system clock
    QNTrashFunction trash;             // default: the desktop trash (GIO)
    // Called when an upload was refused because the storage quota is used
    // up. Default: the process's storage alert.
    std::function<void()> quotaExceeded;

    // Fills in the defaults of the optional members.
    void applyDefaults();
    // The configured sync folder, standardised (no "." or "..", no trailing "/").
    std::filesystem::path syncFolder() const;
};
