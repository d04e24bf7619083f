#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/config/QNSettingsManager.h"
#include "core/model/SyncBookkeeping.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "local_changes/QNLocalStateManager.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

// Readable failure messages for records.
inline void PrintTo(const QNFileRecord& r, std::ostream* os) {
    *os << "{path=" << r.path << " id=" << r.id.value_or(-1)
        << " remoteId=" << r.remoteId.value_or("-") << " hash=" << r.hash
        << " lastSyncedHash=" << r.lastSyncedHash.value_or("-") << " status=" << toText(r.status)
        << " inode=" << r.inode.value_or(-1) << " size=" << r.fileSize.value_or(-1)
        << " device=" << r.device.value_or(-1)
        << " birth=" << (r.birthTime ? r.birthTime->time_since_epoch().count() : -1)
        << " modified=" << r.lastModified.time_since_epoch().count() << "}";
}

namespace qn::testing {

// A real sync folder, a real record store and a local state manager on them,
// with a sentinel folder beside the sync folder that no operation may touch.
class LocalStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root());
        writeFile(sentinel() / "keep.txt", "keep");
    }

    std::filesystem::path root() const { return home_.root() / "sync"; }
    std::filesystem::path sentinel() const { return home_.root() / "sentinel"; }
    std::string key(const std::string& relative) const { return (root() / relative).string(); }

    QNDatabaseManager& db() {
        if (!db_)
            db_ = std::make_shared<QNDatabaseManager>(home_.root() / "store", clock_);
        return *db_;
    }
    QNLocalStateManager& manager() {
        if (!manager_) {
            auto store = std::make_shared<InMemoryKeyValueStore>();
            store->set(deleteServerCopy_, "deleteServerCopy");
            auto config = std::make_shared<FakeConfig>(root().string());
            settings_ = std::make_shared<QNSettingsManager>(store, config, throttler_);
            db();
            manager_ = std::make_unique<QNLocalStateManager>(
                db_, settings_, QNSyncConstants(4, 4, 50, 100, 1.0, 2'000'000'000, 0));
        }
        return *manager_;
    }
    void setDeleteServerCopy(bool on) { deleteServerCopy_ = on; }

    QNRecordMap scan(std::stop_token stop = {}) {
        return manager().scanLocalFilesAndRefreshDB(root(), stop);
    }

    // A synced record of the item as it is now, with a cloud id when given.
    QNFileRecord track(const std::string& relative, std::optional<std::string> remoteId = {}) {
        const auto metadata = QNHasher::metadata(root() / relative);
        EXPECT_TRUE(metadata) << relative;
        QNFileRecord record;
        record.path = key(relative);
        record.remoteId = std::move(remoteId);
        record.lastModified = metadata->modificationDate;
        record.hash = metadata->isDirectory() ? std::string(QNFileRecord::kFolderHash)
                                              : QNHasher::md5(root() / relative).value();
        record.lastSyncedHash = record.hash;
        takeIdentity(record, *metadata);
        record.status = QNFileStatus::synced;
        db().saveOrUpdate(record);
        return *db().getFileRecordByPath(record.path);  // as stored: times in milliseconds
    }

    // The record as the store gives it back: times in whole milliseconds.
    static QNFileRecord asStored(QNFileRecord record) {
        record.lastModified = std::chrono::floor<std::chrono::milliseconds>(record.lastModified);
        return record;
    }

    std::optional<QNFileRecord> stored(const std::string& relative) {
        return db().getFileRecordByPath(key(relative));
    }

    static void setModified(const std::filesystem::path& item, qn::TimePoint when) {
        const auto since = when.time_since_epoch();
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
        const timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(secs.count()),
             static_cast<long>(std::chrono::nanoseconds(since - secs).count())}};
        ASSERT_EQ(::utimensat(AT_FDCWD, item.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    // Deletes the item and makes a new one of the same kind, size and
    // modification time under `replacement`, in a later tick of the creation
    // clock, so it is a different item even when it gets the freed inode.
    // Returns whether the inode number was reused.
    bool replaceWithNewItem(const std::string& relative, const std::string& replacement) {
        const auto old = QNHasher::metadata(root() / relative).value();
        const std::string content = old.isDirectory() ? "" : readFile(root() / relative);
        std::filesystem::remove_all(root() / relative);
        std::optional<QNFileMetadata> now;
        do {
            std::filesystem::remove_all(root() / replacement);
            if (old.isDirectory())
                std::filesystem::create_directories(root() / replacement);
            else
                writeFile(root() / replacement, content);
            setModified(root() / replacement, old.modificationDate);
            now = QNHasher::metadata(root() / replacement);
        } while (old.birthTime && now->birthTime == old.birthTime);
        return now->inode == old.inode;
    }

    TempHome home_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    QNBandwidthThrottler throttler_;
    bool deleteServerCopy_ = false;
    std::shared_ptr<QNDatabaseManager> db_;
    std::shared_ptr<QNSettingsManager> settings_;
    std::unique_ptr<QNLocalStateManager> manager_;
    RecentDownloads recentDownloads_{clock_};
};

}  // namespace qn::testing
