#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"
#include "core/model/QNSyncPlan.h"
#include "core/model/SyncBookkeeping.h"

// A rename or move found in the sync folder since the records were written.
struct QNFoundRename {
    std::string oldPath;  // the path in the item's record
    std::string newPath;  // where the item is now
    bool isFolder = false;
    bool isMove = false;  // the parent folder changed (false: renamed in place)
};

// What a cycle asks of local change detection. Calls block and run on the
// cycle's worker; none raises (failures are logged and leave the records as
// they were).
class QNLocalChanges {
  public:
    virtual ~QNLocalChanges() = default;

    // Renames and moves, folders first, shallower old paths first.
    virtual std::vector<QNFoundRename> detectRenames(const std::filesystem::path& syncFolder,
                                                     const std::vector<QNFileRecord>& records) = 0;
    // Walks the folder, refreshes the records and gives them by path.
    virtual std::map<std::string, QNFileRecord> scanLocalFilesAndRefreshDB(
        const std::filesystem::path& syncFolder, std::stop_token stop) = 0;
    // Drops or relocates the records whose item vanished or changed kind.
    virtual void cleanUpMissingFileRecords(const std::map<std::string, QNFileRecord>& cachedRecords,
                                           RecentDownloads& recentDownloads) = 0;
    // The lower-case hexadecimal MD5 of a file; none when it cannot be read
    // (a folder, for one).
    virtual std::optional<std::string> md5(const std::filesystem::path& file) = 0;
};

// What a cycle asks of planning: the plan for the flattened cloud tree (each
// document with fullPath), the sync folder and the records. Blocks; raises
// nothing.
class QNPlanCalculator {
  public:
    virtual ~QNPlanCalculator() = default;
    virtual QNSyncPlan calculateSyncPlan(const std::vector<CofferDocument>& remoteDocuments,
                                         const std::filesystem::path& syncFolder,
                                         const std::vector<QNFileRecord>& cachedLocalRecords) = 0;
};
