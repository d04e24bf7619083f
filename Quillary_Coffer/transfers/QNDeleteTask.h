#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/model/QNFileRecord.h"
#include "transfers/QNRecordUpdates.h"
#include "transfers/QNTransferContext.h"

// Carries out one deletion of a plan. The local item still there: in
// bidirectional mode what is unchanged since the last sync goes to the
// desktop trash (for good only where the volume has none) while anything
// created or edited since stays, unrecorded, so the next cycle uploads it as
// new; in cloud-only mode only the record goes. The local item gone: the
// cloud copy goes to the cloud trash when linked and "deleteServerCopy" is
// on, except what changed in the cloud since this computer's last sync
// (another device's version, also one that lands as it goes: it stays, and
// a folder keeps what changed in it, see QNFolderTrash). A record already
// gone (its folder's deletion took it along) is settled. The record (and a
// folder's child records) is removed, except the
// records of unchanged items that could not be removed and of everything
// below them: those stay so that the next cycle tries the removal again
// instead of uploading them as new. With a record that goes goes any
// authorisation of the deletion of its path. Nothing raises. Blocking, on a
// worker.
class QNDeleteTask {
  public:
    QNDeleteTask(const QNTransferContext& context, const QNRecordUpdates& records)
        : context_(context), records_(records) {}

    void createDeleteTask(const QNFileRecord& record) const;

  private:
    // Whether the document's content differs from what this agent last
    // synchronised (another device's edit). Raises the service's error.
    bool changedInCloudSinceSync(const QNFileRecord& record) const;
    // The end of the log line of a deletion left to another device's version.
    std::string whatBringsItBack() const;
    // Takes a document out of the cloud trash again (logs a failure).
    void restoreFromTrash(const std::string& remoteId, const std::string& name) const;
    // What a local folder deletion removes: whole items (a folder with all
    // below it) and every path that goes with them.
    struct Removal {
        std::vector<std::filesystem::path> items;
        std::vector<std::string> vanishing;
        int kept = 0;
    };

    // False when the item itself could not be removed: its record stays.
    bool deleteLocalItem(const QNFileRecord& record, const std::filesystem::path& item,
                         const std::string& name) const;
    void useUpAuthorisations(const std::vector<std::string>& candidates) const;
    // True when everything in `folder` may go (it goes whole then); otherwise
    // the removable parts are added to `removal`.
    bool collect(const std::filesystem::path& folder,
                 const std::map<std::string, QNFileRecord>& children, Removal& removal) const;
    bool removeItem(const std::filesystem::path& item) const;
    void trashInCloud(const QNFileRecord& record, const std::string& name) const;
    // Every record below the folder except those at or below `keptItems`.
    void deleteChildRecords(const std::string& folderPath,
                            const std::vector<std::string>& keptItems) const;

    const QNTransferContext& context_;
    const QNRecordUpdates& records_;
};

// True when the file at `path` holds the contents `record` last synchronised.
bool isUnchangedSinceSync(const QNFileRecord& record, const std::filesystem::path& path);
