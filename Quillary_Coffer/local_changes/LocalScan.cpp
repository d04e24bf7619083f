#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <string_view>

#include "core/logging/QNLogger.h"
#include "core/store/QNDatabaseManagerProtocol.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNFolderWalker.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "local_changes/QNLeftOutLinks.h"
#include "local_changes/QNLocalStateManager.h"
#include "local_changes/RecordReading.h"
#include "local_changes/ScanSightings.h"

namespace qn::local_changes {

// The records as read, in ascending row id, found by path through a sorted
// table of the paths' hashes (sixteen bytes a record, no copy of the paths).
class LoadedRecords {
  public:
    explicit LoadedRecords(QNDatabaseManagerProtocol& db,
                           std::optional<std::vector<QNFileRecord>> current = std::nullopt) {
        if (current)
            records_ = std::move(*current);
        else
            addAllRecords(db, records_);  // raises rather than give a part of them
        byPath_.reserve(records_.size());
        for (size_t i = 0; i < records_.size(); ++i)
            byPath_.emplace_back(hashOf(records_[i].path), i);
        std::sort(byPath_.begin(), byPath_.end());
        dropped_.assign(records_.size(), false);
    }

    // The record at the path, unless dropped; its path is never changed.
    QNFileRecord* find(const std::string& path) {
        const auto hash = hashOf(path);
        for (auto it = std::lower_bound(byPath_.begin(), byPath_.end(), std::make_pair(hash, 0ul));
             it != byPath_.end() && it->first == hash; ++it) {
            if (!dropped_[it->second] && records_[it->second].path == path)
                return &records_[it->second];
        }
        return nullptr;
    }
    void drop(const QNFileRecord& record) {
        dropped_[static_cast<size_t>(&record - records_.data())] = true;
    }
    std::vector<QNFileRecord>& all() { return records_; }
    // The records not dropped, in order; this object is left empty.
    std::vector<QNFileRecord> take() {
        size_t kept = 0;
        for (size_t i = 0; i < records_.size(); ++i) {
            if (dropped_[i])
                continue;
            if (kept != i)
                records_[kept] = std::move(records_[i]);
            ++kept;
        }
        records_.resize(kept);
        byPath_ = {};
        return std::move(records_);
    }
    bool isDropped(const QNFileRecord& record) const {
        return dropped_[static_cast<size_t>(&record - records_.data())];
    }

  private:
    static uint64_t hashOf(std::string_view path) { return std::hash<std::string_view>()(path); }

    std::vector<QNFileRecord> records_;
    std::vector<std::pair<uint64_t, size_t>> byPath_;
    std::vector<bool> dropped_;
};

}  // namespace qn::local_changes

using qn::local_changes::LoadedRecords;

namespace {

constexpr int64_t kCancellationCheckInterval = 100;

QNFileRecord newRecord(const std::string& key, qn::TimePoint modified, std::string hash,
                       const QNFileMetadata& metadata) {
    QNFileRecord record;
    record.path = key;
    record.lastModified = modified;
    record.hash = std::move(hash);
    takeIdentity(record, metadata);
    record.status = QNFileStatus::pendingUpload;
    return record;
}

// One walk of the scan: the loaded records, what to save and what to delete.
class ScanRun {
  public:
    ScanRun(LoadedRecords& records, const QNSyncConstants& constants, std::stop_token stop,
            ScanSightings* sightings)
        : records_(records), constants_(constants), stop_(std::move(stop)), sightings_(sightings) {}

    QNWalkStep visit(const QNWalkItem& item) {
        if (++counter_ % kCancellationCheckInterval == 0 && stop_.stop_requested()) {
            cancelled_ = true;
            return QNWalkStep::stop;
        }
        const QNFileMetadata& metadata = item.metadata;
        if (metadata.isSymbolicLink()) {
            qn::left_out_links::notice(item.diskPath);
            return QNWalkStep::skipDescendants;
        }
        if (item.depth > constants_.maxScanDepth)
            return QNWalkStep::skipDescendants;
        if (qn::local_paths::isIgnoredByScan(item.name)) {
            if (QNFileRecord* found = records_.find(item.key)) {
                deletes_.push_back(*found);
                records_.drop(*found);
            }
            return QNWalkStep::enter;
        }
        if (metadata.isDirectory())
            folder(item);
        else if (metadata.isRegularFile())
            file(item);
        // Pipes, sockets and devices have no content to sync.
        return QNWalkStep::enter;
    }

    bool cancelled() const { return cancelled_ || stop_.stop_requested(); }
    std::vector<QNFileRecord>& saves() { return saves_; }
    const std::vector<QNFileRecord>& deletes() const { return deletes_; }

  private:
    void folder(const QNWalkItem& item) {
        QNFileRecord* found = records_.find(item.key);
        if (found == nullptr) {
            saves_.push_back(newRecord(item.key, item.metadata.modificationDate,
                                       std::string(QNFileRecord::kFolderHash), item.metadata));
            return;
        }
        sighted(*found, true);
        if (isSettledFolder(*found, item.metadata))
            return;
        QNFileRecord record = *found;
        bool changed = false;
        if (record.hash != QNFileRecord::kFolderHash) {
            record.hash = QNFileRecord::kFolderHash;
            record.lastModified = item.metadata.modificationDate;
            changed = true;
        }
        const bool sameInode = record.inode == item.metadata.inode;
        if (!record.inode || (sameInode && lacksIdentity(record, item.metadata))) {
            takeIdentity(record, item.metadata);
            changed = true;
        }
        if (changed)
            keep(*found, std::move(record));
    }

    void file(const QNWalkItem& item) {
        const QNFileMetadata& metadata = item.metadata;
        QNFileRecord* found = records_.find(item.key);
        if (found == nullptr) {
            saves_.push_back(
                newRecord(item.key, metadata.modificationDate, hashOf(item), metadata));
            return;
        }
        sighted(*found, false);
        if (isSettledFile(*found, metadata))
            return;
        QNFileRecord record = *found;
        bool fixed = applyStatusFixUps(record);
        if (isUnchanged(record, metadata)) {
            if (lacksIdentity(record, metadata)) {
                takeIdentity(record, metadata);
                fixed = true;
            }
            if (fixed)
                keep(*found, std::move(record));
            return;
        }
        std::string hash = hashOf(item);
        if (hash != record.hash) {
            if (record.status == QNFileStatus::synced)
                record.lastSyncedHash = record.hash;
            record.hash = std::move(hash);
            record.lastModified = metadata.modificationDate;
            record.status = QNFileStatus::pendingUpload;
        }
        takeIdentity(record, metadata);
        // A quarantined file that changed is tried afresh; its record takes
        // the new time, so that the same change does not free it again.
        if (record.isQuarantined()) {
            record.failureCount = 0;
            record.lastModified = metadata.modificationDate;
        }
        keep(*found, std::move(record));
    }

    // Unchanged: the same item (not a new one that reuses the inode), of the
    // same size, modified less than the tolerance away from the record.
    bool isUnchanged(const QNFileRecord& record, const QNFileMetadata& metadata) const {
        if (!isSameItem(record, metadata) || record.fileSize != metadata.fileSize)
            return false;
        const double seconds =
            std::chrono::duration<double>(record.lastModified - metadata.modificationDate).count();
        return std::fabs(seconds) < constants_.mtimeToleranceSeconds;
    }

    // Nothing to write for a folder that is recorded as one, with its identity.
    static bool isSettledFolder(const QNFileRecord& record, const QNFileMetadata& metadata) {
        return record.hash == QNFileRecord::kFolderHash && record.inode &&
               !(*record.inode == metadata.inode && lacksIdentity(record, metadata));
    }

    // Nothing to write for an unchanged file whose record is complete: most
    // items of a scan, which are then not copied.
    bool isSettledFile(const QNFileRecord& record, const QNFileMetadata& metadata) const {
        return isUnchanged(record, metadata) && !isConflictWithoutCloudCopy(record) &&
               !isSyncedWithoutSyncedHash(record) && !lacksIdentity(record, metadata);
    }

    static bool isConflictWithoutCloudCopy(const QNFileRecord& record) {
        return record.status == QNFileStatus::conflicted && !record.remoteId;
    }

    static bool isSyncedWithoutSyncedHash(const QNFileRecord& record) {
        return record.status == QNFileStatus::synced &&
               (!record.lastSyncedHash || record.lastSyncedHash->empty());
    }

    static bool applyStatusFixUps(QNFileRecord& record) {
        bool applied = false;
        if (isConflictWithoutCloudCopy(record)) {
            record.status = QNFileStatus::pendingUpload;
            applied = true;
        }
        if (isSyncedWithoutSyncedHash(record)) {
            record.lastSyncedHash = record.hash;
            applied = true;
        }
        return applied;
    }

    static std::string hashOf(const QNWalkItem& item) {
        return QNHasher::md5At(item.folderFd, std::string(item.name).c_str(), item.diskPath)
            .value_or("");
    }

    void sighted(const QNFileRecord& record, bool folder) {
        if (sightings_)
            sightings_->add(record, folder);
    }

    void keep(QNFileRecord& entry, QNFileRecord&& changed) {
        entry = std::move(changed);
        saves_.push_back(entry);
    }

    LoadedRecords& records_;
    const QNSyncConstants& constants_;
    std::stop_token stop_;
    int64_t counter_ = 0;
    bool cancelled_ = false;
    ScanSightings* sightings_;
    std::vector<QNFileRecord> saves_;
    std::vector<QNFileRecord> deletes_;
};

}  // namespace

QNRecordMap QNLocalStateManager::scanLocalFilesAndRefreshDB(const std::filesystem::path& syncFolder,
                                                            std::stop_token stop) const {
    LoadedRecords loaded(*dbManager_);
    scan(syncFolder, std::move(stop), loaded, nullptr);
    QNRecordMap map;
    auto records = loaded.take();
    map.reserve(records.size());
    for (auto& record : records) {
        std::string path = record.path;
        map.try_emplace(std::move(path), std::move(record));
    }
    return map;
}

std::vector<QNFileRecord> QNLocalStateManager::scanAndCleanUp(
    const std::filesystem::path& syncFolder, RecentDownloads& recentDownloads, std::stop_token stop,
    std::optional<std::vector<QNFileRecord>> current) const {
    LoadedRecords loaded(*dbManager_, std::move(current));
    ScanSightings sightings;
    scan(syncFolder, std::move(stop), loaded, &sightings);
    sightings.seal();
    std::vector<const QNFileRecord*> kept;
    kept.reserve(loaded.all().size());
    for (const auto& record : loaded.all()) {
        if (!loaded.isDropped(record))
            kept.push_back(&record);
    }
    cleanUp(inPathOrder(std::move(kept)), recentDownloads, &sightings);
    return loaded.take();
}

void QNLocalStateManager::scan(const std::filesystem::path& syncFolder, std::stop_token stop,
                               LoadedRecords& loaded, ScanSightings* sightings) const {
    ScanRun run(loaded, constants_, std::move(stop), sightings);
    QNFolderWalker::walk(syncFolder, [&](const QNWalkItem& item) { return run.visit(item); });
    if (run.cancelled())
        return;
    try {
        if (!run.deletes().empty())
            dbManager_->batchDelete(run.deletes());
        if (!run.saves().empty())
            dbManager_->batchSaveOrUpdate(run.saves());
    } catch (const std::exception& error) {
        QNLogger::error(std::string("DB batch error during scan: ") + error.what());
    }
}
