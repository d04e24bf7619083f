// Keep both: the local file steps aside under a numbered name (a new item,
// uploaded later) and the cloud's version takes its place.
#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNFileCoordinator.h"
#include "structure_ops/QNResolutions.h"
#include "structure_ops/QNStructureErrors.h"
#include "structure_ops/QNStructurePaths.h"
#include "structure_ops/QNWatcherSuspension.h"

namespace fs = std::filesystem;
namespace paths = qn::local_paths;
using qn::structure_errors::describe;

bool QNResolutions::resolveByKeepingBoth(const QNFileRecord& localRecord,
                                         const CofferDocument& remoteDoc) {
    if (paths::isFolderRecord(localRecord))
        return linkFolder(localRecord, remoteDoc);
    const auto& base = context_.base();
    const auto lookup = paths::findOnDisk(localRecord.path);
    const fs::path old = lookup.state == paths::DiskLookup::State::found
                             ? lookup.diskPath
                             : fs::path(localRecord.path);

    // Without a suspension the watcher would read the vanished name as the
    // user's deletion.
    QNWatcherSuspension suspension(base);
    const fs::path aside = qn::structure_paths::firstFreeNumberedPath(old);
    QNLogger::info("🔧 keepBoth: Moving local file to '" + aside.filename().string() +
                   "' and downloading remote");
    try {
        QNFileCoordinator::moveItem(old, aside);
        try {
            base.db->deleteRecord(localRecord);
        } catch (const std::exception&) {
        }
        QNLogger::info("🔧 Deleted old conflicted record from database");
        QNFileRecord moved;
        moved.path = paths::recordKey(aside);
        moved.lastModified = base.clock->now();
        moved.hash = localRecord.hash;
        moved.status = QNFileStatus::pendingUpload;
        base.db->saveOrUpdate(moved);
        QNLogger::info("🔧 Created new record for renamed local file at: " + moved.path);
    } catch (const std::exception& error) {
        QNLogger::error("Resolution KeepBoth Error: " + describe(error));
        context_.setSyncStatus(QNSyncStatus::error("Failed to keep both copies of '" +
                                                   remoteDoc.name + "'. Please try again."));
        return false;
    }
    context_.transfers->downloadDocument(atLocalPlace(remoteDoc, localRecord.path), {}, {});
    return true;
}
