#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/model/QNSyncConstants.h"
#include "core/model/QNSyncContext.h"
#include "core/model/SyncBookkeeping.h"
#include "core/store/QNDatabaseManagerProtocol.h"
#include "core/store/QNSyncJournalManager.h"
#include "core/system/QNFileManager.h"
#include "platform/Tasks.h"

// The collaborators of a sync manager.
struct QNSyncManagerDependencies {
    std::shared_ptr<QNDatabaseManagerProtocol> dbManager;
    // The journal on the same database; without one there is nothing to recover.
    std::shared_ptr<QNSyncJournalManager> journalManager;
    std::shared_ptr<QNFileManagerProtocol> fileManager;
    QNSyncConstants constants;
};

// The coordinator of sync cycles. It owns the bookkeeping objects of a sync
// (created empty, kept for its lifetime) and shares them with planning
// through one QNSyncContext.
//
// Thread safety: every member may be called from any thread.
// stopAllOperations() waits for tasks and must not run on the main queue.
class QNSyncManager : public std::enable_shared_from_this<QNSyncManager> {
  public:
    // The process's instance on the agent's database, created on first use
    // (recovering interrupted transfers as it is created) and never destroyed.
    static std::shared_ptr<QNSyncManager> shared();

    explicit QNSyncManager(QNSyncManagerDependencies dependencies);
    virtual ~QNSyncManager() = default;
    QNSyncManager(const QNSyncManager&) = delete;
    QNSyncManager& operator=(const QNSyncManager&) = delete;

    // Replays the transfers the previous process left unfinished, in a task of
    // its own, ending with a sync when there were any. Nothing happens without
    // a journal manager (then there is no handle). Call on a manager owned by
    // a shared_ptr.
    std::optional<qn::TaskHandle> recoverInterruptedOperations();

    // A callback that starts sync() in a new task and returns at once. It holds
    // the manager weakly: once the manager is gone it does nothing.
    std::function<void()> makeSyncTrigger();

    // One full sync cycle.
    virtual void sync();

    // Cancels every registered task, waits for each to end, then empties the
    // download and upload trackers and the recent downloads and uploads.
    // Recently trashed paths are kept.
    void stopAllOperations();

    const QNSyncConstants& constants() const { return dependencies_.constants; }
    const std::shared_ptr<DownloadTracker>& downloadTracker() const { return downloadTracker_; }
    const std::shared_ptr<UploadTracker>& uploadTracker() const { return uploadTracker_; }
    const std::shared_ptr<RecentDownloads>& recentDownloads() const { return recentDownloads_; }
    const std::shared_ptr<RecentUploads>& recentUploads() const { return recentUploads_; }
    const std::shared_ptr<RecentlyTrashed>& recentlyTrashed() const { return recentlyTrashed_; }
    const std::shared_ptr<TaskManager>& taskManager() const { return taskManager_; }

    // Planning's view of this manager, built on first use and then kept.
    const QNSyncContext& syncContext();

  private:
    QNSyncManagerDependencies dependencies_;
    const std::shared_ptr<DownloadTracker> downloadTracker_;
    const std::shared_ptr<UploadTracker> uploadTracker_;
    const std::shared_ptr<RecentDownloads> recentDownloads_;
    const std::shared_ptr<RecentUploads> recentUploads_;
    const std::shared_ptr<RecentlyTrashed> recentlyTrashed_;
    const std::shared_ptr<TaskManager> taskManager_;
    std::once_flag contextOnce_;
    std::optional<QNSyncContext> context_;
};
