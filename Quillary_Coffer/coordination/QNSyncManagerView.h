#pragma once

#include <memory>
#include <string>
#include <vector>

#include "coordination/QNSyncOperations.h"
#include "core/config/QNSettingsManagerProtocol.h"
#include "core/model/QNSyncConstants.h"
#include "core/model/QNSyncPlan.h"
#include "core/model/SyncBookkeeping.h"
#include "core/store/QNDatabaseManagerProtocol.h"
#include "core/store/QNSyncJournalManager.h"
#include "service_client/QNAPIServiceProtocol.h"

// What the per-item operations of a plan (transfers, structure operations,
// conflict resolution) may use of the sync manager. The manager builds them
// with a reference to this view at its creation and owns them; the view
// outlives them.
//
// Thread safety: every member may be called from any thread unless it says
// otherwise. Published state changes on the main queue; the setters here
// wait for that change when called from a worker, so that a later read sees
// it. Never call a waiting setter while holding a lock the main queue needs.
class QNSyncManagerView {
  public:
    virtual ~QNSyncManagerView() = default;

    // Collaborators.
    virtual std::shared_ptr<QNAPIServiceProtocol> apiService() const = 0;
    virtual std::shared_ptr<QNDatabaseManagerProtocol> dbManager() const = 0;
    // None when the database has no journal (then no journal entries are written).
    virtual std::shared_ptr<QNSyncJournalManager> journalManager() const = 0;
    virtual std::shared_ptr<QNSettingsManagerProtocol> settingsManager() const = 0;
    virtual const QNSyncConstants& constants() const = 0;

    // The bookkeeping shared by the cycle, planning and the watcher: the
    // only instances of their kinds.
    virtual const std::shared_ptr<DownloadTracker>& downloadTracker() const = 0;
    virtual const std::shared_ptr<UploadTracker>& uploadTracker() const = 0;
    virtual const std::shared_ptr<RecentDownloads>& recentDownloads() const = 0;
    virtual const std::shared_ptr<RecentUploads>& recentUploads() const = 0;
    virtual const std::shared_ptr<RecentlyTrashed>& recentlyTrashed() const = 0;

    // Watcher suspension around the agent's own changes in the sync folder:
    // take one before the change (the watcher ignores events from then on),
    // release it when done; the watcher listens again 2 s after the last
    // release.
    virtual void suspendWatcher() = 0;
    virtual void unsuspendWatcher() = 0;

    // Published state.
    virtual void setLastSyncedFile(const std::string& path) = 0;
    // Publishes a status (a failed conflict resolution's error); the end of
    // the cycle publishes its own afterwards.
    virtual void setSyncStatus(QNSyncStatus status) = 0;
    virtual std::vector<QNConflictEvent> pendingConflicts() const = 0;
    // Replaces the queued conflicts (and their count).
    virtual void setPendingConflicts(std::vector<QNConflictEvent> conflicts) = 0;
    // Queues one more conflict (an upload collision).
    virtual void addPendingConflict(QNConflictEvent conflict) = 0;

    // Starts a full sync unless a cycle is running; unlike sync(), a request
    // made during a cycle is not remembered for after it (so a cycle's own
    // follow-up request, as the conflict resolution makes, never loops).
    virtual void requestSyncIfIdle() = 0;

    // The manager's own operations, for work that needs another item's
    // transfer (conflict resolution downloads or uploads).
    virtual QNSyncOperations& operations() = 0;
};
