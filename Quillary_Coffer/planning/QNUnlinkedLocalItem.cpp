// A local item without a record of the document sits at the document's place.

#include <chrono>

#include "core/logging/QNLogger.h"
#include "local_changes/QNItemIdentity.h"
#include "planning/QNBidirectionalSyncStrategy.h"
#include "planning/QNPlanEdits.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningText.h"
#include "planning/QNSyncDBHelpers.h"

using namespace qn::planning;

namespace {

// Changes on either side within this time make a mismatch a question for the user.
constexpr std::chrono::seconds kRecentWindow{3600};

// The record at the path as stored, or a new one for it.
QNFileRecord recordAt(QNDatabaseManagerProtocol& db, const std::string& path, bool& existed) {
    // `existed` tells the caller whether a row was found. A new record has only its path set and
    // reaches the store only when the caller saves it.
    auto stored = db.getFileRecordByPath(path);
    existed = stored.has_value();
    if (stored)
        return *stored;
    QNFileRecord fresh;
    fresh.path = path;
    return fresh;
}

// Without metadata the record keeps the identity it already had.
void takeLocalIdentity(QNFileRecord& record, const std::optional<QNFileMetadata>& metadata) {
    if (metadata)
        takeIdentity(record, *metadata);
}

}  // namespace

// Settles the place in one of four ways: link a folder to its project, adopt a file with equal
// content, raise a collision, or set the local item aside and download the document. Each way out
// ends with clearUploadsOfPath for the place, so a new branch has to keep to that. Failed record
// writes are only logged, and the plan is still changed.
void QNBidirectionalSyncStrategy::handleUnlinkedLocalItem(const CofferDocument& remoteDoc,
                                                          const std::string& expectedLocalPath,
                                                          const std::string& syncRoot,
                                                          QNSyncPlan& plan,
                                                          QNDatabaseManagerProtocol& dbManager) {
    auto& fileSystem = *tools().fileSystem;
    bool existed = false;
    // A folder at the place of a document that is no project falls through and is handled as a
    // mismatch.
    if (fileSystem.kind(expectedLocalPath) == QNItemKind::folder && isProject(remoteDoc)) {
        QNFileRecord folder = recordAt(dbManager, expectedLocalPath, existed);
        // A record that already existed keeps its hash and date; only its link, synced hash and
        // status are renewed.
        if (!existed) {
            folder.hash = QNFileRecord::kFolderHash;
            folder.lastModified = remoteDoc.lastModifiedDate();
        }
        folder.remoteId = remoteDoc.id;
        folder.lastSyncedHash = std::string(QNFileRecord::kFolderHash);
        folder.status = QNFileStatus::synced;
        QNSyncDBHelpers::saveOrUpdate(
            folder, dbManager,
            (existed ? "linking folder " : "new folder record ") + remoteDoc.name);
        clearUploadsOfPath(plan, expectedLocalPath);
        return;
    }

    // Only a file has content to compare: a folder never matches a document.
    const bool isFile = fileSystem.kind(expectedLocalPath) == QNItemKind::file;
    // A folder, or a file whose hash can't be had, gives an empty string here.
    const auto localHash =
        isFile ? asciiLower(fileSystem.md5(expectedLocalPath).value_or("")) : std::string();
    // Both sides end up in one form: a local "AB12" and a cloud " ab12 " both become "ab12".
    const auto remoteHash = normalisedHash(remoteDoc.md5.value_or(""));
    const auto metadata = fileSystem.metadata(expectedLocalPath);
    // Two empty hashes are equal but prove nothing, as with a folder and a document without an
    // md5, so an empty one never counts as a match.
    if (!localHash.empty() && localHash == remoteHash) {
        QNFileRecord adopted = recordAt(dbManager, expectedLocalPath, existed);
        adopted.remoteId = remoteDoc.id;
        adopted.hash = localHash;
        adopted.lastSyncedHash = localHash;
        // The record takes the cloud's date, not the file's own modification time.
        adopted.lastModified = remoteDoc.lastModifiedDate();
        takeLocalIdentity(adopted, metadata);
        adopted.status = QNFileStatus::synced;
        QNSyncDBHelpers::saveOrUpdate(
            adopted, dbManager,
            (existed ? "linking file " : "new file record ") + remoteDoc.name + " (hash match)");
        clearUploadsOfPath(plan, expectedLocalPath);
        return;
    }

    const auto now = tools().clock->now();
    const auto localTime = metadata ? metadata->modificationDate : distantPast();
    // One recent side is enough. A change 3599 seconds ago is recent, one exactly 3600 seconds ago
    // is not, and a date in the future gives a negative age and so counts as recent.
    const bool recent =
        now - localTime < kRecentWindow || now - remoteDoc.lastModifiedDate() < kRecentWindow;
    if (recent) {
        QNLogger::warning("[Bidirectional] Hash mismatch with recent modification for: " +
                          remoteDoc.name + ". Showing conflict dialog.");
        raiseUnlinkedCollision(remoteDoc, expectedLocalPath, localHash, metadata, plan, dbManager);
        clearUploadsOfPath(plan, expectedLocalPath);
        return;
    }

    QNLogger::info("[Bidirectional] Hash mismatch, no DB record for: " + remoteDoc.name +
                   ". Renaming local to .conflicted and downloading remote.");
    // The name must be settled before the move, since the item's new record uses it too.
    const auto asidePath = freeSetAsidePath(expectedLocalPath);
    // A returned value is the failure text; an empty result means that the item has moved.
    if (const auto failure = fileSystem.moveItem(syncRoot, expectedLocalPath, asidePath)) {
        // Neither side may overwrite the other without the user: the local
        // item stays where it is and the pair becomes a collision.
        QNLogger::warning("[Bidirectional] Failed to rename local file to .conflicted: " +
                          *failure + ". Raising a collision instead.");
        raiseUnlinkedCollision(remoteDoc, expectedLocalPath, localHash, metadata, plan, dbManager);
        clearUploadsOfPath(plan, expectedLocalPath);
        return;
    }
    const auto newName = lastPathComponent(asidePath);
    QNLogger::info("[Bidirectional] Renamed local file to: " + newName);
    // The moved item gets a record of its own under the new path. No remoteId is set, so it isn't
    // tied to the document that will take the old place.
    QNFileRecord aside;
    aside.path = asidePath;
    aside.lastModified = metadata ? metadata->modificationDate : now;
    // Anything that is not a file gets the folder mark in place of a content hash.
    aside.hash = isFile ? localHash : std::string(QNFileRecord::kFolderHash);
    takeLocalIdentity(aside, metadata);
    aside.status = QNFileStatus::synced;
    QNSyncDBHelpers::saveOrUpdate(aside, dbManager, "conflicted-rename record for " + newName);
    // Runs only after a successful move. Had the move failed, the old record would still describe
    // the item at this path, and the early return above leaves it alone.
    if (const auto old = dbManager.getFileRecordByPath(expectedLocalPath))
        QNSyncDBHelpers::deleteRecord(*old, dbManager, "conflicted-rename old record cleanup");
    // The place is free by now, so the download doesn't meet the local item there.
    plan.downloads.push_back(remoteDoc);
    clearUploadsOfPath(plan, expectedLocalPath);
}

// Used both for a recent mismatch and when setting the item aside failed. It leaves the local item
// untouched and queues no download: it writes the conflicted record and adds the pair to the
// plan's conflicts.
void QNBidirectionalSyncStrategy::raiseUnlinkedCollision(
    const CofferDocument& remoteDoc, const std::string& expectedLocalPath,
    const std::string& localHash, const std::optional<QNFileMetadata>& metadata, QNSyncPlan& plan,
    QNDatabaseManagerProtocol& dbManager) {
    // The scan has usually recorded the item already: that record becomes the
    // conflicted one, so it cannot be auto-linked and overwritten next cycle.
    bool existed = false;
    QNFileRecord collision = recordAt(dbManager, expectedLocalPath, existed);
    collision.remoteId = remoteDoc.id;
    collision.lastModified = metadata ? metadata->modificationDate : distantPast();
    // An existing record is overwritten only by a real hash, while a new record takes the local
    // hash even when it is empty.
    if (!existed || !localHash.empty())
        collision.hash = localHash;  // a folder's record keeps its folder mark
    // The two sides have no content in common that was ever synced, so no earlier synced hash may
    // remain.
    collision.lastSyncedHash.reset();
    takeLocalIdentity(collision, metadata);
    collision.status = QNFileStatus::conflicted;
    QNSyncDBHelpers::saveOrUpdate(collision, dbManager,
                                  "recent collision conflict " + remoteDoc.name);
    // Added after the save, so the plan carries the record as the store left it, and added even if
    // that save failed.
    plan.conflicts.emplace_back(collision, remoteDoc, QNConflictType::collision);
}

std::string QNBidirectionalSyncStrategy::freeSetAsidePath(const std::string& expectedLocalPath) {
    auto& fileSystem = *tools().fileSystem;
    std::string candidate = expectedLocalPath + ".conflicted";
    for (int k = 2; fileSystem.exists(candidate); ++k)
        candidate = expectedLocalPath + ".conflicted " + std::to_string(k);
    return candidate;
}
