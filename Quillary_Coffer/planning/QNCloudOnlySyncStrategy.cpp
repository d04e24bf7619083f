/*
 * Plans a push-only sync: the shared local-side pass fills the plan, then the records are read
 * back from the database and split by whether their document is still listed. Conflicted records
 * with a listed document become uploads, records whose document is not listed are forgotten, and
 * whatever was queued for the local side is dropped at the end. The database is written while
 * planning, so those changes stand even if the plan is not executed.
 */
#include "planning/QNCloudOnlySyncStrategy.h"

#include "core/logging/QNLogger.h"
#include "planning/QNListingGuard.h"
#include "planning/QNPlanEdits.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningText.h"
#include "planning/QNSyncDBHelpers.h"

using namespace qn::planning;

namespace {

// Conflicted records whose document is listed: the local side wins.
void resolveConflictsLocally(std::vector<QNFileRecord>& records, const ListedDocuments& listed,
                             QNSyncPlan& plan, QNDatabaseManagerProtocol& db) {
    for (auto& record : records) {
        // A conflicted record whose document is not listed is left to unlinkVanished.
        if (record.status != QNFileStatus::conflicted || !record.remoteId ||
            !listed.containsId(*record.remoteId))
            continue;
        QNLogger::info("[CloudOnly] Auto-resolving conflicted item as upload (local wins): " +
                       lastPathComponent(record.path));
        record.status = QNFileStatus::pendingUpload;
        QNSyncDBHelpers::saveOrUpdate(record, db, "cloud-only auto-resolve conflict");
        appendUploadOnce(plan, record);
    }
}

// Records whose document is gone are forgotten; their local items stay.
void unlinkVanished(const std::vector<QNFileRecord>& records, const ListedDocuments& listed,
                    QNSyncPlan& plan, QNDatabaseManagerProtocol& db, bool approved) {
    size_t linked = 0;
    std::vector<QNFileRecord> vanished;
    for (const auto& record : records) {
        if (!record.remoteId)
            continue;
        // Counts only records tied to a document: of 10 records, 8 with an id and 3 of those ids
        // not listed, linked is 8 and vanished holds 3, the figures the refusal is judged on.
        ++linked;
        if (!listed.containsId(*record.remoteId))
            vanished.push_back(record);
    }
    if (!approved) {
        if (const auto refusal = listingRefusal(listed.empty(), linked, vanished.size())) {
            // Leaves before any record is deleted, so a refused listing costs no links.
            reportListingRefusal(plan, *refusal, linked, std::move(vanished), "[CloudOnly]");
            return;
        }
    }
    for (const auto& record : vanished) {
        QNLogger::info("Cloud-only: Remote file deleted, unlinking: " + record.path);
        QNSyncDBHelpers::deleteQuietly(record, db);
        // The local-side pass may already have queued this record, whose link has just been
        // dropped.
        withdrawFromUploads(plan, record);
    }
}

}  // namespace

QNSyncPlan QNCloudOnlySyncStrategy::generatePlan(const CofferListing& remoteDocuments,
                                                 const std::vector<QNFileRecord>& localRecords,
                                                 const std::filesystem::path& syncFolder,
                                                 const QNSyncContext& context,
                                                 const QNSettingsManagerProtocol& settings) {
    QNSyncPlan plan;
    rememberBeside(localRecords);
    const auto unique = listedDocuments(remoteDocuments, syncFolder);
    logListingCounts("[CloudOnly]", remoteDocuments.size(), unique.size());
    identifyLocalUploads(localRecords, plan, context,
                         mapByExpectedPath(unique, syncRootText(syncFolder)), settings, syncFolder);

    // One read serves both steps: the first changes only the statuses it saves.
    auto records = context.dbManager->getAllFiles();
    // The records were read after the local-side pass, so they include what it saved.
    resolveConflictsLocally(records, unique, plan, *context.dbManager);
    unlinkVanished(records, unique, plan, *context.dbManager, tools().listingDeletionsApproved);

    // Local items the cloud does not know are uploaded, also right after a
    // change of user: pushing them is what this mode is for.
    plan.downloads.clear();
    plan.localMoves.clear();
    plan.conflicts.clear();
    return plan;
}
