/*
 * Trashes a cloud folder by first reading its whole tree into memory and comparing each document
 * with the records by cloud id. A tree without changes goes in one call and is then checked again;
 * otherwise the folder stays and its unchanged contents are trashed piece by piece, each known
 * subfolder going through the same steps. The ids are marked as recently trashed only once the
 * check after the call has passed.
 */
#include "transfers/QNFolderTrash.h"

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "transfers/QNCloudListing.h"
#include "transfers/QNRecordUpdates.h"

namespace listing = qn::cloud_listing;

QNFolderTrash::QNFolderTrash(const QNTransferContext& context,
                             const std::vector<QNFileRecord>& childRecords)
    : context_(context) {
    // A record without a cloud id cannot match anything in a listing, so it is left out.
    for (const auto& record : childRecords)
        if (record.remoteId)
            known_.emplace(*record.remoteId, record);
}

bool QNFolderTrash::trash(const std::string& projectId, const std::string& name) {
    return trashFolder(projectId, name);
}

QNFolderTrash::Folder QNFolderTrash::read(const std::string& id, const std::string& path) const {
    Folder folder{id, path, {}, {}, {}};
    auto children = listing::readChildren(*context_.api, id, {});
    folder.documents = std::move(children.documents);
    for (auto& sub : children.folders) {
        // A subfolder without a folder record here is not read further: it counts as changed as a
        // whole, which keeps it and the folders above it.
        const auto record = known_.find(sub.id);
        if (record != known_.end() && qn::local_paths::isFolderRecord(record->second))
            folder.known.push_back(read(sub.id, path + "/" + sub.name));
        else
            folder.unknown.push_back(std::move(sub));
    }
    return folder;
}

void QNFolderTrash::readAgain(Folder& folder) const {
    std::vector<CofferDocument> still;
    for (const auto& doc : folder.documents) {
        CofferDocument now = context_.api->getDocumentDetails(doc.id);
        // One moved out meanwhile (its device saved it from the trash) is
        // no longer the folder's.
        if (now.parentId == folder.id)
            still.push_back(std::move(now));
    }
    // The list is replaced, so a later trashAround neither trashes nor reports a document that has
    // moved elsewhere.
    folder.documents = std::move(still);
    for (auto& sub : folder.known)
        readAgain(sub);
}

bool QNFolderTrash::changed(const CofferDocument& doc) const {
    const auto record = known_.find(doc.id);
    // Another device's new document, or a version this computer never synced.
    return record == known_.end() ||
           doc.holdsForeignVersion(ownVersionsOf(record->second.lastSyncedHash));
}

std::vector<std::string> QNFolderTrash::changedIn(const Folder& folder) const {
    std::vector<std::string> paths;
    for (const auto& doc : folder.documents)
        if (changed(doc))
            paths.push_back(folder.path + "/" + doc.name);
    for (const auto& sub : folder.unknown)
        paths.push_back(folder.path + "/" + sub.name);
    for (const auto& sub : folder.known) {
        auto below = changedIn(sub);
        paths.insert(paths.end(), below.begin(), below.end());
    }
    return paths;
}

bool QNFolderTrash::trashFolder(const std::string& id, const std::string& path) {
    // Example: folder "A" holds a.txt, unchanged, and b.txt, which has no record. changedIn gives
    // "A/b.txt", so "A" itself is not trashed, a.txt is trashed alone and the result is false.
    Folder folder = read(id, path);
    std::vector<std::string> changedPaths = changedIn(folder);
    if (changedPaths.empty()) {
        context_.api->trashProject(id, true);
        // A version that landed as the folder went is not deleted with it.
        readAgain(folder);
        changedPaths = changedIn(folder);
        if (changedPaths.empty()) {
            markTrashed(folder);
            return true;
        }
        // The folder has to come out before trashAround, which trashes its unchanged items one at
        // a time.
        context_.api->trashProject(id, false);
    }
    kept_.insert(kept_.end(), changedPaths.begin(), changedPaths.end());
    trashAround(folder);
    return false;
}

void QNFolderTrash::trashAround(const Folder& folder) {
    for (const auto& doc : folder.documents) {
        if (changed(doc))
            continue;
        const CofferDocument trashed = context_.api->trashDocument(doc.id, true);
        // The answer to the trash call is newer than the listing, so it can reveal a version that
        // landed in between. Such a document is taken out again and never marked.
        if (changed(trashed)) {
            context_.api->trashDocument(doc.id, false);
            kept_.push_back(folder.path + "/" + doc.name);
            continue;
        }
        context_.recentlyTrashed->mark(doc.id);
    }
    // Each known subfolder gets its own chance to go whole. Unknown ones are not touched.
    for (const auto& sub : folder.known)
        trashFolder(sub.id, sub.path);
}

void QNFolderTrash::markTrashed(const Folder& folder) const {
    // Unknown subfolders need no marking: a single one would have made changedIn non-empty, and
    // this would not be reached.
    context_.recentlyTrashed->mark(folder.id);
    for (const auto& doc : folder.documents)
        context_.recentlyTrashed->mark(doc.id);
    for (const auto& sub : folder.known)
        markTrashed(sub);
}
