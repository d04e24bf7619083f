#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "coordination/QNCycleSteps.h"
#include "coordination/QNRemoteTree.h"
#include "coordination/QNSyncExecutor.h"
#include "coordination/QNSyncFolderRecovery.h"
#include "coordination/QNSyncManagerView.h"
#include "coordination/QNSyncOperations.h"
#include "coordination/QNSyncScheduler.h"
#include "coordination/SyncState.h"
#include "core/config/QNSettingsEnums.h"
#include "core/model/QNSyncContext.h"
#include "core/system/QNFileManager.h"
#include "local_changes/QNSyncManagerProtocol.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/Published.h"
#include "platform/Tasks.h"
#include "platform/TimerScheduler.h"

// The collaborators of a sync manager. Those marked "absent: ..." may be left
// empty; the others are required.
struct QNSyncManagerDependencies {
    using Sleeper = std::function<bool(std::chrono::nanoseconds, const std::stop_token&)>;

    explicit QNSyncManagerDependencies(QNSyncConstants constants) : constants(constants) {}

    QNSyncConstants constants;
    std::shared_ptr<QNAPIServiceProtocol> apiService;
    // The authenticator's published signed-in state (read on the main queue).
    std::shared_ptr<qn::Published<bool>> isAuthenticated;
    std::shared_ptr<QNDatabaseManagerProtocol> dbManager;
    // The journal on the same database; absent: nothing to recover, no journal.
    std::shared_ptr<QNSyncJournalManager> journalManager;
    std::shared_ptr<QNSettingsManagerProtocol> settingsManager;
    std::shared_ptr<QNFileManagerProtocol> fileManager;

    // Local change detection (absent: the local state manager and hasher)
    // and planning (absent: the reconciler), built on first use.
    std::function<std::shared_ptr<QNLocalChanges>(QNSyncManagerView&)> localChanges;
    std::function<std::shared_ptr<QNPlanCalculator>(const QNSyncContext&)> planner;
    // The per-item operations, built at creation on the manager's view.
    // Absent: the items of a plan are passed over (logged once per cycle).
    std::function<std::shared_ptr<QNTransferOperations>(QNSyncManagerView&)> transferOperations;
    std::function<std::shared_ptr<QNStructureOperations>(QNSyncManagerView&)> structureOperations;
    std::function<std::shared_ptr<QNRenamePass>(QNSyncManagerView&)> renamePass;

    // The network monitor's published isConnected; absent: no sync on its return.
    std::shared_ptr<qn::Published<bool>> networkConnected;
    // Asked before every cycle and pass and before a plan's transfers, off
    // the main queue; absent: whether "BackendURL" can be reached.
    std::function<bool()> networkCheck;
    std::shared_ptr<qn::TimerScheduler> timers;            // absent: the main queue's
    Sleeper sleeper;                                       // absent: qn::sleepFor
    qn::NotificationCenter* notificationCenter = nullptr;  // absent: the default centre
    std::shared_ptr<qn::Clock> clock;                      // absent: the system clock
};

// The coordinator of synchronisation: it decides when a cycle runs, runs the
// full cycle and the incremental pass, and publishes what happens.
//
// A full cycle: checks (network, another cycle, cancellation, session,
// pause, sign-in, sync folder), the rename pass, the local scan and record
// clean-up, the cloud tree, the plan and its execution (a cycle whose
// records cannot all be read ends there, with an error). At most one cycle
// (or pass) runs at a time; a request made meanwhile is remembered and
// runs one more cycle when the running one ends.
//
// Published state is written on the main queue only and may be read from
// any thread. The manager is owned by a shared_ptr (create()); its tasks,
// timers and subscriptions hold it weakly or for their own duration.
//
// Thread safety: every member may be called from any thread except where
// it says "main" (the main queue) or "worker" (anything but the main
// queue: it blocks, waiting for tasks or for the main queue).
class QNSyncManager final : public QNSyncManagerProtocol,
                            public QNSyncOperations,
                            public QNSyncManagerView,
                            public std::enable_shared_from_this<QNSyncManager> {
  public:
    // The process's manager on the process's services, started (auto-sync
    // and crash recovery) as it is created. Never destroyed.
    static std::shared_ptr<QNSyncManager> shared();

    // Lets the layers above coordination (which it cannot include) put their
    // per-item operations into the process's manager: each hook edits the
    // dependencies that shared() builds, in the order added. Call before the
    // first shared(); hooks added later are not used.
    static void addProcessDependencyHook(std::function<void(QNSyncManagerDependencies&)> hook);

    // A manager not yet started: no scheduler and no recovery.
    static std::shared_ptr<QNSyncManager> create(QNSyncManagerDependencies dependencies);
    ~QNSyncManager() override;
    QNSyncManager(const QNSyncManager&) = delete;
    QNSyncManager& operator=(const QNSyncManager&) = delete;

    // Main. Creates and starts the auto-sync scheduler, then replays the
    // transfers the previous process left unfinished. Once.
    void start();
    // Replays interrupted transfers in a task of its own, ending with a sync
    // when there were any. Nothing happens without a journal (no handle).
    std::optional<qn::TaskHandle> recoverInterruptedOperations();
    // A callback that starts sync(); it holds the manager weakly.
    std::function<void()> makeSyncTrigger();

    // Starts one full cycle in a new task and returns at once.
    void sync() override;
    // Worker. Runs one full cycle and returns when it has ended.
    void performSync();
    // Main (the watcher's thread). More paths than incrementalSyncThreshold
    // start a full cycle; otherwise an incremental pass over them.
    void syncChangedPaths(const std::set<std::string>& changedPaths) override;
    // Any thread. Noted for the next full cycle, which adds the documents to
    // its plan's downloads (those its listing no longer holds are reported
    // and dropped).
    void restoreFromCloud(const std::set<std::string>& remoteIds) override;
    void setDeletionQuestion(int64_t count) override { deletionQuestion_.set(count); }

    // Main. Leaves the pause (and restarts the auto-sync timer) without
    // starting a sync.
    void resume();
    // Main. Pauses, or leaves the pause as resume() does and starts a sync.
    void togglePause();
    // Worker. Stops the auto-sync timer, cancels every running cycle and
    // waits for each, empties the trackers (recently trashed ids are kept)
    // and publishes the stopped state (paused, nothing pending).
    void stopAllOperations();

    // Main. True from the first open watcher suspension until 2 s after the
    // last release.
    bool isWatcherSuspended() const override { return watcherSuspended_.get(); }

    // Published state.
    QNSyncStatus syncStatus() const { return syncStatus_.get(); }
    std::optional<std::string> lastSyncedFile() const { return lastSyncedFile_.get(); }
    bool isPaused() const { return isPaused_.get(); }
    int64_t pendingFilesCount() const { return pendingFilesCount_.get(); }
    double syncProgress() const { return syncProgress_.get(); }
    PluginStatus pluginStatus() const { return pluginStatus_.get(); }
    int64_t pendingConflictsCount() const { return pendingConflictsCount_.get(); }
    bool isSyncTaskGroupActive() const { return isSyncTaskGroupActive_.load(); }
    qn::Published<QNSyncStatus>& syncStatusPublisher() { return syncStatus_; }
    qn::Published<std::optional<std::string>>& lastSyncedFilePublisher() { return lastSyncedFile_; }
    qn::Published<bool>& isPausedPublisher() { return isPaused_; }
    qn::Published<int64_t>& pendingFilesCountPublisher() { return pendingFilesCount_; }
    qn::Published<double>& syncProgressPublisher() { return syncProgress_; }
    qn::Published<PluginStatus>& pluginStatusPublisher() { return pluginStatus_; }
    qn::Published<std::vector<QNConflictEvent>>& pendingConflictsPublisher() {
        return pendingConflicts_;
    }
    qn::Published<int64_t>& pendingConflictsCountPublisher() { return pendingConflictsCount_; }
    qn::Published<bool>& isWatcherSuspendedPublisher() { return watcherSuspended_; }

    // What the last plan would not decide alone, for the interface to ask the
    // user: local deletions a doubtful cloud listing called for (refused),
    // and items gone from the folder whose cloud copies wait for the user's
    // confirmation before they are deleted. Set by every cycle that plans.
    qn::Published<std::optional<QNRefusedListingDeletions>>& refusedListingDeletionsPublisher() {
        return refusedListingDeletions_;
    }
    qn::Published<std::vector<QNFileRecord>>& deletionsAwaitingConfirmationPublisher() {
        return deletionsAwaitingConfirmation_;
    }
    // How many deletions the question the folder watcher has put to the user
    // is about; 0 while none is open.
    qn::Published<int64_t>& deletionQuestionPublisher() { return deletionQuestion_; }
    // The deletions that wait for the user's answer now: those of the open
    // question, else those the last plan found unconfirmed. Main thread.
    int64_t deletionsAwaitingAnswer() const;
    // The user accepted the refused deletions: the next plan carries them out
    // (start it with sync()). Worker (the planner is built on first use).
    void approveRefusedListingDeletions();

    // The scheduler, once start() has run.
    std::shared_ptr<QNSyncScheduler> scheduler() const;
    const std::shared_ptr<TaskManager>& taskManager() const { return taskManager_; }
    // Planning's view of this manager, built on first use and then kept.
    const QNSyncContext& syncContext();

    // QNSyncOperations: forwarded to the installed operations; updateProgress
    // (main) sets the published progress to current / total (0 when total < 1).
    void createDeleteTask(const QNFileRecord& record) override;
    void createDownloadTask(const CofferDocument& document, std::stop_token stop) override;
    void createUploadTask(const QNFileRecord& record, int retryCount,
                          std::stop_token stop) override;
    void performLocalMove(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                          const std::string& newPath) override;
    void performRemoteMove(const QNFileRecord& localRecord,
                           const std::optional<std::string>& toParentId) override;
    void performRemoteTrash(const QNFileRecord& localRecord, bool trash) override;
    void performRemoteRename(const QNFileRecord& localRecord,
                             const CofferDocument& remoteDoc) override;
    void presentQueuedConflicts() override;
    void updateProgress(int64_t current, int64_t total) override;

    // QNSyncManagerView.
    std::shared_ptr<QNAPIServiceProtocol> apiService() const override { return deps_.apiService; }
    std::shared_ptr<QNDatabaseManagerProtocol> dbManager() const override {
        return deps_.dbManager;
    }
    std::shared_ptr<QNSyncJournalManager> journalManager() const override {
        return deps_.journalManager;
    }
    std::shared_ptr<QNSettingsManagerProtocol> settingsManager() const override {
        return deps_.settingsManager;
    }
    const QNSyncConstants& constants() const override { return deps_.constants; }
    const std::shared_ptr<DownloadTracker>& downloadTracker() const override {
        return downloadTracker_;
    }
    const std::shared_ptr<UploadTracker>& uploadTracker() const override { return uploadTracker_; }
    const std::shared_ptr<RecentDownloads>& recentDownloads() const override {
        return recentDownloads_;
    }
    const std::shared_ptr<RecentUploads>& recentUploads() const override { return recentUploads_; }
    const std::shared_ptr<RecentlyTrashed>& recentlyTrashed() const override {
        return recentlyTrashed_;
    }
    void suspendWatcher() override;
    void unsuspendWatcher() override;
    void setLastSyncedFile(const std::string& path) override;
    void setSyncStatus(QNSyncStatus status) override { publishStatus(std::move(status)); }
    std::vector<QNConflictEvent> pendingConflicts() const override {
        return pendingConflicts_.get();
    }
    void setPendingConflicts(std::vector<QNConflictEvent> conflicts) override;
    void addPendingConflict(QNConflictEvent conflict) override;
    void requestSyncIfIdle() override;
    QNSyncOperations& operations() override { return *this; }

  private:
    struct Passkey {};

  public:
    QNSyncManager(Passkey, QNSyncManagerDependencies dependencies);

  private:
    void installOperations();
    void subscribeToNetwork();
    void configureAutoSync();

    // The cycle (QNSyncManagerCycle.cpp).
    void runCycle(const std::stop_token& stop);
    void pruneJournal();
    void runCycleSteps(const std::stop_token& stop);
    bool passesStartChecks(const std::stop_token& stop);
    // Every stored record as read at `mark`.
    struct StoredRecords {
        std::vector<QNFileRecord> records;
        QNStoreMark mark;
    };
    // Pushes the renames detected; gives the records it read when it
    // changed nothing.
    std::optional<StoredRecords> applyRenamePass(const std::filesystem::path& folder);
    void addRecordsOfNewItems(std::vector<QNFileRecord>& records);
    // The records the scan gave, and the store's mark when they are still
    // every record it holds.
    struct LocalRecords {
        std::vector<QNFileRecord> records;
        std::optional<QNStoreMark> mark;
    };
    LocalRecords scanLocalFolder(const std::filesystem::path& folder,
                                 std::optional<StoredRecords> stored, const std::stop_token& stop);
    std::optional<QNRemoteTree::Flattened> fetchRemoteTree(const std::stop_token& stop);
    QNSyncPlan calculatePlan(const QNRemoteTree::Flattened& remote,
                             const std::filesystem::path& folder, LocalRecords local);
    void addRequestedRestores(QNSyncPlan& plan, const CofferListing& listing);
    QNExecutionOutcome executeSyncPlan(const QNSyncPlan& plan, const std::stop_token& stop);
    void finishSyncCycle(const QNSyncStatus& status);
    // Releases the syncing flag; runs the remembered request, if any.
    void releaseSyncFlag(const std::stop_token& stop);
    void publishStatus(QNSyncStatus status);

    // The incremental pass (QNSyncManagerIncremental.cpp).
    void performIncrementalSync(const std::set<std::string>& changedPaths);
    std::optional<std::string> firstActionablePath(const std::set<std::string>& changedPaths,
                                                   const std::filesystem::path& folder);

    QNLocalChanges& localChanges();
    QNPlanCalculator& planner();
    QNSyncExecutor& executor();

    QNSyncManagerDependencies deps_;
    std::function<bool()> networkCheck_;

    qn::Published<QNSyncStatus> syncStatus_{QNSyncStatus::idle()};
    qn::Published<std::optional<std::string>> lastSyncedFile_{std::nullopt};
    qn::Published<bool> isPaused_{false};
    qn::Published<int64_t> pendingFilesCount_{0};
    qn::Published<double> syncProgress_{0.0};
    qn::Published<PluginStatus> pluginStatus_{PluginStatus::notFound()};
    qn::Published<std::vector<QNConflictEvent>> pendingConflicts_{{}};
    qn::Published<int64_t> pendingConflictsCount_{0};
    qn::Published<bool> watcherSuspended_{false};
    qn::Published<std::optional<QNRefusedListingDeletions>> refusedListingDeletions_{std::nullopt};
    qn::Published<std::vector<QNFileRecord>> deletionsAwaitingConfirmation_{{}};
    qn::Published<int64_t> deletionQuestion_{0};
    std::atomic<bool> isSyncTaskGroupActive_{false};
    std::mutex restoresMutex_;
    std::set<std::string> requestedRestores_;  // cloud ids, guarded by restoresMutex_

    const std::shared_ptr<DownloadTracker> downloadTracker_;
    const std::shared_ptr<UploadTracker> uploadTracker_;
    const std::shared_ptr<RecentDownloads> recentDownloads_;
    const std::shared_ptr<RecentUploads> recentUploads_;
    const std::shared_ptr<RecentlyTrashed> recentlyTrashed_;
    const std::shared_ptr<TaskManager> taskManager_;
    SyncState syncState_;
    WatcherSuspensionCounter watcherSuspensionCount_;
    QNSyncFolderRecovery folderRecovery_;
    QNRemoteTree remoteTree_;

    std::shared_ptr<QNTransferOperations> transfers_;
    std::shared_ptr<QNStructureOperations> structure_;
    std::shared_ptr<QNRenamePass> renamePass_;

    // Helpers created on first use, each once.
    std::once_flag localChangesOnce_, plannerOnce_, executorOnce_, contextOnce_;
    std::shared_ptr<QNLocalChanges> localChanges_;
    std::shared_ptr<QNPlanCalculator> planner_;
    std::unique_ptr<QNSyncExecutor> executor_;
    std::optional<QNSyncContext> context_;
    mutable std::mutex schedulerMutex_;
    std::shared_ptr<QNSyncScheduler> scheduler_;  // set once on the main queue
    qn::Subscription networkSubscription_;
};
