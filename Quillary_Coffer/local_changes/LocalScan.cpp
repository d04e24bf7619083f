/*
 * Compares the sync folder with the stored records and writes the differences to the database.
 * scanLocalFilesAndRefreshDB loads the records by path, has QNFolderWalker pass items to
 * ScanRun::visit, and then writes the collected deletes and saves in two batches. visit filters
 * out links, deep and ignored items and hands folders and regular files to folder and file.
 * Changed records are updated in the shared map as well as queued, while new records are only
 * queued. Records whose items the walk did not meet are left alone.
 */
#include <cmath>
#include <exception>

#include "core/logging/QNLogger.h"
#include "core/store/QNDatabaseManagerProtocol.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNFolderWalker.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "local_changes/QNLeftOutLinks.h"
#include "local_changes/QNLocalStateManager.h"
#include "local_changes/RecordReading.h"

namespace {

// The stop token is asked at items 100, 200 and so on.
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

// One walk of the scan: the loaded map, what to save and what to delete.
class ScanRun {
  public:
    ScanRun(QNRecordMap& map, const QNSyncConstants& constants, std::stop_token stop)
        : map_(map), constants_(constants), stop_(std::move(stop)) {}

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
        // Items at exactly maxScanDepth are still handled. This test comes before the one for
        // ignored names, so records of deeper items are neither changed nor deleted here.
        if (item.depth > constants_.maxScanDepth)
            return QNWalkStep::skipDescendants;
        if (qn::local_paths::isIgnoredByScan(item.name)) {
            if (const auto found = map_.find(item.key); found != map_.end()) {
                // The record is copied before the erase, which destroys the element that found
                // points to.
                deletes_.push_back(found->second);
                map_.erase(found);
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

    // Asks the token again, so a stop requested after the last periodic check still keeps the
    // results from being written.
    bool cancelled() const { return cancelled_ || stop_.stop_requested(); }
    std::vector<QNFileRecord>& saves() { return saves_; }
    const std::vector<QNFileRecord>& deletes() const { return deletes_; }

  private:
    void folder(const QNWalkItem& item) {
        const auto found = map_.find(item.key);
        if (found == map_.end()) {
            saves_.push_back(newRecord(item.key, item.metadata.modificationDate,
                                       std::string(QNFileRecord::kFolderHash), item.metadata));
            return;
        }
        if (isSettledFolder(found->second, item.metadata))
            return;
        QNFileRecord record = found->second;
        bool changed = false;
        // The path was recorded as a file and is now a folder, so the hash and time are replaced.
        if (record.hash != QNFileRecord::kFolderHash) {
            record.hash = QNFileRecord::kFolderHash;
            record.lastModified = item.metadata.modificationDate;
            changed = true;
        }
        // Identity is filled in when the record has no inode, or when the inode matches and other
        // parts are lacking.
        const bool sameInode = record.inode == item.metadata.inode;
        if (!record.inode || (sameInode && lacksIdentity(record, item.metadata))) {
            takeIdentity(record, item.metadata);
            changed = true;
        }
        if (changed)
            keep(found->second, std::move(record));
    }

    // Works from cheap to costly: a complete, unchanged record returns without a copy, one that
    // needs only repairs is fixed without reading content, and only then is the file hashed.
    void file(const QNWalkItem& item) {
        const QNFileMetadata& metadata = item.metadata;
        const auto found = map_.find(item.key);
        if (found == map_.end()) {
            saves_.push_back(
                newRecord(item.key, metadata.modificationDate, hashOf(item), metadata));
            return;
        }
        if (isSettledFile(found->second, metadata))
            return;
        QNFileRecord record = found->second;
        // Must run before the new hash is stored, because the repair may copy the recorded hash
        // into lastSyncedHash.
        bool fixed = applyStatusFixUps(record);
        if (isUnchanged(record, metadata)) {
            if (lacksIdentity(record, metadata)) {
                takeIdentity(record, metadata);
                fixed = true;
            }
            if (fixed)
                keep(found->second, std::move(record));
            return;
        }
        std::string hash = hashOf(item);
        // An equal hash means the content is the same despite different metadata, so the status
        // and the last synced hash stay as they are.
        if (hash != record.hash) {
            // Only a synced record's hash is known to match the last sync. A file synced as A and
            // edited to B gets lastSyncedHash A and becomes pending; a further edit to C leaves A
            // in place, where an unconditional copy would put the never synced B there.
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
        keep(found->second, std::move(record));
    }

    // Unchanged: the same item (not a new one that reuses the inode), of the
    // same size, modified less than the tolerance away from the record.
    bool isUnchanged(const QNFileRecord& record, const QNFileMetadata& metadata) const {
        if (!isSameItem(record, metadata) || record.fileSize != metadata.fileSize)
            return false;
        // The distance counts in both directions, so a file given an older time is noticed too.
        // With a tolerance of 1 second, 0.4 seconds either way is unchanged and exactly 1 second
        // is a change.
        const double seconds =
            std::chrono::duration<double>(record.lastModified - metadata.modificationDate).count();
        return std::fabs(seconds) < constants_.mtimeToleranceSeconds;
    }

    // Nothing to write for a folder that is recorded as one, with its identity.
    static bool isSettledFolder(const QNFileRecord& record, const QNFileMetadata& metadata) {
        // With a recorded inode of 7, an item with inode 7 is settled unless identity is lacking,
        // and an item with inode 9 is settled as it stands.
        return record.hash == QNFileRecord::kFolderHash && record.inode &&
               !(*record.inode == metadata.inode && lacksIdentity(record, metadata));
    }

    // Nothing to write for an unchanged file whose record is complete: most
    // items of a scan, which are then not copied.
    bool isSettledFile(const QNFileRecord& record, const QNFileMetadata& metadata) const {
        // These tests have to mirror the repairs that file makes. A repair added there but not
        // here would never be reached for an unchanged file.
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

    // At most one repair applies per call, since the first leaves the status at pendingUpload and
    // the second needs synced.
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

    // A file whose hash cannot be obtained gets an empty string. The temporary string supplies a
    // null-terminated name and lives until md5At has returned.
    static std::string hashOf(const QNWalkItem& item) {
        return QNHasher::md5At(item.folderFd, std::string(item.name).c_str(), item.diskPath)
            .value_or("");
    }

    // The map entry is assigned first and then copied into saves_, because changed has been moved
    // from by that point.
    void keep(QNFileRecord& entry, QNFileRecord&& changed) {
        entry = std::move(changed);
        saves_.push_back(entry);
    }

    // The map and the constants are held by reference and must outlive the run.
    QNRecordMap& map_;
    const QNSyncConstants& constants_;
    std::stop_token stop_;
    int64_t counter_ = 0;
    bool cancelled_ = false;
    std::vector<QNFileRecord> saves_;
    std::vector<QNFileRecord> deletes_;
};

}  // namespace

QNRecordMap QNLocalStateManager::scanLocalFilesAndRefreshDB(const std::filesystem::path& syncFolder,
                                                            std::stop_token stop) const {
    QNRecordMap map;
    qn::local_changes::readRecordsByPath(*dbManager_, map);
    ScanRun run(map, constants_, std::move(stop));
    QNFolderWalker::walk(syncFolder, [&](const QNWalkItem& item) { return run.visit(item); });
    // Neither batch is written after a cancelled walk, but the returned map may already carry
    // changes made before the stop.
    if (run.cancelled())
        return map;
    // An exception from batchDelete also skips the saves. The error is logged and the map
    // returned, so it can then hold changes the database lacks.
    try {
        if (!run.deletes().empty())
            dbManager_->batchDelete(run.deletes());
        if (!run.saves().empty())
            dbManager_->batchSaveOrUpdate(run.saves());
    } catch (const std::exception& error) {
        QNLogger::error(std::string("DB batch error during scan: ") + error.what());
    }
    return map;
}
