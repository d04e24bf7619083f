// Making room: another device moved a document onto a name that a new local
// item holds here. The new item steps aside under a numbered name, keeping
// its record (waiting for upload), and the document's local item follows its
// cloud move into the freed place.
#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNFileCoordinator.h"
#include "local_changes/QNHasher.h"
#include "structure_ops/QNLocalStructure.h"
#include "structure_ops/QNResolutions.h"
#include "structure_ops/QNStructureErrors.h"
#include "structure_ops/QNStructurePaths.h"
#include "structure_ops/QNWatcherSuspension.h"

namespace fs = std::filesystem;
namespace paths = qn::local_paths;
namespace places = qn::structure_paths;
using qn::structure_errors::describe;

namespace {

// True when the item at `place` is a plain file that no cloud item owns.
bool canStepAside(QNDatabaseManagerProtocol& db, const fs::path& place) {
    const auto metadata = QNHasher::metadata(place);
    if (!metadata || !metadata->isRegularFile())
        return false;
    const auto record = db.getFileRecordByPath(paths::recordKey(place));
    return !record || !record->remoteId;
}

}  // namespace

bool QNResolutions::resolveByMakingRoom(const QNFileRecord& localRecord,
                                        const CofferDocument& remoteDoc, const std::string& place) {
    const auto& base = context_.base();
    const auto target = places::placeBelow(base.syncFolder(), place);
    if (!target.path) {
        QNLogger::error("🔧 Refused to make room at " + paths::printable(place) + ": " +
                        target.refusal);
        return false;
    }
    const fs::path& inTheWay = *target.path;
    if (places::existsItem(inTheWay)) {
        if (!canStepAside(*base.db, inTheWay)) {
            QNLogger::warning("🔧 Leaving " + paths::printable(inTheWay.string()) +
                              " and the conflict alone: the item there is not a new local file");
            return false;
        }
        QNWatcherSuspension suspension(base);
        const fs::path aside = places::firstFreeNumberedPath(inTheWay);
        try {
            QNFileCoordinator::moveItem(inTheWay, aside);
        } catch (const std::exception& error) {
            QNLogger::error("🔧 Could not move " + paths::printable(inTheWay.string()) +
                            " aside: " + describe(error));
            return false;
        }
        QNLogger::info("🔧 Moved local file '" + inTheWay.filename().string() + "' to '" +
                       aside.filename().string() + "' to make room for '" + remoteDoc.name + "'");
        try {
            if (auto record = base.db->getFileRecordByPath(paths::recordKey(inTheWay))) {
                record->path = paths::recordKey(aside);
                record->status = QNFileStatus::pendingUpload;
                base.db->saveOrUpdate(*record);
            }
        } catch (const std::exception& error) {
            // Without its record the file is found again as a new item.
            QNLogger::warning("🔧 Record of " + aside.filename().string() +
                              " not moved: " + describe(error));
        }
    }
    QNLocalStructure(context_).performLocalMove(localRecord, remoteDoc, inTheWay.string());
    const auto moved = base.db->getFileRecordByRemoteId(remoteDoc.id);
    return moved && moved->path == paths::recordKey(inTheWay);
}
