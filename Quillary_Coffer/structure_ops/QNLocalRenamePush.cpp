/*
 * Carries a rename or move already made on disk to the cloud, then brings the stored record into
 * line. Each entry point suspends the watcher, loads the record at the old path and stops if there
 * is none; a folder's child records are rewritten before any request goes out. A record with a
 * cloud id then goes through the service, and the outcome decides which kind of rewrite saves it
 * at the new path. Exceptions from the move and rename calls are caught, so a refusal still ends
 * in a rewritten record.
 */
#include "structure_ops/QNLocalRenamePush.h"

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "platform/QNError.h"
#include "platform/Unicode.h"
#include "structure_ops/QNChildPaths.h"
#include "structure_ops/QNStructureErrors.h"
#include "structure_ops/QNWatcherSuspension.h"

namespace fs = std::filesystem;
namespace paths = qn::local_paths;
using qn::structure_errors::describe;

// Holds one of three answers: resolved with an id, resolved without one for the top level, or
// unresolved with a failure text. Test resolved before reading id, since an unresolved parent has
// no id either.
struct QNLocalRenamePush::Parent {
    bool resolved = false;
    std::optional<std::string> id;  // none: the top level
    std::string failure;
};

// Serves single files too: the folder flag picks the project or document call and whether child
// records follow. A new place under a new name takes two requests, parent first and name second,
// and the record is rewritten as a success only when both went through.
void QNLocalRenamePush::performLocalFolderMove(const std::string& from, const std::string& to) {
    const auto& base = context_.base();
    QNWatcherSuspension suspension(base);
    auto record = base.db->getFileRecordByPath(from);
    if (!record)
        return;
    const bool folder = paths::isFolderRecord(*record);
    // Comes before the first request because the items are already at their new place whatever the
    // service answers. With from /S/A and to /S/B/A, the record of /S/A/x.txt belongs at
    // /S/B/A/x.txt even if the move is refused.
    if (folder)
        updateChildPaths(*base.db, from, to);
    if (!record->remoteId) {
        rewrite(*record, to, Rewrite::localOnly, nullptr,
                "local folder move path update (no remoteId)");
        return;
    }

    // Must be settled before the move call: an unresolved parent carries no id, and sending that
    // would ask for the top level.
    const Parent parent = cloudParentOf(to);
    if (!parent.resolved) {
        QNLogger::error("Failed to move on server: " + parent.failure);
        rewrite(*record, to, Rewrite::fallback, nullptr, "fallback after move API failure");
        return;
    }
    CofferDocument moved;
    try {
        moved = folder ? base.api->moveProject(*record->remoteId, parent.id)
                       : base.api->moveDocument(*record->remoteId, parent.id);
    } catch (const std::exception& error) {
        QNLogger::error("Failed to move on server: " + describe(error));
        rewrite(*record, to, Rewrite::fallback, nullptr, "fallback after move API failure");
        return;
    }
    const std::string newName = paths::lastComponent(to);
    // /S/A/Plan moved to /S/B/Plan keeps its name and sends nothing more; moved to /S/B/Draft it
    // is renamed as well. The comparison is canonical, so names that differ only in Unicode
    // normalisation cause no request.
    if (!qn::canonicallyEqual(paths::lastComponent(from), newName)) {
        try {
            moved = renameInCloud(*record, newName);
        } catch (const std::exception& error) {
            QNLogger::error("Failed to rename on server: " + describe(error));
            // The cloud item already has its new parent here, but the record still falls back as a
            // whole so that the missing name is sent later.
            rewrite(*record, to, Rewrite::fallback, nullptr, "fallback after rename API failure");
            return;
        }
    }
    rewrite(*record, to, Rewrite::success, &moved, "after folder move API success");
    base.setLastSyncedFile(newName);
}

void QNLocalRenamePush::performLocalFolderRename(const std::string& from, const std::string& to) {
    const auto& base = context_.base();
    QNWatcherSuspension suspension(base);
    auto record = base.db->getFileRecordByPath(from);
    if (!record)
        return;
    updateChildPaths(*base.db, from, to);
    if (!record->remoteId) {
        rewrite(*record, to, Rewrite::localOnly, nullptr, "local folder rename path update");
        return;
    }
    const std::string newName = paths::lastComponent(to);
    try {
        const CofferDocument renamed = renameInCloud(*record, newName);
        rewrite(*record, to, Rewrite::success, &renamed, "after folder rename API success");
    } catch (const std::exception& error) {
        QNLogger::error("Failed to rename on server: " + describe(error));
        rewrite(*record, to, Rewrite::fallback, nullptr, "fallback after rename API failure");
        return;
    }
    base.setLastSyncedFile(newName);
}

// The parent stays the same in a rename, so no cloud folder is looked up, and a file has no child
// records to rewrite.
void QNLocalRenamePush::performLocalRename(const std::string& from, const std::string& to) {
    const auto& base = context_.base();
    QNWatcherSuspension suspension(base);
    auto record = base.db->getFileRecordByPath(from);
    if (!record)
        return;
    if (!record->remoteId) {
        rewrite(*record, to, Rewrite::localOnly, nullptr, "local rename path update");
        return;
    }
    const std::string newName = paths::lastComponent(to);
    try {
        const CofferDocument renamed = base.api->renameDocument(*record->remoteId, newName);
        rewrite(*record, to, Rewrite::success, &renamed, "after rename API success");
    } catch (const std::exception& error) {
        // As for folders: the record follows the file, and its upload (which
        // sends the name) carries the rename later.
        QNLogger::error("Failed to rename on server: " + describe(error));
        rewrite(*record, to, Rewrite::fallback, nullptr, "fallback after file rename API failure");
        return;
    }
    base.setLastSyncedFile(newName);
}

QNLocalRenamePush::Parent QNLocalRenamePush::cloudParentOf(const std::string& to) const {
    const auto& base = context_.base();
    const std::string parentPath = fs::path(paths::standardise(to)).parent_path().string();
    // With the sync folder at /S, an item at /S/a.txt is answered here without an id, while
    // /S/A/a.txt goes on to the record of /S/A.
    if (qn::canonicallyEqual(parentPath, base.syncFolder().string()))
        return {true, std::nullopt, {}};
    auto parentRecord = base.db->getFileRecordByPath(parentPath);
    if (parentRecord && parentRecord->remoteId)
        return {true, parentRecord->remoteId, {}};

    // Takes the path of the item, not of its parent. A resolution without an id counts as a
    // failure, because the top level was answered above.
    const auto resolution = context_.transfers->parentFolders().ensureParentFoldersExist(to);
    if (!resolution.resolved() || !resolution.parentId)
        return {false, std::nullopt,
                "no cloud folder for " + paths::printable(parentPath) +
                    (resolution.failure.empty() ? "" : ": " + resolution.failure)};
    // A folder record still waiting for its upload takes the project found
    // or made for it, so that its upload does not make a second one.
    if (parentRecord) {
        // Read again because resolving the folders may have written this record in the meantime.
        // It is linked only if it is still there, still a folder and still without a cloud id.
        parentRecord = base.db->getFileRecordByPath(parentPath);
        if (parentRecord && !parentRecord->remoteId && paths::isFolderRecord(*parentRecord)) {
            parentRecord->remoteId = resolution.parentId;
            parentRecord->lastSyncedHash = std::string(QNFileRecord::kFolderHash);
            parentRecord->status = QNFileStatus::synced;
            context_.transfers->records().dbSaveOrUpdate(*parentRecord,
                                                         "linking folder to its cloud project");
        }
    }
    return {true, resolution.parentId, {}};
}

// The record must have a cloud id: it is dereferenced without a test, so callers check it first.
CofferDocument QNLocalRenamePush::renameInCloud(const QNFileRecord& record,
                                                const std::string& name) const {
    auto& api = *context_.base().api;
    return paths::isFolderRecord(record) ? api.renameProject(*record.remoteId, name)
                                         : api.renameDocument(*record.remoteId, name);
}

// Works on its own copy of the record, so the caller's stays as loaded. doc must be set for
// success, where its date is read; the other kinds pass null.
void QNLocalRenamePush::rewrite(QNFileRecord record, const std::string& to, Rewrite kind,
                                const CofferDocument* doc, const std::string& label) const {
    const auto& base = context_.base();
    record.path = to;
    // A name or a place the back end refused is gone: the item is tried afresh.
    record.failureCount = 0;
    // If the metadata at the new path cannot be read, the record keeps the identity it had.
    if (auto metadata = QNHasher::metadata(to))
        takeIdentity(record, *metadata);
    switch (kind) {
        case Rewrite::localOnly:
            record.lastModified = base.clock->now();
            break;
        case Rewrite::success:
            record.lastModified = doc->lastModifiedDate();
            // The rename is done; content still waiting for its upload still
            // waits (the document may hold nothing yet).
            if (record.status != QNFileStatus::pendingUpload)
                record.status = QNFileStatus::synced;
            break;
        case Rewrite::fallback:
            record.lastModified = base.clock->now();
            record.status = QNFileStatus::pendingUpload;
            break;
    }
    context_.transfers->records().dbSaveOrUpdate(record, label);
}
