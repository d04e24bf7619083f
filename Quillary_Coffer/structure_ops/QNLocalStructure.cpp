/*
 * Applies cloud moves and renames to the items on disk. Both operations find the real item, check
 * source and target against the sync folder, and only then suspend the watcher and touch the disk.
 * The disk changes first, the child records follow, and the item's own record is saved last, so a
 * move that fails leaves the records at the old path. Failures end in the log, and a failed move
 * may also start a download.
 */
#include "structure_ops/QNLocalStructure.h"

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNFileCoordinator.h"
#include "platform/QNError.h"
#include "platform/Unicode.h"
#include "structure_ops/QNChildPaths.h"
#include "structure_ops/QNStructureErrors.h"
#include "structure_ops/QNStructurePaths.h"
#include "structure_ops/QNWatcherSuspension.h"
#include "transfers/QNRecordUpdates.h"

namespace fs = std::filesystem;
namespace paths = qn::local_paths;
namespace places = qn::structure_paths;
using qn::structure_errors::describe;

namespace {

// Where the item of a record is on disk (its name may be in another
// normalisation form); the record path when it cannot be found.
fs::path diskPath(const std::string& recordPath) {
    // Missing and unreadable items both yield the record path, so callers get a path in every case
    // and must not take it as proof that something is there.
    auto lookup = paths::findOnDisk(recordPath);
    return lookup.state == paths::DiskLookup::State::found ? lookup.diskPath : fs::path(recordPath);
}

}  // namespace

void QNLocalStructure::performLocalMove(const QNFileRecord& record, const CofferDocument& doc,
                                        const std::string& newPath) const {
    const auto& base = context_.base();
    const fs::path source = diskPath(record.path);
    QNLogger::info("Moving local file to match remote: " + source.filename().string() + " -> " +
                   newPath);

    // The source is checked as well as the target, since it may be the bare record path and a move
    // out of a foreign place would be as wrong as one into it.
    const fs::path folder = base.syncFolder();
    const auto target = places::placeBelow(folder, newPath);
    const auto from = places::placeBelow(folder, source.string());
    if (!target.path || !from.path) {
        QNLogger::error("Refused to move local file " + paths::printable(record.path) + " to " +
                        paths::printable(newPath) + ": " +
                        (target.path ? from.refusal : target.refusal));
        return;
    }

    // Starts after the checks and lasts until the method returns, so it spans both the move and
    // the record updates.
    QNWatcherSuspension suspension(base);
    try {
        const fs::path parent = target.path->parent_path();
        if (!places::existsItem(parent))
            fs::create_directories(parent);
        QNFileCoordinator::moveItem(source, *target.path);
    } catch (const std::exception& error) {
        moveFailed(doc, *target.path, describe(error));
        return;
    }

    // One key, built from the checked target rather than from newPath, serves the children and the
    // item itself, which keeps their paths consistent.
    const std::string moved = paths::recordKey(*target.path);
    if (paths::isFolderRecord(record))
        updateChildPaths(*base.db, record.path, moved);
    QNFileRecord updated = record;
    updated.path = moved;
    updated.lastModified = doc.lastModifiedDate();
    updated.status = QNFileStatus::synced;
    // A document without an MD5 leaves the last synced hash as it was.
    if (auto md5 = lowerCaseMd5(doc))
        updated.lastSyncedHash = *md5;
    try {
        base.db->saveOrUpdate(updated);
    } catch (const std::exception& error) {
        // The item has already moved by now, so moveFailed normally finds it at the target, logs
        // and starts no download.
        moveFailed(doc, *target.path, describe(error));
        return;
    }
    base.setLastSyncedFile(doc.name);
}

// Serves a failed move and a failed save alike, and tells them apart only by looking at the
// target. With nothing there, for instance because the source had vanished, the document is
// downloaded instead.
void QNLocalStructure::moveFailed(const CofferDocument& doc, const fs::path& target,
                                  const std::string& description) const {
    QNLogger::error("Failed to move local file: " + description);
    // Whatever is at the target (the user's own item, or this one already
    // moved) stays; the next cycle sees both as they are.
    if (places::existsItem(target)) {
        QNLogger::warning("Leaving " + paths::printable(target.string()) +
                          " alone: an item is already there");
        return;
    }
    context_.transfers->createDownloadTask(doc, {});
}

void QNLocalStructure::performRemoteRename(const QNFileRecord& record,
                                           const CofferDocument& doc) const {
    const auto& base = context_.base();
    const fs::path from = diskPath(record.path);
    // Checked before the name is joined to the folder: "a/b" would point into a subfolder, and a
    // name starting with "/" would replace the whole path when joined.
    if (auto refusal = places::nameRefusal(doc.name); !refusal.empty()) {
        QNLogger::error("Refused to rename " + paths::printable(record.path) + " to \"" +
                        paths::printable(doc.name) + "\": " + refusal);
        return;
    }
    const fs::path folder = base.syncFolder();
    const auto target = places::placeBelow(folder, (from.parent_path() / doc.name).string());
    const auto source = places::placeBelow(folder, from.string());
    if (!target.path || !source.path) {
        QNLogger::error("Refused to rename " + paths::printable(record.path) + " to \"" +
                        paths::printable(doc.name) +
                        "\": " + (target.path ? source.refusal : target.refusal));
        return;
    }
    const fs::path to = *target.path;
    // Only another item at the destination stops the rename: the item itself
    // answers there when the name differs in letter case alone on a volume
    // that ignores case.
    if (places::existsItem(to) && !places::sameItem(from, to)) {
        QNLogger::warning("Rename collision: Destination " + doc.name + " exists. Skipping.");
        return;
    }

    QNWatcherSuspension suspension(base);
    const std::string renamed = paths::recordKey(to);
    try {
        // When the name on disk already matches byte for byte, nothing is moved and only the
        // records are brought up to date.
        if (from.filename() != to.filename())
            renameInPlace(from, to);
        if (paths::isFolderRecord(record))
            updateChildPaths(*base.db, record.path, renamed);
        QNFileRecord updated = record;
        updated.path = renamed;
        updated.lastModified = doc.lastModifiedDate();
        if (auto md5 = lowerCaseMd5(doc)) {
            updated.hash = *md5;
            updated.lastSyncedHash = *md5;
        } else {
            updated.lastSyncedHash.reset();
        }
        updated.status = QNFileStatus::synced;
        base.db->saveOrUpdate(updated);
    } catch (const std::exception& error) {
        QNLogger::error("Failed to apply remote rename: " + describe(error));
        return;
    }
    base.setLastSyncedFile(doc.name);
    QNLogger::info("Applied remote rename: " + from.filename().string() + " -> " + doc.name);
}

// On a volume that ignores case, plan.txt to Plan.txt goes by way of a .qn-rename- name in the
// same folder, because the target seems taken by the item itself. When the two paths are different
// items, or the target is free, one move is enough.
void QNLocalStructure::renameInPlace(const fs::path& from, const fs::path& to) const {
    if (!places::sameItem(from, to)) {
        QNFileCoordinator::moveItem(from, to);
        return;
    }
    // The destination answers with the item itself: step aside under a
    // private name, then take the new one; come back when that fails.
    const fs::path aside = from.parent_path() / (".qn-rename-" + qn::makeUuid());
    // Stays outside the try: if this first step fails, there is nothing to bring back.
    QNFileCoordinator::moveItem(from, aside);
    try {
        QNFileCoordinator::moveItem(aside, to);
    } catch (const QNError&) {
        // Once the old name is restored, the rethrown error reaches performRemoteRename before it
        // has changed any record.
        QNFileCoordinator::moveItem(aside, from);
        throw;
    }
}
