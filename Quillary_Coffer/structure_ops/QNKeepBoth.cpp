// Keep both: the local file steps aside under a numbered name (a new item,
// uploaded later) as the verified cloud version takes its place.
#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNFileCoordinator.h"
#include "structure_ops/QNResolutions.h"
#include "structure_ops/QNStructureErrors.h"
#include "structure_ops/QNStructurePaths.h"

namespace fs = std::filesystem;
namespace paths = qn::local_paths;
using qn::structure_errors::describe;

bool QNResolutions::resolveByKeepingBoth(const QNFileRecord& localRecord,
                                         const CofferDocument& remoteDoc) {
    if (paths::isFolderRecord(localRecord))
        return linkFolder(localRecord, remoteDoc);
    // The local file steps aside only once the cloud's version is fetched,
    // verified and about to take its place (under the download's watcher
    // suspension): a download that fails leaves it where it was.
    QNDownloadOptions options;
    options.replaceLocalChanges = true;
    options.beforeReplacing = [&](const fs::path& old) {
        return moveLocalVersionAside(localRecord, remoteDoc, old);
    };
    const auto outcome = context_.transfers->downloadDocument(
        atLocalPlace(remoteDoc, localRecord.path), options, {});
    return outcome == QNDownloadOutcome::placed;
}

bool QNResolutions::moveLocalVersionAside(const QNFileRecord& localRecord,
                                          const CofferDocument& remoteDoc,
                                          const fs::path& old) const {
    const auto& base = context_.base();
    const fs::path aside = qn::structure_paths::firstFreeNumberedPath(old);
    QNLogger::info("🔧 keepBoth: Moving local file to '" + aside.filename().string() +
                   "' and downloading remote");
    bool moved = false;
    try {
        QNFileCoordinator::moveItem(old, aside);
        moved = true;
        try {
            base.db->deleteRecord(localRecord);
        } catch (const std::exception&) {
        }
        QNLogger::info("🔧 Deleted old conflicted record from database");
        QNFileRecord record;
        record.path = paths::recordKey(aside);
        record.lastModified = base.clock->now();
        record.hash = localRecord.hash;
        record.status = QNFileStatus::pendingUpload;
        base.db->saveOrUpdate(record);
        QNLogger::info("🔧 Created new record for renamed local file at: " + record.path);
    } catch (const std::exception& error) {
        QNLogger::error("Resolution KeepBoth Error: " + describe(error));
        // Once moved, both copies are kept: only its record is missing.
        if (!moved)
            context_.setSyncStatus(QNSyncStatus::error("Failed to keep both copies of '" +
                                                       remoteDoc.name + "'. Please try again."));
    }
    // Moved without its record, the file is still there and goes up as new.
    return moved;
}
