#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model/QNFileRecord.h"
#include "core/model/QNSyncConstants.h"
#include "local_changes/DetectedRename.h"

class QNDatabaseManagerProtocol;
class QNSettingsManagerProtocol;
class RecentDownloads;

// Records by their path.
using QNRecordMap = std::unordered_map<std::string, QNFileRecord>;

// Brings the file records in step with the sync folder before each full sync:
// detects renames and moves, scans the folder into the records, and settles
// the records of items that vanished or changed kind.
//
// Keeps no state between calls. Every operation blocks the calling thread
// (a sync worker, never the main queue) and may run on any thread; the sync
// cycle runs one at a time. Only the scan raises (see there). Items are recognised across
// renames by `isSameItem` (inode, device and creation time), never by the
// inode number alone. Names that are not valid UTF-8 are passed over; names
// on disk in another normalisation form than their record path are found.
class QNLocalStateManager {
  public:
    QNLocalStateManager(std::shared_ptr<QNDatabaseManagerProtocol> dbManager,
                        std::shared_ptr<QNSettingsManagerProtocol> settingsManager,
                        QNSyncConstants constants);

    // Walks the folder (at most `maxScanDepth` levels, links neither recorded
    // nor followed), hashes the files whose identity, size or modification
    // time changed (a quarantined one among them is freed: its failure count
    // is cleared and it takes the new time), records new items as
    // pendingUpload and writes the changes in one batch each for deletions
    // and saves. Returns every record that existed when it started (in its
    // changed form; records of ignored names are dropped); records it creates
    // are stored but not returned. A stop request, checked every 100 items
    // and after the walk, returns the map at once and writes nothing. When
    // the records cannot be read it raises QNError("Sync", -5) before it
    // walks: nothing is written then.
    QNRecordMap scanLocalFilesAndRefreshDB(const std::filesystem::path& syncFolder,
                                           std::stop_token stop = {}) const;

    // Settles records whose item vanished or changed kind: a moved item's
    // record (with its cloud id) follows it, a vanished item with a cloud copy
    // keeps its record while server copies are deleted, every other such
    // record is deleted (its document's recent-download mark is dropped).
    // `cachedRecords` is the scan's map; absent: every stored record.
    void cleanUpMissingFileRecords(const std::optional<QNRecordMap>& cachedRecords,
                                   RecentDownloads& recentDownloads) const;

    // Pairs records whose item is gone with untracked items of the folder that
    // are the same item renamed or moved (or, for records without an inode,
    // the one new folder under the same parent, or a file of the same
    // content). Folder pairs first, shallower old paths first. Writes nothing.
    // `cachedRecords` absent: every stored record.
    std::vector<DetectedRename> detectRenames(
        const std::filesystem::path& syncFolder,
        const std::optional<std::vector<QNFileRecord>>& cachedRecords) const;

  private:
    std::shared_ptr<QNDatabaseManagerProtocol> dbManager_;
    std::shared_ptr<QNSettingsManagerProtocol> settingsManager_;
    QNSyncConstants constants_;
};
