#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"
#include "core/model/QNSyncPlan.h"
#include "core/model/SyncBookkeeping.h"
#include "local_changes/DetectedRename.h"
#include "local_changes/QNLocalStateManager.h"
#include "planning/QNSyncReconciler.h"

// What a cycle asks of local change detection. Calls block and run on the
// cycle's worker; only the scan raises, a QNError when the records cannot be
// read (other failures are logged and leave the records as they were).
class QNLocalChanges {
  public:
    virtual ~QNLocalChanges() = default;

    // Renames and moves, folders first, shallower old paths first.
    virtual std::vector<DetectedRename> detectRenames(const std::filesystem::path& syncFolder,
                                                      const std::vector<QNFileRecord>& records) = 0;
    // Walks the folder, refreshes the records and gives them by path.
    virtual QNRecordMap scanLocalFilesAndRefreshDB(const std::filesystem::path& syncFolder,
                                                   std::stop_token stop) = 0;
    // Drops or relocates the records whose item vanished or changed kind.
    virtual void cleanUpMissingFileRecords(const QNRecordMap& cachedRecords,
                                           RecentDownloads& recentDownloads) = 0;
    // The lower-case hexadecimal MD5 of a file; none when it cannot be read
    // (a folder, for one).
    virtual std::optional<std::string> md5(const std::filesystem::path& file) = 0;
};

// What a cycle asks of planning: the plan for the flattened cloud tree (each
// document with fullPath), the sync folder and the records. Blocks; raises
// nothing. Called by one cycle at a time.
class QNPlanCalculator {
  public:
    virtual ~QNPlanCalculator() = default;
    virtual QNSyncPlan calculateSyncPlan(const std::vector<CofferDocument>& remoteDocuments,
                                         const std::filesystem::path& syncFolder,
                                         const std::vector<QNFileRecord>& cachedLocalRecords) = 0;
    // The user accepted the deletions a plan refused (its
    // refusedListingDeletions): the next plan carries them out. Any thread.
    virtual void approveRefusedListingDeletions() = 0;
};

// Planning on the agent's own reconciler.
class QNReconcilerPlanner final : public QNPlanCalculator {
  public:
    explicit QNReconcilerPlanner(std::shared_ptr<QNSyncReconciler> reconciler)
        : reconciler_(std::move(reconciler)) {}
    QNSyncPlan calculateSyncPlan(const std::vector<CofferDocument>& remoteDocuments,
                                 const std::filesystem::path& syncFolder,
                                 const std::vector<QNFileRecord>& cachedLocalRecords) override {
        return reconciler_->calculateSyncPlan(remoteDocuments, syncFolder, cachedLocalRecords);
    }
    void approveRefusedListingDeletions() override {
        reconciler_->approveRefusedListingDeletions();
    }

  private:
    std::shared_ptr<QNSyncReconciler> reconciler_;
};

// Local change detection on the agent's own local state manager and hasher.
class QNLocalStateChanges final : public QNLocalChanges {
  public:
    explicit QNLocalStateChanges(std::shared_ptr<QNLocalStateManager> manager)
        : manager_(std::move(manager)) {}

    std::vector<DetectedRename> detectRenames(const std::filesystem::path& syncFolder,
                                              const std::vector<QNFileRecord>& records) override {
        return manager_->detectRenames(syncFolder, records);
    }
    QNRecordMap scanLocalFilesAndRefreshDB(const std::filesystem::path& syncFolder,
                                           std::stop_token stop) override {
        return manager_->scanLocalFilesAndRefreshDB(syncFolder, std::move(stop));
    }
    void cleanUpMissingFileRecords(const QNRecordMap& cachedRecords,
                                   RecentDownloads& recentDownloads) override {
        manager_->cleanUpMissingFileRecords(cachedRecords, recentDownloads);
    }
    std::optional<std::string> md5(const std::filesystem::path& file) override;

  private:
    std::shared_ptr<QNLocalStateManager> manager_;
};
