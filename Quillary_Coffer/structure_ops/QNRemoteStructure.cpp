/*
 * Carries a local move or a change of trash state to the cloud, then brings the records into line
 * with it. The service is called first and records change only after it has accepted, so a refused
 * call is logged and leaves them as they were. Trashing takes one of two paths by the kind of
 * record, because a folder's child records have to be handled along with its own.
 */
#include "structure_ops/QNRemoteStructure.h"

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "structure_ops/QNStructureErrors.h"
#include "structure_ops/QNWatcherSuspension.h"

namespace paths = qn::local_paths;
using qn::structure_errors::describe;

namespace {

const char* kindWord(const QNFileRecord& record) {
    return paths::isFolderRecord(record) ? "folder" : "document";
}

// A failed delete is swallowed, so one stubborn record does not keep a folder's other child
// records from being dropped.
void deleteQuietly(QNDatabaseManagerProtocol& db, const QNFileRecord& record) {
    try {
        db.deleteRecord(record);
    } catch (const std::exception&) {
    }
}

}  // namespace

void QNRemoteStructure::performRemoteMove(const QNFileRecord& record,
                                          const std::optional<std::string>& parentId) const {
    // The cloud id is the only handle the service calls take, so an item without one cannot be
    // moved.
    if (!record.remoteId) {
        QNLogger::warning("Cannot move item without remote ID: " + record.path);
        return;
    }
    const auto& base = context_.base();
    const std::string name = paths::lastComponent(record.path);
    // The word "root" serves the log texts only; the service receives the empty parentId itself.
    const std::string parentText = parentId.value_or("root");
    // Lives until the function returns, so it spans both the cloud call and the record update.
    QNWatcherSuspension suspension(base);
    CofferDocument moved;
    try {
        moved = paths::isFolderRecord(record) ? base.api->moveProject(*record.remoteId, parentId)
                                              : base.api->moveDocument(*record.remoteId, parentId);
    } catch (const std::exception& error) {
        QNLogger::error(std::string("Failed to move ") + kindWord(record) + " '" + name +
                        "': " + describe(error));
        return;
    }
    // Only the time and the status change; path, hashes and cloud id carry over from the given
    // record.
    QNFileRecord updated = record;
    updated.lastModified = moved.lastModifiedDate();
    updated.status = QNFileStatus::synced;
    context_.transfers->records().dbSaveOrUpdate(updated,
                                                 "after move " + name + " to " + parentText);
    base.setLastSyncedFile(name);
    QNLogger::info(std::string("Successfully moved ") + kindWord(record) + " '" + name +
                   "' to parent: " + parentText);
}

void QNRemoteStructure::performRemoteTrash(const QNFileRecord& record, bool trash) const {
    if (!record.remoteId)
        return;
    const std::string name = paths::lastComponent(record.path);
    if (paths::isFolderRecord(record))
        trashFolder(record, trash, name);
    else
        trashDocument(record, trash, name);
}

void QNRemoteStructure::trashFolder(const QNFileRecord& record, bool trash,
                                    const std::string& name) const {
    const auto& base = context_.base();
    // Read before the cloud call, so that the same list serves the marks, the deletions and the
    // count in the final log line.
    const auto children = base.db->getChildRecords(record.path);
    QNLogger::debug("Found " + std::to_string(children.size()) + " child record(s) for folder '" +
                    name + "'");
    try {
        base.api->trashProject(*record.remoteId, trash);
    } catch (const std::exception& error) {
        QNLogger::error("Failed to trash folder '" + name + "': " + describe(error));
        return;
    }
    if (trash) {
        // Marked only once the service has accepted, so a refused call leaves no mark behind. A
        // restore adds no marks.
        base.recentlyTrashed->mark(*record.remoteId);
        // A child without a cloud id has nothing to mark, but its record is dropped below all the
        // same.
        for (const auto& child : children)
            if (child.remoteId)
                base.recentlyTrashed->mark(*child.remoteId);
    }
    // Trashed or restored, the cloud now describes the contents afresh: the
    // next listing decides what they are.
    for (const auto& child : children) {
        deleteQuietly(*base.db, child);
        QNLogger::debug("Deleted child record: " + paths::lastComponent(child.path));
    }
    QNLogger::info(std::string("Successfully ") + (trash ? "trashed" : "restored") + " folder '" +
                   name + "' and " + std::to_string(children.size()) + " child record(s)");
    // The folder's own record goes last. After a restore it stays, still linked by its cloud id,
    // while its child records are gone.
    if (trash)
        deleteQuietly(*base.db, record);
}

void QNRemoteStructure::trashDocument(const QNFileRecord& record, bool trash,
                                      const std::string& name) const {
    const auto& base = context_.base();
    try {
        base.api->trashDocument(*record.remoteId, trash);
    } catch (const std::exception& error) {
        QNLogger::error("Failed to trash document '" + name + "': " + describe(error));
        return;
    }
    if (trash)
        base.recentlyTrashed->mark(*record.remoteId);
    QNLogger::info(std::string("Successfully ") + (trash ? "trashed" : "restored") + " document '" +
                   name + "'");
    // A restored document keeps its record unchanged.
    if (trash)
        deleteQuietly(*base.db, record);
}
