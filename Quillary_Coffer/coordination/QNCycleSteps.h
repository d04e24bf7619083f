#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/CofferDocument.h"
#include "core/model/CofferListing.h"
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
    // The scan, then the clean-up of the records it gave, the records as a
    // list; by default the two operations above. `current`, when given, is
    // every stored record (in ascending row id) as the store holds them now:
    // the scan may take them instead of reading them again; the default
    // reads them again.
    virtual std::vector<QNFileRecord> scanAndCleanUp(
        const std::filesystem::path& syncFolder,
        std::optional<std::vector<QNFileRecord>> /*current*/, RecentDownloads& recentDownloads,
        std::stop_token stop) {
        QNRecordMap byPath = scanLocalFilesAndRefreshDB(syncFolder, std::move(stop));
        cleanUpMissingFileRecords(byPath, recentDownloads);
        std::vector<QNFileRecord> records;
        records.reserve(byPath.size());
        for (auto& [path, record] : byPath)
            records.push_back(std::move(record));
        return records;
    }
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
    // The same for the listing as the cycle holds it and the records it
    // hands over; `recordsMark` is the store's mark at which those records
    // were every record it held, when the cycle knows it. By default the
    // listing as documents, planned by the operation above.
    virtual QNSyncPlan calculateSyncPlan(const CofferListing& remoteDocuments,
                                         const std::filesystem::path& syncFolder,
                                         std::vector<QNFileRecord> cachedLocalRecords,
                                         std::optional<QNStoreMark> recordsMark) {
        (void)recordsMark;
        return calculateSyncPlan(std::vector<CofferDocument>(remoteDocuments), syncFolder,
                                 cachedLocalRecords);
    }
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
    QNSyncPlan calculateSyncPlan(const CofferListing& remoteDocuments,
                                 const std::filesystem::path& syncFolder,
                                 std::vector<QNFileRecord> cachedLocalRecords,
                                 std::optional<QNStoreMark> recordsMark) override {
        return reconciler_->calculateSyncPlan(remoteDocuments, syncFolder,
                                              std::move(cachedLocalRecords), recordsMark);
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
    std::vector<QNFileRecord> scanAndCleanUp(const std::filesystem::path& syncFolder,
                                             std::optional<std::vector<QNFileRecord>> current,
                                             RecentDownloads& recentDownloads,
                                             std::stop_token stop) override {
        return manager_->scanAndCleanUp(syncFolder, recentDownloads, std::move(stop),
                                        std::move(current));
    }
    std::optional<std::string> md5(const std::filesystem::path& file) override;

  private:
    std::shared_ptr<QNLocalStateManager> manager_;
};
