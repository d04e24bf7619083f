/*
 * Two helpers for settling a conflict: one ties a local folder's record to an existing cloud
 * project, the other gives a cloud document the path of the local item.
 */
#include "structure_ops/QNResolutions.h"

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "platform/Unicode.h"
#include "structure_ops/QNStructureErrors.h"

namespace paths = qn::local_paths;
using qn::structure_errors::describe;

bool QNResolutions::linkFolder(const QNFileRecord& record, const CofferDocument& project) const {
    QNLogger::info("🔧 Linking local folder '" + paths::lastComponent(record.path) +
                   "' to existing remote project " + project.id);
    QNFileRecord linked = record;
    linked.remoteId = project.id;
    // Both hashes take the same folder constant, so the record shows no difference from its last
    // synced state.
    linked.hash = std::string(QNFileRecord::kFolderHash);
    linked.lastSyncedHash = linked.hash;
    linked.status = QNFileStatus::synced;
    try {
        context_.base().db->saveOrUpdate(linked);
        return true;
    } catch (const std::exception& error) {
        QNLogger::error("Failed to link folder " + record.path + ": " + describe(error));
        return false;
    }
}

CofferDocument QNResolutions::atLocalPlace(const CofferDocument& doc,
                                           const std::string& recordPath) const {
    CofferDocument placed = doc;
    const std::string folder = qn::toNFC(context_.base().syncFolder().string());
    // With the folder /a/Sync, the path /a/Sync/x/doc gives /x/doc, leading slash kept. The slash
    // in the test keeps /a/Sync2 from matching.
    if (recordPath.starts_with(folder + "/"))
        placed.fullPath = recordPath.substr(folder.size());
    return placed;
}
