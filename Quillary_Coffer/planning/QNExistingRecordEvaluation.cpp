// Evaluation of a cloud document that already has a file record: where the
// item should be, whether it is there, and what the pair needs.

#include "core/logging/QNLogger.h"
#include "planning/QNBaseSyncStrategy.h"
#include "planning/QNContentMatch.h"
#include "planning/QNLocalPlanningFileSystem.h"
#include "planning/QNMemoisedFileSystem.h"
#include "planning/QNPlanEdits.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningFileSystem.h"
#include "planning/QNPlanningText.h"
#include "planning/QNStaleHashMemory.h"
#include "planning/QNSyncDBHelpers.h"
#include "platform/Unicode.h"

using namespace qn::planning;

// Fills in whatever tools the caller left out, so the other methods use them without null checks.
QNBaseSyncStrategy::QNBaseSyncStrategy(QNPlanningTools tools) : tools_(std::move(tools)) {
    if (!tools_.fileSystem)
        tools_.fileSystem = std::make_shared<QNLocalPlanningFileSystem>();
    // The default has to be in place before this wrapping. Putting the memo back into tools_ sends
    // every later look at the folder through it, while memo_ keeps the concrete type that
    // rememberBeside() needs.
    memo_ = std::make_shared<QNMemoisedFileSystem>(tools_.fileSystem);
    tools_.fileSystem = memo_;
    if (!tools_.clock)
        tools_.clock = qn::Clock::system();
    if (!tools_.staleHashes)
        tools_.staleHashes = std::make_shared<QNStaleHashMemory>();
    // Replaces whatever the caller set: the level is asked once per strategy, and the per-document
    // debug texts are built only when it is on.
    tools_.debugLogging = QNLogger::isEnabled(LogLevel::debug);
}

void QNBaseSyncStrategy::rememberBeside(const std::vector<QNFileRecord>& records) {
    memo_->keepBeside(records);
}

void QNBaseSyncStrategy::evaluateExistingFile(const QNFileRecord& localRecord,
                                              const CofferDocument& remoteDoc,
                                              const std::filesystem::path& syncFolder,
                                              QNSyncPlan& plan,
                                              QNDatabaseManagerProtocol& dbManager,
                                              bool allowAutoUpdate) {
    evaluateExistingFileAt(localRecord, remoteDoc, computeExpectedLocalPath(remoteDoc, syncFolder),
                           syncRootText(syncFolder), plan, dbManager, allowAutoUpdate);
}

// Settles the place first and the content second: a document outside the root is ignored, a
// differing path goes to handlePathMismatch, a missing item is downloaded, and only an item
// present at the right path is compared as a folder or by hash.
void QNBaseSyncStrategy::evaluateExistingFileAt(const QNFileRecord& localRecord,
                                                const CofferDocument& remoteDoc,
                                                const std::string& expected,
                                                const std::string& syncRoot, QNSyncPlan& plan,
                                                QNDatabaseManagerProtocol& dbManager,
                                                bool allowAutoUpdate) {
    // Strictly below also rules out the root itself, so no document can move, replace or download
    // over the sync folder.
    if (!isStrictlyBelow(syncRoot, expected))
        return;
    const auto current = standardPath(localRecord.path);
    if (tools_.debugLogging) {
        QNLogger::debug("[Bidirectional] Evaluating '" + remoteDoc.name + "'");
        QNLogger::debug("[Bidirectional]   Current: " + current);
        QNLogger::debug("[Bidirectional]   Expected: " + expected);
        QNLogger::debug("[Bidirectional]   Remote fullPath: " + remoteDoc.fullPath.value_or("nil"));
    }
    // Canonical comparison keeps a name such as "é", stored as one code point on one side and as
    // "e" plus an accent on the other, from looking like a move.
    if (!qn::canonicallyEqual(current, expected)) {
        handlePathMismatch(localRecord, remoteDoc, current, expected, plan, dbManager);
        return;
    }
    if (!tools_.fileSystem->exists(current)) {
        plan.downloads.push_back(remoteDoc);
        // The item is gone from disk, so an upload queued for it earlier in this plan would have
        // nothing to send.
        withdrawFromUploads(plan, localRecord);
        return;
    }
    if (isProject(remoteDoc))
        handleFolderRecord(localRecord, remoteDoc, plan, dbManager);
    else
        evaluateHashComparison(localRecord, remoteDoc, plan, dbManager, allowAutoUpdate);
}

namespace {

// Marks the record conflicted and raises a collision: two items claim one place.
void raiseCollision(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                    QNSyncPlan& plan, QNDatabaseManagerProtocol& dbManager) {
    // The status goes onto a copy, so the conflict in the plan still carries the record as it was
    // before. The saved status makes a later two-way plan re-add the conflict without evaluating
    // the pair again.
    QNFileRecord conflicted = localRecord;
    conflicted.status = QNFileStatus::conflicted;
    QNSyncDBHelpers::saveQuietly(conflicted, dbManager);
    plan.conflicts.emplace_back(localRecord, remoteDoc, QNConflictType::collision);
    withdrawFromUploads(plan, localRecord);
}

}  // namespace

// Chooses by which of the two paths is occupied. For a record at /s/a.txt whose document belongs
// at /s/b/a.txt: only the old path present gives a local move, both present a collision, neither a
// download, and only the new path present relinks the record if the content matches, or else
// raises a collision.
void QNBaseSyncStrategy::handlePathMismatch(const QNFileRecord& localRecord,
                                            const CofferDocument& remoteDoc,
                                            const std::string& currentLocalPath,
                                            const std::string& expectedLocalPath, QNSyncPlan& plan,
                                            QNDatabaseManagerProtocol& dbManager) {
    QNLogger::info([&] {
        return "[Bidirectional] Path mismatch for '" + remoteDoc.name + "': '" + currentLocalPath +
               "' -> '" + expectedLocalPath + "'";
    });
    auto& fileSystem = *tools_.fileSystem;
    const bool atExpected = fileSystem.exists(expectedLocalPath);
    if (fileSystem.exists(currentLocalPath)) {
        if (tools_.debugLogging)
            QNLogger::debug("[Bidirectional] File exists at old path, moving locally");
        if (atExpected) {
            raiseCollision(localRecord, remoteDoc, plan, dbManager);
        } else {
            // Only the plan changes here; the record keeps its old path, which the move needs as
            // its source.
            plan.localMoves.push_back({localRecord, remoteDoc, expectedLocalPath});
            withdrawFromUploads(plan, localRecord);
        }
        return;
    }
    if (tools_.debugLogging)
        QNLogger::debug("[Bidirectional] File NOT at old path '" + currentLocalPath + "'");
    if (!atExpected) {
        QNLogger::info("[Bidirectional] File missing at both paths, adding to downloads: " +
                       remoteDoc.name);
        plan.downloads.push_back(remoteDoc);
        withdrawFromUploads(plan, localRecord);
        return;
    }
    // Something sits where the document belongs. Only what is provably the
    // record's item or the document's content may be taken as synced; anything
    // else would later be uploaded over the document or downloaded over.
    const bool sameContent =
        itemMatchesDocument(fileSystem, expectedLocalPath, remoteDoc) ||
        (!isProject(remoteDoc) && fileMatchesRecord(fileSystem, expectedLocalPath, localRecord));
    // For a project any folder at the place is enough. A file passes by matching either the
    // document's MD5 or the hash in the record, the second covering a file that was moved by hand
    // while the document's content changed.
    if (!sameContent) {
        QNLogger::warning("[Bidirectional] Item at expected path differs from '" + remoteDoc.name +
                          "'. Raising a collision.");
        raiseCollision(localRecord, remoteDoc, plan, dbManager);
        return;
    }
    if (tools_.debugLogging)
        QNLogger::debug("[Bidirectional] File found at expected path, updating DB");
    // Only the path and the status change; the hash and the link to the document are carried over
    // from the old record.
    QNFileRecord moved = localRecord;
    moved.path = expectedLocalPath;
    moved.status = QNFileStatus::synced;
    QNSyncDBHelpers::saveQuietly(moved, dbManager);
    // Uses the record with its old path, the form in which the local-side pass was given it.
    withdrawFromUploads(plan, localRecord);
}

void QNBaseSyncStrategy::handleFolderRecord(const QNFileRecord& localRecord,
                                            const CofferDocument& remoteDoc, QNSyncPlan& plan,
                                            QNDatabaseManagerProtocol& dbManager) {
    // The caller has already found something at this path, so failing here means that an item of
    // another kind sits where the folder belongs.
    if (tools_.fileSystem->kind(localRecord.path) != QNItemKind::folder) {
        plan.downloads.push_back(remoteDoc);
        return;
    }
    const auto localName = lastPathComponent(localRecord.path);
    // The full paths already agree at this point, so the names can differ only when the document's
    // own name is not the last component of its expected path.
    if (qn::canonicallyEqual(localName, remoteDoc.name)) {
        // Writes only when the status really changes, which spares a database update for each
        // settled folder in every plan.
        if (localRecord.status != QNFileStatus::synced) {
            QNFileRecord synced = localRecord;
            synced.status = QNFileStatus::synced;
            QNSyncDBHelpers::saveQuietly(synced, dbManager);
        }
        return;
    }
    QNLogger::info("[Bidirectional] Folder rename detected: '" + localName + "' -> '" +
                   remoteDoc.name + "'");
    plan.remoteRenames.push_back({localRecord, remoteDoc});
    withdrawFromUploads(plan, localRecord);
}
