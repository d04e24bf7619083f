/*
 * Compares records linked to cloud documents with the current listing and the sync folder, then
 * corrects paths, renews links or plans deletions and uploads. A Run made for the call splits the
 * linked records: those whose document is listed go to stillListed, the others to relink, and what
 * relink cannot place is collected. The collected records reach removeOrKeep after the listing
 * guard has seen how many there are. Record changes are written to the database along the way,
 * while deletions and uploads are entered in the caller's plan.
 */
#include "planning/QNVanishedDocuments.h"

#include <unordered_map>
#include <unordered_set>

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNItemIdentity.h"
#include "planning/QNAuthorizedDeletesSnapshot.h"
#include "planning/QNContentMatch.h"
#include "planning/QNListingGuard.h"
#include "planning/QNPlanEdits.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningFileSystem.h"
#include "planning/QNPlanningText.h"
#include "planning/QNSyncDBHelpers.h"
#include "platform/Unicode.h"

using namespace qn::planning;

namespace {

bool samePlace(const QNFileRecord& a, const QNFileRecord& b) {
    return qn::canonicallyEqual(a.path, b.path);
}

}  // namespace

// The tools, context and settings are kept as references and must outlive the pass. root_ is the
// text form of the folder, from which both find methods start their walks.
QNVanishedDocumentsPass::QNVanishedDocumentsPass(const QNPlanningTools& tools,
                                                 const QNSyncContext& context,
                                                 const QNSettingsManagerProtocol& settings,
                                                 const std::filesystem::path& syncFolder)
    : tools_(tools),
      context_(context),
      settings_(settings),
      syncFolder_(syncFolder),
      root_(syncRootText(syncFolder)) {}

// One call of the pass: the listing's tables and what the plan held before.
class QNVanishedDocumentsPass::Run {
  public:
    Run(QNVanishedDocumentsPass& pass, const ListedDocuments& docs, QNSyncPlan& plan,
        bool allowRemoteDelete)
        : pass_(pass),
          docs_(docs),
          plan_(plan),
          allowRemoteDelete_(allowRemoteDelete),
          db_(*pass.context_.dbManager),
          fileSystem_(*pass.tools_.fileSystem) {
        // Ids already planned for deletion, confirmed or waiting, are noted so that stillListed
        // does not plan the same record again.
        for (const auto* list : {&plan.deletions, &plan.deletionsAwaitingConfirmation}) {
            for (const auto& record : *list) {
                if (record.id)
                    alreadyPlanned_.insert(*record.id);
            }
        }
    }

    void go(const std::vector<QNFileRecord>& records) {
        // Counts listed and unlisted records alike, as the guard weighs removals against the
        // total. With 10 linked records, 7 of them listed and 1 re-linked, it is given 10 and at
        // most 2.
        size_t linked = 0;
        std::vector<QNFileRecord> unlisted;
        for (const auto& record : records) {
            if (!record.remoteId)
                continue;
            ++linked;
            if (docs_.containsId(*record.remoteId))
                stillListed(record);
            else if (auto current = currentState(record); current && !relink(*current))
                unlisted.push_back(std::move(*current));
        }
        // No unlisted item has been acted on yet, because a listing cut short cannot be told from
        // real removals one record at a time. A refusal ends the run before removeOrKeep, but path
        // corrections and new links made in the loop stay.
        if (!pass_.tools_.listingDeletionsApproved) {
            if (const auto refusal = listingRefusal(docs_.empty(), linked, unlisted.size())) {
                reportListingRefusal(plan_, *refusal, linked, std::move(unlisted),
                                     "[Bidirectional]");
                return;
            }
        }
        for (const auto& record : unlisted)
            removeOrKeep(record);
    }

  private:
    // The record as stored now, when earlier steps of this plan left it linked
    // to the same document; those steps may have moved, re-linked or removed
    // it, and the records handed to planning may be older than the store.
    std::optional<QNFileRecord> currentState(const QNFileRecord& record) {
        // Without an id there is nothing to look up, so the given record stands.
        if (!record.id)
            return record;
        auto stored = db_.getFileRecordById(*record.id);
        if (!stored || stored->remoteId != record.remoteId)
            return std::nullopt;
        return stored;
    }

    void stillListed(const QNFileRecord& cached) {
        if (fileSystem_.exists(cached.path))
            return;
        const auto current = currentState(cached);
        // If the stored record points elsewhere and an item exists there, an earlier step has
        // already followed the move.
        if (!current || (!samePlace(*current, cached) && fileSystem_.exists(current->path)))
            return;
        const QNFileRecord& record = *current;
        // A folder record without an inode goes to the file search, which finds nothing for it:
        // the identity phase needs an inode, and the folder hash ends the content phase.
        const bool folderWithInode = record.hash == QNFileRecord::kFolderHash && record.inode;
        const auto found = folderWithInode ? pass_.findLocalFolderByInode(record)
                                           : pass_.findLocalFileWithHash(record);
        if (found) {
            // The scan may have recorded the item at its new place as a new
            // one: that record gives way to the one that follows the item.
            if (const auto holder = db_.getFileRecordByPath(*found);
                holder && holder->id != record.id) {
                // The find methods accept a place only if isFreeFor agrees, so this holder has no
                // cloud document and removing it loses no link. Its queued upload must go too, or
                // the item could be uploaded as a second document.
                QNSyncDBHelpers::deleteRecord(*holder, db_, "new record of a found item");
                withdrawFromUploads(plan_, *holder);
            }
            QNFileRecord moved = record;
            moved.path = *found;
            moved.status = QNFileStatus::pendingUpload;
            if (const auto metadata = fileSystem_.metadata(*found))
                takeIdentity(moved, *metadata);
            QNSyncDBHelpers::saveOrUpdate(moved, db_, "path correction after hash/inode match");
            // An earlier step may have planned to delete the cloud copy because the item was
            // missing from its old path.
            withdrawCloudDeletion(plan_, record);
            return;
        }
        const auto standardised = standardPath(record.path);
        if (standardised != record.path && fileSystem_.exists(standardised)) {
            QNFileRecord corrected = record;
            corrected.path = standardised;
            QNSyncDBHelpers::saveOrUpdate(corrected, db_, "standardized path correction");
            withdrawCloudDeletion(plan_, record);
            return;
        }
        if (!allowRemoteDelete_) {
            QNSyncDBHelpers::deleteQuietly(record, db_);
            return;
        }
        // Checked after the searches, since a found item must still be able to withdraw a deletion
        // planned earlier.
        if (record.id && alreadyPlanned_.contains(*record.id))
            return;
        planCloudDeletion(plan_, record, authorizedDeletes().covers(record));
    }

    // Links the record to a listed document of its name at its place, when
    // the item holds that document's content.
    bool relink(const QNFileRecord& record) {
        const auto& names = byName();
        // The name and the table's keys are both in NFC, so "é" as one code point matches "e" with
        // a combining accent.
        const auto entry = names.find(qn::toNFC(lastPathComponent(record.path)));
        if (entry == names.end())
            return false;
        const CofferDocument doc = docs_.doc(entry->second).document();
        const auto place = pathKey(record.path);
        // The name alone proves little: without the path and content checks, a different item
        // could be marked as synced.
        if (docs_.expectedPath(entry->second) != place ||
            !itemMatchesDocument(fileSystem_, place, doc))
            return false;
        QNFileRecord relinked = record;
        relinked.remoteId = doc.id;
        relinked.lastModified = doc.lastModifiedDate();
        // With a checksum, both hashes take the document's value. Without one, the record's own
        // hash stays, and the synced hash becomes the folder marker for a project or is cleared.
        if (doc.md5) {
            relinked.hash = normalisedHash(*doc.md5);
            relinked.lastSyncedHash = relinked.hash;
        } else {
            relinked.lastSyncedHash = isProject(doc)
                                          ? std::optional<std::string>(QNFileRecord::kFolderHash)
                                          : std::nullopt;
        }
        relinked.status = QNFileStatus::synced;
        QNSyncDBHelpers::saveOrUpdate(relinked, db_, "re-linking to new remote " + doc.id);
        return true;
    }

    // The document is gone from the cloud: the local item goes too when it
    // holds nothing the cloud did not have; otherwise it is kept and uploaded.
    void removeOrKeep(const QNFileRecord& record) {
        const auto place = standardPath(record.path);
        const auto kind = fileSystem_.kind(place);
        if (kind == QNItemKind::missing) {
            QNSyncDBHelpers::deleteQuietly(record, db_);
            return;
        }
        if (unchangedSinceSync(record, place, kind)) {
            plan_.deletions.push_back(record);
            return;
        }
        QNLogger::info("[Sync] '" + lastPathComponent(record.path) +
                       "' changed since its last sync and its cloud document is gone. Keeping it "
                       "and uploading it again.");
        // The document id has to be cleared, or the next pass would again find a linked record
        // whose document is gone.
        QNFileRecord unlinked = record;
        unlinked.remoteId.reset();
        unlinked.lastSyncedHash.reset();
        unlinked.status = QNFileStatus::pendingUpload;
        QNSyncDBHelpers::saveOrUpdate(unlinked, db_, "re-upload after remote removal");
        appendUploadOnce(plan_, unlinked);
    }

    bool unchangedSinceSync(const QNFileRecord& record, const std::string& place, QNItemKind kind) {
        // An item of another kind than the record describes counts as changed, so it is kept.
        if (record.hash != QNFileRecord::kFolderHash)
            return kind == QNItemKind::file && holdsSyncedContent(place, record);
        if (kind != QNItemKind::folder)
            return false;
        // An empty folder stays unchanged. The variable is overwritten for each entry, so the
        // answer relies on the walk ending at the first failure, which the returned true asks for.
        // One untracked file among 50 synced ones is enough to keep the whole folder.
        bool unchanged = true;
        fileSystem_.walk(place, true, [&](const QNFolderEntry& entry) {
            const auto tracked = db_.getFileRecordByPath(entry.path);
            const bool folderRecord = tracked && tracked->hash == QNFileRecord::kFolderHash;
            unchanged = tracked && tracked->remoteId && entry.isFolder == folderRecord &&
                        (entry.isFolder || holdsSyncedContent(entry.path, *tracked));
            return !unchanged;
        });
        return unchanged;
    }

    bool holdsSyncedContent(const std::string& path, const QNFileRecord& record) {
        // Doubt counts as a change: an empty synced hash, a path that is not a file or a digest
        // that cannot be had gives false, and the item is then kept.
        const auto synced = normalisedHash(record.lastSyncedHash.value_or(""));
        if (synced.empty() || fileSystem_.kind(path) != QNItemKind::file)
            return false;
        const auto digest = fileSystem_.md5(path);
        return digest && asciiLower(*digest) == synced;
    }

    const AuthorizedDeletesSnapshot& authorizedDeletes() {
        // Read once, so the cloud deletions of one run are judged by the same snapshot, and a run
        // that plans none does not read the settings.
        if (!authorized_)
            authorized_ =
                AuthorizedDeletesSnapshot::read(pass_.settings_.defaults(), pass_.tools_.clock);
        return *authorized_;
    }

    // The first listed document of each name (NFC), made when first asked:
    // only records whose document is gone ask.
    const std::unordered_map<std::string, size_t>& byName() {
        if (!byName_) {
            byName_.emplace();
            for (size_t k = 0; k < docs_.size(); ++k)
                byName_->try_emplace(qn::toNFC(docs_.doc(k).name()), k);
        }
        return *byName_;
    }

    QNVanishedDocumentsPass& pass_;
    const ListedDocuments& docs_;
    QNSyncPlan& plan_;
    const bool allowRemoteDelete_;
    QNDatabaseManagerProtocol& db_;
    QNPlanningFileSystem& fileSystem_;
    std::optional<std::unordered_map<std::string, size_t>> byName_;
    std::unordered_set<int64_t> alreadyPlanned_;
    std::optional<AuthorizedDeletesSnapshot> authorized_;
};

void QNVanishedDocumentsPass::processDeletionsAndDiscrepancies(
    const std::vector<QNFileRecord>& allRecords, const ListedDocuments& uniqueRemoteDocs,
    QNSyncPlan& plan, bool allowRemoteDelete) {
    Run(*this, uniqueRemoteDocs, plan, allowRemoteDelete).go(allRecords);
}

std::optional<std::string> QNVanishedDocumentsPass::findLocalFolderByInode(
    const QNFileRecord& record) {
    if (!record.inode)
        return std::nullopt;
    auto& fileSystem = *tools_.fileSystem;
    std::optional<std::string> found;
    fileSystem.walk(root_, false, [&](const QNFolderEntry& entry) {
        if (!entry.isFolder || qn::local_paths::isIgnoredName(entry.name))
            return false;
        const auto metadata = fileSystem.metadata(entry.path);
        if (metadata && isSameItem(record, *metadata) && isFreeFor(entry.path, record))
            found = entry.path;
        return found.has_value();
    });
    return found;
}

bool QNVanishedDocumentsPass::isFreeFor(const std::string& path, const QNFileRecord& record) const {
    const auto holder = context_.dbManager->getFileRecordByPath(path);
    // A place is free if it has no record, holds this very record, or holds one without a cloud
    // document, which stillListed then removes.
    return !holder || holder->id == record.id || !holder->remoteId;
}

std::optional<std::string> QNVanishedDocumentsPass::findLocalFileWithHash(
    const QNFileRecord& record) {
    auto& fileSystem = *tools_.fileSystem;
    std::optional<std::string> found;
    // Both phases see the folder as the scan does: an item moved into a
    // hidden folder has left what is synced.
    if (record.inode) {
        // Identity comes first because it survives edits to the content and needs no hashing. An
        // unknown link count is accepted; a file with 2 or more links can still be found by
        // content below.
        fileSystem.walk(root_, false, [&](const QNFolderEntry& entry) {
            if (entry.isFolder)
                return false;
            const auto metadata = fileSystem.metadata(entry.path);
            // An item with several hard links is no proof of a move.
            if (metadata && isSameItem(record, *metadata) &&
                (!metadata->linkCount || *metadata->linkCount < 2) && isFreeFor(entry.path, record))
                found = entry.path;
            return found.has_value();
        });
        if (found)
            return found;
    }
    // The walk below hashes files until one matches, so a record with no usable content hash stops
    // here.
    const auto wanted = normalisedHash(record.hash);
    if (wanted.empty() || record.hash == QNFileRecord::kFolderHash)
        return std::nullopt;
    fileSystem.walk(root_, false, [&](const QNFolderEntry& entry) {
        if (entry.isFolder)
            return false;
        const auto digest = fileSystem.md5(entry.path);
        if (digest && asciiLower(*digest) == wanted && isFreeFor(entry.path, record))
            found = entry.path;
        return found.has_value();
    });
    return found;
}
