/*
 * Settles one deletion of a synchronised item on the side where the item still exists.
 * createDeleteTask looks on disk first: an item found there goes to deleteLocalItem unless the
 * mode is cloud-only, and one missing there goes to trashInCloud when it is linked and the setting
 * asks for it. For a local folder, collect sorts the contents into removable and kept without
 * touching the disk, and removeItem then acts on that list. Records are deleted after the items,
 * and authorisations are used up last, because a missing record is what marks a path as settled.
 */
#include "transfers/QNDeleteTask.h"

#include <algorithm>
#include <map>

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "local_changes/QNFileCoordinator.h"
#include "local_changes/QNHasher.h"
#include "transfers/QNFolderTrash.h"
#include "transfers/QNPathContainment.h"

namespace fs = std::filesystem;
namespace paths = qn::local_paths;

namespace {

// The slash test keeps neighbours with a common prefix apart: for the item "a/b", the paths "a/b"
// and "a/b/c.txt" match, while "a/bc.txt" does not, since its character at index 3 is "c". The
// comparison is byte by byte, so both sides must be written as record paths. An empty list matches
// nothing.
bool isAtOrBelowAny(const std::string& recordPath, const std::vector<std::string>& items) {
    return std::ranges::any_of(items, [&recordPath](const std::string& item) {
        return recordPath == item ||
               (recordPath.size() > item.size() && recordPath.starts_with(item) &&
                recordPath[item.size()] == '/');
    });
}

// "a.txt, b/c.txt and 3 more": the first of many paths, for a log line.
std::string namedPaths(const std::vector<std::string>& items) {
    // With 13 paths the first ten are named and the text ends in " and 3 more"; with exactly ten
    // nothing is appended.
    constexpr size_t kNamed = 10;
    std::string text;
    for (size_t i = 0; i < std::min(items.size(), kNamed); ++i)
        text += (i ? ", " : "") + paths::printable(items[i]);
    if (items.size() > kNamed)
        text += " and " + std::to_string(items.size() - kNamed) + " more";
    return text;
}

}  // namespace

bool isUnchangedSinceSync(const QNFileRecord& record, const fs::path& path) {
    // Without a synced hash there is nothing to compare with, so the file counts as changed and is
    // kept.
    if (!record.lastSyncedHash || paths::isFolderRecord(record))
        return false;
    const auto metadata = QNHasher::metadata(path);
    // An unreadable file yields no hash, which cannot equal the synced hash known to exist here,
    // so it counts as changed too.
    return metadata && metadata->isRegularFile() && QNHasher::md5(path) == record.lastSyncedHash;
}

void QNDeleteTask::createDeleteTask(const QNFileRecord& record) const {
    if (record.id && !context_.db->getFileRecordById(*record.id)) {
        // Settled already: the deletion of its folder took it along.
        QNLogger::debug("Deletion already settled: " + paths::lastComponent(record.path));
        return;
    }
    // The removals below are the agent's own, and the watcher must not take them for the user's
    // changes. The matching call is the last step of this method.
    context_.suspendWatcher();
    const std::string name = paths::lastComponent(record.path);
    const auto lookup = paths::findOnDisk(record.path);
    // A lookup that ends neither in found nor in missing still counts as existing, so an undecided
    // lookup cannot lead to the cloud copy being trashed.
    const bool exists = lookup.state != paths::DiskLookup::State::missing;
    // The child paths are gathered before anything is deleted, because their records may be gone
    // when the authorisations are settled at the end.
    std::vector<std::string> settled = {record.path};
    if (paths::isFolderRecord(record)) {
        for (const auto& child : context_.db->getChildRecords(record.path))
            settled.push_back(child.path);
    }
    bool recordGoes = true;
    if (exists && context_.settings->syncMode() == QNSyncMode::cloudOnly) {
        QNLogger::info("Cloud-only mode: Not deleting local item, just unlinking: " + name);
    } else if (exists) {
        recordGoes =
            deleteLocalItem(record,
                            lookup.state == paths::DiskLookup::State::found ? lookup.diskPath
                                                                            : fs::path(record.path),
                            name);
    } else if (record.remoteId && context_.settings->deleteServerCopy()) {
        // trashInCloud relies on the remoteId that this branch has just tested.
        trashInCloud(record, name);
    }
    // False only when the item itself could not be removed. An item kept because it was edited
    // still loses its record, which is what makes it look new afterwards.
    if (recordGoes)
        records_.dbDelete(record, "delete task " + name);
    useUpAuthorisations(settled);
    context_.setLastSyncedFile(name);
    context_.unsuspendWatcher();
}

// The deletion is settled for every path whose record is gone: its
// authorisation is used up, so a later item there is asked about again. A
// path whose record stays (a cloud trash that failed) keeps it.
void QNDeleteTask::useUpAuthorisations(const std::vector<std::string>& candidates) const {
    QNAuthorizedDeletes authorized(context_.settings->defaults(), context_.clock);
    const auto consent = authorized.read();
    std::vector<std::string> settled;
    for (const auto& path : candidates) {
        // The consent is tested first, so the database is asked only about paths that have one.
        if (consent.mentions(path) && !context_.db->getFileRecordByPath(path))
            settled.push_back(path);
    }
    if (!settled.empty())
        authorized.consume(settled);
}

// Works in three steps: decide what may go, authorise all those paths, then remove. Nothing on
// disk changes before the whole decision is made.
bool QNDeleteTask::deleteLocalItem(const QNFileRecord& record, const fs::path& item,
                                   const std::string& name) const {
    const fs::path folder = context_.syncFolder();
    const auto contained = qn::containment::validatePathContainment(item, folder);
    // The sync folder itself counts as outside here, so a record that leads to it cannot remove
    // everything.
    if (!contained || paths::standardise(item.string()) == folder.string() ||
        !qn::containment::resolvesInside(item, folder)) {
        QNLogger::error("Refusing to delete an item outside the sync folder: " +
                        paths::printable(item.string()));
        // Nothing was removed, yet the answer is true, so the caller drops the record.
        return true;
    }
    const bool isFolder = paths::isFolderRecord(record);
    Removal removal;
    if (isFolder) {
        // Keyed by record path, so that collect can look up each entry it meets on disk.
        std::map<std::string, QNFileRecord> children;
        for (auto& child : context_.db->getChildRecords(record.path))
            children.emplace(child.path, std::move(child));
        // symlink_status does not follow links: a link that now stands in the folder's place is
        // counted as kept and is not walked into. When collect returns false it has already filled
        // in the removable parts.
        if (fs::is_directory(fs::symlink_status(item)) && collect(item, children, removal)) {
            // A whole folder is a single item. For "d" with unchanged "a.txt" and "b.txt", items
            // holds only "d", while vanishing holds "d/a.txt", "d/b.txt" and "d".
            removal.items = {item};
            removal.vanishing.push_back(item.string());
        } else if (!fs::is_directory(fs::symlink_status(item))) {
            ++removal.kept;
        }
    } else if (isUnchangedSinceSync(record, item)) {
        removal.items = {item};
        removal.vanishing = {item.string()};
    } else {
        ++removal.kept;
    }

    QNAuthorizedDeletes authorized(context_.settings->defaults(), context_.clock);
    // Authorising comes before the first removal, so that no path disappears without its
    // authorisation even if the work stops halfway.
    for (const auto& path : removal.vanishing)
        authorized.authorize(path);
    // Record paths of the items that stayed although they were to go.
    std::vector<std::string> failed;
    for (const auto& path : removal.items) {
        // One failure does not stop the rest. It is noted as a record key because it is compared
        // with record paths below.
        if (!removeItem(path))
            failed.push_back(paths::recordKey(path));
    }
    if (removal.kept > 0)
        QNLogger::info("Keeping " + std::to_string(removal.kept) +
                       " item(s) created or changed since the last sync: " + name);
    else if (failed.empty())
        QNLogger::info(std::string("Deleted local ") + (isFolder ? "folder" : "file") + ": " +
                       name);
    if (!failed.empty())
        QNLogger::info(
            "Keeping the records of " + std::to_string(failed.size()) +
            " item(s) that could not be removed, for the next sync to try again: " + name);
    // Must come after the removals, since the failed items decide which child records stay.
    if (isFolder)
        deleteChildRecords(record.path, failed);
    // If the folder "d" was to go whole and failed, "d" is in the list and its record stays. If
    // only the part "d/a.txt" failed, "d" is not at or below it, so the record of "d" goes.
    return !isAtOrBelowAny(record.path, failed);
}

// Works depth first and only decides. Either the whole folder may go and just the vanishing paths
// are handed up, or it stays and its removable parts become separate items. A folder with an
// unchanged "a.txt" and a new "b.txt" gives one item, "a.txt", a kept count of 1, and false. An
// empty folder is whole.
bool QNDeleteTask::collect(const fs::path& folder,
                           const std::map<std::string, QNFileRecord>& children,
                           Removal& removal) const {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        // A folder that cannot be listed may hold anything, so it counts as one kept item and the
        // folders above it stay as well.
        ++removal.kept;
        return false;
    }
    // Gathered apart from the caller's result, because only after the last entry is it known
    // whether the items are needed one by one.
    Removal parts;
    bool whole = true;
    for (const auto& entry : entries) {
        const fs::path path = entry.path();
        const auto record = children.find(paths::recordKey(path));
        const bool known = record != children.end();
        std::error_code statError;
        // Links are not followed: a link to a folder takes the file branch below, and nothing
        // behind it is visited.
        const auto status = entry.symlink_status(statError);
        bool removable = false;
        if (!statError && fs::is_directory(status)) {
            Removal inner;
            const bool innerWhole = collect(path, children, inner);
            removable = innerWhole && known && paths::isFolderRecord(record->second);
            if (removable) {
                // Only the paths are taken over, since the subfolder itself is added below as one
                // item that covers them.
                parts.vanishing.insert(parts.vanishing.end(), inner.vanishing.begin(),
                                       inner.vanishing.end());
            } else if (innerWhole) {
                ++parts.kept;  // a folder made since the last sync stays whole
            } else {
                // The subfolder has to stay, so its removable parts are passed up one by one and
                // this folder is no longer whole either.
                parts.items.insert(parts.items.end(), inner.items.begin(), inner.items.end());
                parts.vanishing.insert(parts.vanishing.end(), inner.vanishing.begin(),
                                       inner.vanishing.end());
                parts.kept += inner.kept;
            }
        } else {
            // The test for known must come first: without a record the iterator is the end of the
            // map and cannot be read.
            removable = known && isUnchangedSinceSync(record->second, path);
            if (!removable)
                ++parts.kept;
        }
        if (removable) {
            parts.items.push_back(path);
            parts.vanishing.push_back(path.string());
        }
        whole = whole && removable;
    }
    if (whole) {
        // Everything below goes with the folder: only the paths are needed.
        removal.vanishing.insert(removal.vanishing.end(), parts.vanishing.begin(),
                                 parts.vanishing.end());
        return true;
    }
    // The folder stays, so its removable entries go to the caller as items of their own.
    removal.items.insert(removal.items.end(), parts.items.begin(), parts.items.end());
    removal.vanishing.insert(removal.vanishing.end(), parts.vanishing.begin(),
                             parts.vanishing.end());
    removal.kept += parts.kept;
    return false;
}

bool QNDeleteTask::removeItem(const fs::path& item) const {
    try {
        // Permanent removal follows only when the trash answers false. A QNError from the trash
        // skips it, so a failed move to the trash does not become a deletion for good.
        if (!context_.trash(item))
            QNFileCoordinator::removeItem(item);  // no trash on this volume
        return true;
    } catch (const QNError& error) {
        QNLogger::error("Failed to delete local item: " + error.description());
        return false;
    }
}

void QNDeleteTask::deleteChildRecords(const std::string& folderPath,
                                      const std::vector<std::string>& keptItems) const {
    size_t deleted = 0;
    for (const auto& child : context_.db->getChildRecords(folderPath)) {
        if (isAtOrBelowAny(child.path, keptItems))
            continue;
        // A record that cannot be deleted does not hold up the others.
        try {
            context_.db->deleteRecord(child);
        } catch (...) {
        }
        ++deleted;
    }
    QNLogger::debug("Cleaned up " + std::to_string(deleted) +
                    " child record(s) after local folder deletion");
}

bool QNDeleteTask::changedInCloudSinceSync(const QNFileRecord& record) const {
    const CofferDocument current = context_.api->getDocumentDetails(*record.remoteId);
    // A document already in the cloud trash gives false whatever version it holds.
    return !current.deletedAt && current.holdsForeignVersion(ownVersionsOf(record.lastSyncedHash));
}

void QNDeleteTask::restoreFromTrash(const std::string& remoteId, const std::string& name) const {
    try {
        // The flag false takes the document out of the trash; true puts it in.
        context_.api->trashDocument(remoteId, false);
    } catch (const QNError& error) {
        QNLogger::error("Another device changed " + name +
                        " as it was moved to the cloud trash, and taking it out of the trash "
                        "failed: " +
                        error.description());
        return;
    }
    QNLogger::info("Restored " + name +
                   " from the cloud trash: another device changed it as it was deleted; " +
                   whatBringsItBack());
}

std::string QNDeleteTask::whatBringsItBack() const {
    // Cloud-only sync downloads nothing: the new version stays in Coffer.
    return context_.settings->syncMode() == QNSyncMode::bidirectional
               ? "the next sync brings the new version back"
               : "the new version stays in Coffer";
}

void QNDeleteTask::trashInCloud(const QNFileRecord& record, const std::string& name) const {
    const std::string& remoteId = *record.remoteId;
    QNLogger::info("Moving to trash in cloud: " + name + " (remoteId: " + remoteId + ")");
    if (!paths::isFolderRecord(record)) {
        QNLogger::info("Trashing document: " + name);
        try {
            // The version is checked twice because checking and trashing are separate requests.
            // This first check spares a newer version the trip to the trash; the one after
            // trashing catches an upload that arrived in between.
            if (changedInCloudSinceSync(record)) {
                // Deleted here, edited on another device: the edit is kept in
                // Coffer, and the record goes (two-way sync downloads it).
                QNLogger::info("Not moving " + name +
                               " to the cloud trash: it changed in Coffer since the last sync; " +
                               whatBringsItBack());
                return;
            }
            const CofferDocument trashed = context_.api->trashDocument(remoteId, true);
            if (trashed.holdsForeignVersion(ownVersionsOf(record.lastSyncedHash))) {
                // Another device's upload landed between the check and the
                // trash: the document comes back, with that version.
                restoreFromTrash(remoteId, name);
                return;
            }
        } catch (const QNError& error) {
            QNLogger::error("Failed to trash in cloud: " + name + ": " + error.description());
            return;
        }
        // Reached only when the document stays in the trash; the early returns above leave it
        // unmarked.
        context_.recentlyTrashed->mark(remoteId);
        QNLogger::info("Moved to cloud trash: " + name);
        return;
    }
    QNLogger::info("Trashing folder: " + name);
    const auto children = context_.db->getChildRecords(record.path);
    QNLogger::debug("Found " + std::to_string(children.size()) + " child record(s) for folder '" +
                    name + "'");
    QNFolderTrash folderTrash(context_, children);
    bool whole = false;
    try {
        // An error returns before the loop below, so the child records are then untouched by this
        // method.
        whole = folderTrash.trash(remoteId, name);
    } catch (const QNError& error) {
        QNLogger::error("Failed to trash in cloud: " + name + ": " + error.description());
        return;
    }
    if (!whole) {
        // Deleted here, changed on another device: those items stay in
        // Coffer with the folders above them.
        QNLogger::info("Keeping in Coffer what changed there since the last sync of " + name +
                       ": " + namedPaths(folderTrash.kept()) + "; " + whatBringsItBack());
    }
    // The child records go even when part of the folder stayed in Coffer. The folder's own record
    // is left to createDeleteTask.
    for (const auto& child : children) {
        try {
            context_.db->deleteRecord(child);
        } catch (...) {
        }
        QNLogger::debug("Deleted child record: " + paths::lastComponent(child.path));
    }
    if (whole) {
        QNLogger::info("Trashed folder and " + std::to_string(children.size()) +
                       " child record(s)");
        QNLogger::info("Moved to cloud trash: " + name);
    } else {
        QNLogger::info("Moved the rest of " + name + " to the cloud trash and removed its " +
                       std::to_string(children.size()) + " child record(s)");
    }
}
