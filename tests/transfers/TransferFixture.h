/*
 * Gives transfer tests a working environment and ways to observe it. SetUp builds the folders,
 * settings and database; the first call of transfers() then wires them into a QNTransferContext
 * whose callbacks write into the fixture's own members. Tests prepare state with track, pending,
 * document and project, run a task, and read the outcome through stored, pauses, conflicts and the
 * counters. Callbacks may run on other threads, so what they record is either atomic or guarded by
 * mutex_.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/config/QNSettingsManager.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "platform/QNError.h"
#include "support/CloudItems.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"
#include "transfers/FakeCloud.h"
#include "transfers/QNTransfers.h"

namespace qn::testing {

// A real sync folder and record store, a fake cloud, and the transfer tasks on
// them. Pauses are recorded, not slept. A sentinel folder beside the sync
// folder must never change; a fake trash keeps what the tasks throw away.
class TransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root());
        writeFile(sentinel() / "keep.txt", "keep");
        // Goes into the store before the settings manager is built on it.
        store_->set(false, "deleteServerCopy");
        settings_ = std::make_shared<QNSettingsManager>(
            store_, std::make_shared<FakeConfig>(root().string()), throttler_);
        db_ = std::make_shared<QNDatabaseManager>(home_.root() / "store", clock_);
    }
    void TearDown() override {
        EXPECT_EQ(readFile(sentinel() / "keep.txt"), "keep");
        // Counts the direct entries, so a file added beside keep.txt fails the test just as a
        // changed one does.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sentinel()),
                                std::filesystem::directory_iterator()),
                  1);
    }

    // Follows syncFolderName_ on each call, while the settings keep the path they got in SetUp. A
    // test that wants another name must set it before SetUp runs.
    std::filesystem::path root() const { return home_.root() / syncFolderName_; }
    std::filesystem::path sentinel() const { return home_.root() / "sentinel"; }
    std::filesystem::path trashBin() const { return home_.root() / "trash-bin"; }
    // Records are keyed by absolute path, so tests turn relative names into keys here.
    std::string key(const std::string& relative) const { return (root() / relative).string(); }

    // Builds the tasks on first use and returns the same instance afterwards, so trackers and
    // recent lists last for the whole test. Needs SetUp to have run, since it takes the journal
    // from db_.
    QNTransfers& transfers() {
        if (!transfers_) {
            QNTransferContext context;
            context.api = cloud_;
            context.db = db_;
            context.journal = db_->journalManager();
            context.settings = settings_;
            context.downloadTracker = std::make_shared<DownloadTracker>();
            context.uploadTracker = std::make_shared<UploadTracker>();
            context.recentDownloads = std::make_shared<RecentDownloads>(clock_);
            context.recentUploads = std::make_shared<RecentUploads>(clock_);
            context.recentlyTrashed = std::make_shared<RecentlyTrashed>(clock_);
            // The counter goes up and down with the pair of callbacks, so zero after a task means
            // that each suspension was released.
            context.suspendWatcher = [this] { ++suspensions_; };
            context.unsuspendWatcher = [this] { --suspensions_; };
            context.setLastSyncedFile = [this](const std::string& name) {
                std::lock_guard lock(mutex_);
                lastSyncedFile_ = name;
            };
            context.addPendingConflict = [this](QNConflictEvent event) {
                std::lock_guard lock(mutex_);
                conflicts_.push_back(std::move(event));
            };
            // Records the pause even when a stop is requested, and reports the stop by returning
            // false. Pauses are cut to whole seconds: 1500 ms is kept as 1.
            context.sleeper = [this](std::chrono::nanoseconds pause, const std::stop_token& stop) {
                std::lock_guard lock(mutex_);
                pauses_.push_back(std::chrono::duration_cast<std::chrono::seconds>(pause).count());
                return !stop.stop_requested();
            };
            context.clock = clock_;
            context.trash = [this](const std::filesystem::path& item) {
                {
                    std::lock_guard lock(mutex_);
                    // Matches the exact path and throws before anything moves, so a refused item
                    // stays where it was.
                    if (untrashable_.contains(item))
                        throw QNError("GIOError", 26, "Device or resource busy");
                    // Looks at the authorised deletions at the very moment of trashing, because
                    // they may be gone once the task has ended. The set gathers paths over several
                    // calls.
                    for (auto& path :
                         QNAuthorizedDeletes(settings_->defaults(), clock_).currentPaths())
                        authorisedWhenTrashed_.insert(std::move(path));
                }
                std::filesystem::create_directories(trashBin());
                // Only the last part of the path is kept: a/x.txt and b/x.txt would both become
                // trash-bin/x.txt, and the later file would replace the earlier.
                std::filesystem::rename(item, trashBin() / item.filename());
                return true;
            };
            context.quotaExceeded = [this] { ++quotaWarnings_; };
            transfers_ = std::make_unique<QNTransfers>(std::move(context));
        }
        return *transfers_;
    }

    // A synced record of the item as it is now on disk.
    QNFileRecord track(const std::string& relative, std::optional<std::string> remoteId = {}) {
        // The item must already exist on disk, because time, hash and identity are read from it.
        const auto metadata = QNHasher::metadata(root() / relative);
        EXPECT_TRUE(metadata) << relative;
        QNFileRecord record;
        record.path = key(relative);
        record.remoteId = std::move(remoteId);
        record.lastModified = metadata->modificationDate;
        // Folders carry a fixed marker in place of an MD5 sum.
        record.hash = metadata->isDirectory() ? std::string(QNFileRecord::kFolderHash)
                                              : QNHasher::md5(root() / relative).value();
        // Equal hashes mean that nothing has changed locally since the last sync.
        record.lastSyncedHash = record.hash;
        takeIdentity(record, *metadata);
        record.status = QNFileStatus::synced;
        db_->saveOrUpdate(record);
        // Read back from the database, so the caller gets the record as stored and not the local
        // copy.
        return *db_->getFileRecordByPath(record.path);
    }
    // A record of a new local item waiting for its upload.
    QNFileRecord pending(const std::string& relative) {
        // Starts from a synced record and saves it a second time, now with no synced hash, as
        // nothing of it has reached the cloud yet.
        auto record = track(relative);
        record.status = QNFileStatus::pendingUpload;
        record.lastSyncedHash.reset();
        db_->saveOrUpdate(record);
        return record;
    }
    // Looks the record up afresh each time and is empty when the path has none; a record fetched
    // before a task does not show what the task changed.
    std::optional<QNFileRecord> stored(const std::string& relative) {
        return db_->getFileRecordByPath(key(relative));
    }
    // Adds to the fake cloud alone; neither the sync folder nor the database learns of the
    // document.
    CofferDocument document(const std::string& id, const std::string& fullPath,
                            const std::string& contents, std::optional<std::string> parentId = {}) {
        return cloud_->add(qn::testing::cloudDocumentAt(id, fullPath, std::move(parentId)),
                           contents);
    }
    CofferDocument project(const std::string& id, const std::string& fullPath,
                           std::optional<std::string> parentId = {}) {
        return cloud_->add(qn::testing::cloudProjectAt(id, fullPath, std::move(parentId)));
    }
    std::vector<int64_t> pauses() {
        // The copy is made under the lock, so the caller can go through it while tasks still add
        // pauses.
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    std::vector<QNConflictEvent> conflicts() {
        std::lock_guard lock(mutex_);
        return conflicts_;
    }
    std::string lastSyncedFile() {
        std::lock_guard lock(mutex_);
        return lastSyncedFile_;
    }
    // The trash refuses the item from now on, as a busy mount would.
    void refuseToTrash(const std::string& relative) {
        std::lock_guard lock(mutex_);
        untrashable_.insert(root() / relative);
    }
    void trashAcceptsAll() {
        std::lock_guard lock(mutex_);
        untrashable_.clear();
    }
    static mode_t modeOf(const std::filesystem::path& path) {
        struct stat info {};
        // Does not follow a symbolic link, so the mode is that of the link itself.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        // Drops the file type but keeps the set-user-ID, set-group-ID and sticky bits along with
        // the nine permission bits.
        return info.st_mode & 07777;
    }

    std::string syncFolderName_ = "sync";
    TempHome home_;
    LogCapture log_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<InMemoryKeyValueStore> store_ = std::make_shared<InMemoryKeyValueStore>();
    // Declared before settings_, which is built with it, so it is destroyed after the fixture's
    // own pointer to the settings.
    QNBandwidthThrottler throttler_;
    std::shared_ptr<QNSettingsManager> settings_;
    std::shared_ptr<QNDatabaseManager> db_;
    // Its initialiser uses home_, which therefore has to be declared earlier.
    std::shared_ptr<FakeCloud> cloud_ = std::make_shared<FakeCloud>(home_.root() / "private-dl");
    std::unique_ptr<QNTransfers> transfers_;
    std::atomic<int> suspensions_{0};
    std::atomic<int> quotaWarnings_{0};
    // Guards the lists, sets and name declared below it, which the callbacks and the test both
    // touch.
    std::mutex mutex_;
    std::vector<int64_t> pauses_;
    std::vector<QNConflictEvent> conflicts_;
    // Every path whose deletion was authorised while something went to the trash.
    std::set<std::string> authorisedWhenTrashed_;
    std::string lastSyncedFile_;
    std::set<std::filesystem::path> untrashable_;
};

}  // namespace qn::testing
