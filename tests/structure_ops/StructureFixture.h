/*
 * Wires the structure operations to a temporary disk, a manual clock and a fake cloud. A test
 * stages items on disk, records them with track(), fills the cloud with document() or project(),
 * and calls ops(). The first use builds the transfers and the operations once, so both work on the
 * same trackers, store and cloud. What they report comes back through callbacks into members that
 * the test then reads, and the callbacks look at members when they are called, so a test can
 * change trash_ between two operations.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/QNSettingsManager.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "structure_ops/QNStructureOps.h"
#include "structure_ops/StructureCloud.h"
#include "support/CloudItems.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

namespace qn::testing {

// A real sync folder and record store, an in-memory cloud, and the structure
// operations on them (with the real transfer tasks). Pauses are recorded, not
// slept. The desktop trash is a folder of the temporary home. A sentinel
// folder beside the sync folder must never change.
class StructureTest : public ::testing::Test {
  protected:
    // The three answers of toTrash(): the item is moved and true returned, false is returned with
    // the item left alone, or an error is thrown.
    enum class Trash { works, unsupported, fails };

    void SetUp() override {
        std::filesystem::create_directories(root());
        writeFile(sentinel() / "keep.txt", "keep");
        settings_ = std::make_shared<QNSettingsManager>(
            store_, std::make_shared<FakeConfig>(root().string()), throttler_);
        // The store lies beside the sync folder, not in it, so entries(root()) lists nothing but
        // the items of the test.
        db_ = std::make_shared<QNDatabaseManager>(home_.root() / "store", clock_);
    }
    void TearDown() override {
        EXPECT_EQ(readFile(sentinel() / "keep.txt"), "keep");
        EXPECT_EQ(entries(sentinel()), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(suspensions_.load(), 0) << "every watcher suspension is released";
    }

    std::filesystem::path root() const { return home_.root() / "sync"; }
    std::filesystem::path sentinel() const { return home_.root() / "sentinel"; }
    std::filesystem::path trashFiles() const { return home_.dataHome() / "Trash" / "files"; }
    std::string key(const std::string& relative) const { return (root() / relative).string(); }

    static std::vector<std::string> entries(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        // A folder that does not exist gives an empty list, so a trash that nothing was ever put
        // in reads as empty.
        if (std::filesystem::exists(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        // directory_iterator promises no order, and the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    QNTransferContext transferContext() {
        // Each call makes new trackers. A mark set in a second context would not reach the
        // operations, so tests go through transfers().context() instead.
        QNTransferContext context;
        context.api = cloud_;
        context.db = db_;
        context.journal = db_->journalManager();
        context.settings = settings_;
        context.downloadTracker = std::make_shared<DownloadTracker>();
        context.uploadTracker = std::make_shared<UploadTracker>();
        context.recentDownloads = std::make_shared<RecentDownloads>(clock_);
        context.recentUploads = std::make_shared<RecentUploads>(clock_);
        context.recentlyTrashed = recentlyTrashed_;
        // suspensions_ is the number open at the moment and must be back at 0 in TearDown;
        // suspensionsTaken_ just grows, so a test can tell that one was taken at all.
        context.suspendWatcher = [this] {
            ++suspensions_;
            ++suspensionsTaken_;
        };
        context.unsuspendWatcher = [this] { --suspensions_; };
        context.setLastSyncedFile = [this](const std::string& name) {
            std::lock_guard lock(mutex_);
            lastSyncedFile_ = name;
        };
        context.addPendingConflict = [this](QNConflictEvent event) {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(event));
        };
        // True stands for a pause that ran its full length and false for one cut short by a stop.
        // The manual clock does not move either way.
        context.sleeper = [](std::chrono::nanoseconds, const std::stop_token& stop) {
            return !stop.stop_requested();
        };
        context.clock = clock_;
        context.trash = [this](const std::filesystem::path& item) { return toTrash(item); };
        context.quotaExceeded = [] {};
        return context;
    }

    // The context of the operations (built once).
    const QNStructureContext& structureContext() {
        // The transfers pointer doubles as the sign that the context is built, so later calls
        // return the same one.
        if (!context_.transfers) {
            transfers_ = std::make_shared<QNTransfers>(transferContext());
            context_.transfers = transfers_;
            context_.setSyncStatus = [this](QNSyncStatus status) {
                std::lock_guard lock(mutex_);
                statuses_.push_back(std::move(status));
            };
            // The caller gets a copy made under the lock and can walk it while conflicts are added
            // or the queue is replaced.
            context_.pendingConflicts = [this] {
                std::lock_guard lock(mutex_);
                return queue_;
            };
            context_.setPendingConflicts = [this](std::vector<QNConflictEvent> conflicts) {
                std::lock_guard lock(mutex_);
                queue_ = std::move(conflicts);
            };
            context_.requestSync = [this] { ++syncRequests_; };
        }
        return context_;
    }
    QNStructureOps& ops() {
        // Built at first use and not in the constructor, because settings_ and db_ are null until
        // SetUp has run.
        if (!ops_)
            ops_ = std::make_unique<QNStructureOps>(structureContext());
        return *ops_;
    }
    QNTransfers& transfers() {
        structureContext();
        return *transfers_;
    }

    // A synced record of the item as it is now on disk.
    QNFileRecord track(const std::string& relative, std::optional<std::string> remoteId = {}) {
        const auto metadata = QNHasher::metadata(root() / relative);
        EXPECT_TRUE(metadata) << relative;
        QNFileRecord record;
        record.path = key(relative);
        record.remoteId = std::move(remoteId);
        record.lastModified = metadata->modificationDate;
        record.hash = metadata->isDirectory() ? std::string(QNFileRecord::kFolderHash)
                                              : QNHasher::md5(root() / relative).value();
        // Equal hashes say that nothing changed since the last sync; a test that wants a local
        // edit sets this one to something else afterwards.
        record.lastSyncedHash = record.hash;
        takeIdentity(record, *metadata);
        record.status = QNFileStatus::synced;
        db_->saveOrUpdate(record);
        // Read back from the store, so that ids and values compare equal with what stored()
        // returns later.
        return *db_->getFileRecordByPath(record.path);
    }
    std::optional<QNFileRecord> stored(const std::string& relative) {
        return db_->getFileRecordByPath(key(relative));
    }
    CofferDocument document(const std::string& id, const std::string& fullPath,
                            const std::string& contents, std::optional<std::string> parentId = {}) {
        return cloud_->add(qn::testing::cloudDocumentAt(id, fullPath, std::move(parentId)),
                           contents);
    }
    CofferDocument project(const std::string& id, const std::string& fullPath,
                           std::optional<std::string> parentId = {}) {
        CofferDocument doc = qn::testing::cloudProjectAt(id, fullPath, std::move(parentId));
        doc.updatedAt = "2024-03-02T08:09:10.500Z";
        return cloud_->add(doc);
    }
    std::vector<QNSyncStatus> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::string lastSyncedFile() {
        std::lock_guard lock(mutex_);
        return lastSyncedFile_;
    }
    // The same queue that addPendingConflict fills, so a staged conflict looks to the operations
    // like one found by a transfer.
    void queue(QNConflictEvent event) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
    }
    std::vector<QNConflictEvent> queued() {
        std::lock_guard lock(mutex_);
        return queue_;
    }

    // Members are built in the order they are declared: home_ must come before cloud_, whose
    // initializer takes a path from it, and clock_ before recentlyTrashed_.
    TempHome home_;
    LogCapture log_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<InMemoryKeyValueStore> store_ = std::make_shared<InMemoryKeyValueStore>();
    QNBandwidthThrottler throttler_;
    std::shared_ptr<QNSettingsManager> settings_;
    std::shared_ptr<QNDatabaseManager> db_;
    std::shared_ptr<StructureCloud> cloud_ =
        std::make_shared<StructureCloud>(home_.root() / "private-dl");
    std::shared_ptr<RecentlyTrashed> recentlyTrashed_ = std::make_shared<RecentlyTrashed>(clock_);
    Trash trash_ = Trash::works;
    std::atomic<int> suspensions_{0};
    std::atomic<int> suspensionsTaken_{0};
    std::atomic<int> syncRequests_{0};

  private:
    bool toTrash(const std::filesystem::path& item) {
        if (trash_ == Trash::unsupported)
            return false;
        if (trash_ == Trash::fails)
            throw QNError("GIOError", 14, "Unable to trash file: Permission denied");
        std::filesystem::create_directories(trashFiles());
        auto target = trashFiles() / item.filename();
        // A second a.txt becomes a.txt.2 and a third a.txt.3, so an item already in the trash is
        // never replaced by the rename.
        for (int n = 2; std::filesystem::exists(target); ++n)
            target = trashFiles() / (item.filename().string() + "." + std::to_string(n));
        std::filesystem::rename(item, target);
        return true;
    }

    std::shared_ptr<QNTransfers> transfers_;
    QNStructureContext context_;
    std::unique_ptr<QNStructureOps> ops_;
    std::mutex mutex_;
    std::vector<QNSyncStatus> statuses_;
    std::vector<QNConflictEvent> queue_;
    std::string lastSyncedFile_;
};

}  // namespace qn::testing
