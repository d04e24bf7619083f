/*
 * Brings the stored file records back in line with what is on disk. The QNLocalStateManager entry
 * points gather pointers to records and hand them to one CleanUp, whose phases share its lists.
 * Classifying fills the missing and delete lists, relocation turns vanished items that turn up
 * elsewhere into moved records, and settling decides about the rest. Only the last two phases
 * write to the database. The order matters, because settling skips whatever relocation has taken.
 */
#include <algorithm>
#include <exception>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/config/QNSettingsManagerProtocol.h"
#include "core/logging/QNLogger.h"
#include "core/model/SyncBookkeeping.h"
#include "core/store/QNDatabaseManagerProtocol.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNFolderWalker.h"
#include "local_changes/QNItemIdentity.h"
#include "local_changes/QNLocalStateManager.h"
#include "local_changes/ScanSightings.h"

namespace fs = std::filesystem;
using qn::local_paths::DiskLookup;
using qn::local_paths::isFolderRecord;
using qn::local_paths::lastComponent;

namespace {

// An item on disk that no record names. The disk path serves the log, the key becomes the path of
// a relocated record, and the metadata is used to confirm the match.
struct Untracked {
    fs::path diskPath;
    std::string key;
    QNFileMetadata metadata;
};

using Records = std::vector<const QNFileRecord*>;

// One clean-up: the lists its phases fill, in the order they run.
class CleanUp {
  public:
    CleanUp(QNDatabaseManagerProtocol& db, const QNSettingsManagerProtocol& settings,
            RecentDownloads& recentDownloads, const ScanSightings* sightings)
        : db_(db), settings_(settings), recentDownloads_(recentDownloads), sightings_(sightings) {}

    // Phases 1 to 3 leave the database unchanged. A record reaches phase 5 either through a
    // changed kind in phase 1 or as a vanished item that phase 3 gives up.
    void run(const Records& records) {
        classify(records);
        relocateMoves(records);
        settleVanished();
        saveRelocations();
        deleteRecords();
    }

  private:
    // Phase 1: vanished items and items whose kind changed. An item the file
    // system will not tell about (a folder on the way cannot be searched) is
    // neither: its record is left alone.
    void classify(const Records& records) {
        for (const QNFileRecord* entry : records) {
            // This must stay a reference: the sightings know a record by its address, so a copy
            // would never be found in them.
            const QNFileRecord& record = *entry;
            // The scan's walk has just found what is at the record's place.
            std::optional<bool> folderHere =
                sightings_ ? sightings_->folderAt(record) : std::nullopt;
            // Without a sighting the file system is asked, and only a definite "missing" puts the
            // record on the missing list.
            if (!folderHere) {
                const DiskLookup found = qn::local_paths::findOnDisk(record.path);
                if (found.state == DiskLookup::State::missing) {
                    missing_.push_back(record);
                    continue;
                }
                if (found.state != DiskLookup::State::found)
                    continue;
                folderHere = found.metadata->isDirectory();
            }
            const bool isFolder = *folderHere;
            // A record whose kind changed goes straight to the delete list and not to the missing
            // list, so phase 2 does not look for it elsewhere.
            if (isFolderRecord(record) && !isFolder) {
                QNLogger::warning("Consistency: Type mismatch at " + record.path +
                                  ". Expected folder.");
                deletes_.push_back(record);
            } else if (!isFolderRecord(record) && isFolder) {
                QNLogger::warning("Consistency: Type mismatch at " + record.path +
                                  ". Expected file.");
                deletes_.push_back(record);
            }
        }
    }

    // Phase 2: a vanished item with a cloud copy that is now elsewhere in the
    // folder takes its record along (and a folder its children's records).
    void relocateMoves(const Records& records) {
        std::vector<QNFileRecord> candidates;
        // The inode is needed to find the item again. Records without a cloud id are left to phase
        // 3, unless a relocated parent folder takes them along.
        for (const auto& record : missing_)
            if (record.inode && record.remoteId)
                candidates.push_back(record);
        // Leaving here spares the walk through the whole folder when there is nothing to match.
        if (candidates.empty())
            return;
        const auto untracked = collectUntracked(records);
        // Parents come before their contents. If "a" and "a/b/c" have both vanished, "a" is
        // relocated first and takes "a/b/c" along, and the loop then skips the child instead of
        // relocating it a second time.
        std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
            return qn::local_paths::componentCount(a.path) <
                   qn::local_paths::componentCount(b.path);
        });
        for (const auto& candidate : candidates) {
            if (isBelowRelocated(candidate.path))
                continue;
            const auto found = untracked.find(*candidate.inode);
            if (found == untracked.end())
                continue;
            const Untracked& item = found->second;
            // A folder record can only follow a folder, and a file record only something that is
            // not a folder.
            if (item.metadata.isDirectory() != isFolderRecord(candidate))
                continue;
            // A new item that was given the freed inode number is not this one.
            if (!isSameItem(candidate, item.metadata))
                continue;
            relocate(candidate, item);
        }
    }

    // Walks the sync folder and indexes by inode the items that no record names. Ignored names,
    // tracked items and symbolic links are left out, yet the walk still enters, so a new item
    // inside a tracked folder is found.
    std::unordered_map<int64_t, Untracked> collectUntracked(const Records& records) const {
        // The views point into the records' own paths, which the caller keeps alive for the whole
        // run.
        std::unordered_set<std::string_view> known;
        for (const QNFileRecord* record : records)
            known.insert(record->path);
        std::unordered_map<int64_t, Untracked> untracked;
        const fs::path root = settings_.configManager()->syncFolderPath();
        QNFolderWalker::walk(root, [&](const QNWalkItem& item) {
            if (qn::local_paths::isIgnoredName(item.name) ||
                known.contains(std::string_view(item.key)) || item.metadata.isSymbolicLink())
                return QNWalkStep::enter;
            untracked[item.metadata.inode] = {item.diskPath, item.key, item.metadata};
            return QNWalkStep::enter;
        });
        return untracked;
    }

    // The added slash keeps "a/bc" from counting as something below "a/b".
    bool isBelowRelocated(const std::string& path) const {
        return std::any_of(relocatedOld_.begin(), relocatedOld_.end(),
                           [&](const std::string& old) { return path.starts_with(old + "/"); });
    }

    // Queues the record under its new path and, for a folder, does the same for the vanished
    // records below the old path. The old paths go into relocatedOld_, which is how phase 3 knows
    // to leave these records alone.
    void relocate(const QNFileRecord& candidate, const Untracked& item) {
        QNLogger::info("Consistency: Move detected via inode for '" +
                       lastComponent(candidate.path) + "' -> '" +
                       item.diskPath.filename().string() +
                       "' (inode=" + std::to_string(*candidate.inode) + ")");
        // Starting from a copy carries the row id and the cloud id over to the new path.
        QNFileRecord moved = candidate;
        moved.path = item.key;
        takeIdentity(moved, item.metadata);
        relocated_.push_back(moved);
        relocatedOld_.insert(candidate.path);
        if (!isFolderRecord(candidate))
            return;
        const std::string prefix = candidate.path + "/";
        size_t children = 0;
        // Children come from the missing list, whether or not they have an inode or a cloud id of
        // their own.
        for (const auto& child : missing_) {
            if (!child.path.starts_with(prefix))
                continue;
            QNFileRecord record = child;
            // For a move from "x/old" to "x/new", the child "x/old/s/f" leaves "s/f" after the
            // prefix and becomes "x/new/s/f".
            record.path = item.key + "/" + child.path.substr(prefix.size());
            const DiskLookup now = qn::local_paths::findOnDisk(record.path);
            // The identity is taken only from the item the record was made for.
            if (now.metadata && (!record.inode || isSameItem(record, *now.metadata)))
                takeIdentity(record, *now.metadata);
            // The child's path changes even when nothing is found at the new place; its identity
            // then stays as recorded.
            relocated_.push_back(record);
            relocatedOld_.insert(child.path);
            ++children;
        }
        QNLogger::info("Consistency: Updated " + std::to_string(children) +
                       " child record(s) for folder move.");
    }

    // Phase 3.
    void settleVanished() {
        // Read once, so that one answer holds for all the vanished items of this run.
        const bool keepForCloudDeletion = settings_.deleteServerCopy();
        for (const auto& record : missing_) {
            if (relocatedOld_.contains(record.path))
                continue;
            // A vanished item with a cloud id keeps its record while server copies are to be
            // deleted too, since the record holds the id of that copy. With the setting off, or
            // without a cloud id, the record goes.
            if (record.remoteId && keepForCloudDeletion) {
                QNLogger::info("Consistency: Item missing at " + record.path +
                               ". Preserving for cloud deletion.");
                continue;
            }
            QNLogger::info("Consistency: Item missing at " + record.path + ". Removing DB record.");
            if (record.remoteId)
                recentDownloads_.unmark(*record.remoteId);
            deletes_.push_back(record);
        }
    }

    // Phase 4: records without a cloud id at the new places (the scan made
    // them for the moved items) give way to the relocated records.
    void saveRelocations() {
        if (relocated_.empty())
            return;
        // Say row 4, with a cloud id, moves to "new.txt", where the scan has made row 9 without
        // one. Row 9 is deleted before row 4 is saved there. A row that has its own cloud id is
        // not removed, and the id comparison keeps a record from counting as its own orphan.
        std::vector<QNFileRecord> orphans;
        for (const auto& record : relocated_) {
            const auto there = db_.getFileRecordByPath(record.path);
            if (there && !there->remoteId && there->id != record.id)
                orphans.push_back(*there);
        }
        if (!orphans.empty()) {
            try {
                db_.batchDelete(orphans);
            } catch (const std::exception&) {
            }
            QNLogger::debug([&] {
                return "Consistency: Removed " + std::to_string(orphans.size()) +
                       " orphan record(s) at moved target paths.";
            });
        }
        // A failed save is logged and the run goes on to phase 5, whose list holds none of the
        // relocated records.
        try {
            db_.batchSaveOrUpdate(relocated_);
            QNLogger::info("Consistency: Relocated " + std::to_string(relocated_.size()) +
                           " record(s) via inode-based move detection.");
        } catch (const std::exception& error) {
            QNLogger::error(std::string("Failed to batch-update moved records: ") + error.what());
        }
    }

    // Phase 5.
    void deleteRecords() {
        if (deletes_.empty())
            return;
        try {
            db_.batchDelete(deletes_);
        } catch (const std::exception& error) {
            QNLogger::error("Failed to batch-delete " + std::to_string(deletes_.size()) +
                            " inconsistent records: " + error.what());
        }
        QNLogger::debug([&] {
            return "Cleaned up " + std::to_string(deletes_.size()) +
                   " inconsistent file records from DB.";
        });
    }

    QNDatabaseManagerProtocol& db_;
    const QNSettingsManagerProtocol& settings_;
    RecentDownloads& recentDownloads_;
    // Null when no scan came just before; the file system is then asked about each record.
    const ScanSightings* sightings_;
    // These lists hold copies, so changing a path for a relocation leaves the caller's records as
    // they are.
    std::vector<QNFileRecord> missing_;
    std::vector<QNFileRecord> deletes_;
    std::vector<QNFileRecord> relocated_;
    // Old paths of relocated records, children included; filled in phase 2 and read in phases 2
    // and 3.
    std::set<std::string> relocatedOld_;
};

}  // namespace

// Sorting by path makes the order of work and of the log lines independent of the map's own order.
Records QNLocalStateManager::inPathOrder(Records records) {
    std::sort(records.begin(), records.end(),
              [](const QNFileRecord* a, const QNFileRecord* b) { return a->path < b->path; });
    return records;
}

void QNLocalStateManager::cleanUpMissingFileRecords(const std::optional<QNRecordMap>& cachedRecords,
                                                    RecentDownloads& recentDownloads) const {
    if (cachedRecords) {
        cleanUpMissingFileRecords(*cachedRecords, recentDownloads);
        return;
    }
    // This list owns the records that the pointers below refer to, so it has to live until cleanUp
    // returns.
    const std::vector<QNFileRecord> stored = dbManager_->getAllFiles();
    Records records;
    records.reserve(stored.size());
    for (const auto& record : stored)
        records.push_back(&record);
    cleanUp(std::move(records), recentDownloads, nullptr);
}

void QNLocalStateManager::cleanUpMissingFileRecords(const QNRecordMap& cachedRecords,
                                                    RecentDownloads& recentDownloads) const {
    Records records;
    records.reserve(cachedRecords.size());
    for (const auto& [path, record] : cachedRecords)
        records.push_back(&record);
    cleanUp(inPathOrder(std::move(records)), recentDownloads, nullptr);
}

// The records are only pointed to, so their owner must keep them unchanged until this returns. If
// sightings are given, the pointers must be to the very records the scan added.
void QNLocalStateManager::cleanUp(Records records, RecentDownloads& recentDownloads,
                                  const ScanSightings* sightings) const {
    if (records.empty())
        return;
    CleanUp(*dbManager_, *settingsManager_, recentDownloads, sightings).run(records);
}
