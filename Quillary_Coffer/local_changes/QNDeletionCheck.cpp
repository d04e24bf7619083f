/*
 * Compares database records with the disk to tell real deletions from renames, moves and lookups
 * that cannot tell. checkForDeletions() yields candidates, and filterOutRenamesAndMoves() narrows
 * such a list by walking the sync folder for the same items under new paths. stillGone() and
 * unchanged() test a list again later, the one against the disk and the other against the
 * database. The class keeps no results between calls, so callers pass the lists along.
 */
#include "local_changes/QNDeletionCheck.h"

#include <unordered_map>
#include <unordered_set>

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNFolderWalker.h"
#include "local_changes/QNItemIdentity.h"

namespace {

namespace paths = qn::local_paths;

// `path` strictly inside `folder` (both as texts, no trailing separator on `folder`).
bool isInside(const std::string& path, const std::string& folder) {
    // The separator test rejects siblings with a common prefix: for folder "/a/b", "/a/bc" fails
    // on 'c' while "/a/b/c" passes. The size test rules out the folder itself and keeps the index
    // in range.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

QNDeletionCheck::QNDeletionCheck(std::shared_ptr<QNDatabaseManagerProtocol> dbManager)
    : dbManager_(std::move(dbManager)) {}

std::vector<QNFileRecord> QNDeletionCheck::checkForDeletions(const std::string& syncFolder) const {
    // The prefix test compares bytes, so the folder must first be put into the form that record
    // paths have.
    const std::string folderKey = paths::recordKey(syncFolder);
    std::vector<QNFileRecord> gone;
    for (auto& record : dbManager_->getAllFiles()) {
        // Found under another normalisation form of a name, or behind a folder
        // that cannot be searched, an item is not taken for vanished.
        if (isInside(record.path, folderKey) &&
            paths::findOnDisk(record.path).state == paths::DiskLookup::State::missing)
            gone.push_back(std::move(record));
    }
    return gone;
}

std::vector<QNFileRecord> QNDeletionCheck::filterOutRenamesAndMoves(
    std::vector<QNFileRecord> candidates, const std::string& syncFolder) const {
    // Maps an inode number to positions in `candidates`; several records may carry the same
    // number. Records without an inode are not entered and therefore stay candidates.
    std::unordered_multimap<int64_t, size_t> byInode;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].inode)
            byInode.emplace(*candidates[i].inode, i);
    }
    if (byInode.empty())
        return candidates;
    // An item at a recorded path belongs to that record, so it cannot be the new place of another
    // one.
    std::unordered_set<std::string> tracked;
    for (const auto& record : dbManager_->getAllFiles())
        tracked.insert(record.path);

    std::vector<bool> stays(candidates.size(), true);
    size_t moved = 0;
    QNFolderWalker::walk(syncFolder, [&](const QNWalkItem& item) {
        // Only the item itself is passed over; the walk goes on into it, so a moved item inside a
        // tracked folder is still found.
        if (paths::isIgnoredName(item.name) || tracked.count(item.key))
            return QNWalkStep::enter;
        const auto [begin, end] = byInode.equal_range(item.metadata.inode);
        for (auto it = begin; it != end; ++it) {
            const QNFileRecord& candidate = candidates[it->second];
            // A candidate already matched is not counted again when a second item fits it, as hard
            // links can. The identity test guards against a reused inode number.
            if (!stays[it->second] || !isSameItem(candidate, item.metadata))
                continue;
            stays[it->second] = false;
            ++moved;
            QNLogger::debug([&] {
                return "Rename/move detected for '" + paths::lastComponent(candidate.path) +
                       "' \u2014 inode " + std::to_string(item.metadata.inode) + " found at " +
                       item.key;
            });
        }
        return QNWalkStep::enter;
    });
    if (moved > 0)
        QNLogger::info("Filtered out " + std::to_string(moved) +
                       " rename/move(s) from deletion candidates.");
    std::vector<QNFileRecord> remaining;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (stays[i])
            remaining.push_back(std::move(candidates[i]));
    }
    return remaining;
}

std::vector<QNFileRecord> QNDeletionCheck::stillGone(const std::vector<QNFileRecord>& asked) const {
    std::vector<QNFileRecord> gone;
    for (const auto& record : asked) {
        // Only a definite "missing" passes; a lookup that cannot tell drops the record from the
        // list.
        if (paths::findOnDisk(record.path).state == paths::DiskLookup::State::missing)
            gone.push_back(record);
    }
    return gone;
}

std::vector<QNFileRecord> QNDeletionCheck::unchanged(const std::vector<QNFileRecord>& asked) const {
    std::vector<QNFileRecord> same;
    for (const auto& record : asked) {
        try {
            // The whole record is compared, so one changed since the question was put drops out,
            // as does one that cannot be read.
            if (dbManager_->getFileRecordByPath(record.path) == record)
                same.push_back(record);
        } catch (const std::exception&) {
            // Unreadable: nothing is known to stand as it was.
        }
    }
    return same;
}

void QNDeletionCheck::forgetRefusedRecords(const std::vector<QNFileRecord>& records) const {
    for (const auto& record : records) {
        // Without a cloud id there is nothing a sync could bring back, so the record is kept.
        if (!record.remoteId)
            continue;
        try {
            dbManager_->deleteRecord(record);
        } catch (const std::exception&) {
            // The next full sync meets the record again; nothing to add here.
        }
    }
}
