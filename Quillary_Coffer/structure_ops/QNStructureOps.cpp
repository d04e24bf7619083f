/*
 * Ties the structure operations, the conflict resolution and the rename pass to one context and
 * forwards each call to the part that does the work. Forwarded calls run through a common guard
 * that logs a failure under the operation's name. The context is filled from the sync manager's
 * view first, and the parts are then built on the copy that the object owns.
 */
#include "structure_ops/QNStructureOps.h"

#include "coordination/QNSyncManager.h"
#include "core/logging/QNLogger.h"

namespace {

// Runs one operation; whatever escapes it is logged, never passed on.
template <class Operation>
void guarded(const char* name, Operation&& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        QNLogger::error(std::string(name) + " failed: " + error.what());
    }
}

}  // namespace

// The parts are given the member context_ rather than the parameter, which has been moved from by
// then. Those that keep a reference rely on context_ being declared first, so that it is built
// before them and destroyed after them. The same order lets resolver_ use resolutions_.
QNStructureOps::QNStructureOps(QNStructureContext context)
    : context_(std::move(context)),
      local_(context_),
      remote_(context_),
      renames_(context_),
      resolutions_(context_),
      resolver_(context_, resolutions_) {}

std::shared_ptr<QNStructureOps> QNStructureOps::create(QNSyncManagerView& view,
                                                       QNTrashFunction trash) {
    QNStructureContext context;
    context.transfers = QNTransfers::create(view);
    // A given trash function replaces the default by copying the transfer context, changing that
    // one field and building a new QNTransfers around it. This has to happen before the context is
    // moved into the object.
    if (trash) {
        QNTransferContext transfer = context.transfers->context();
        transfer.trash = std::move(trash);
        context.transfers = std::make_shared<QNTransfers>(std::move(transfer));
    }
    // The callbacks hold the view by reference, which is why it must outlive the object.
    context.setSyncStatus = [&view](QNSyncStatus status) { view.setSyncStatus(std::move(status)); };
    context.pendingConflicts = [&view] { return view.pendingConflicts(); };
    context.setPendingConflicts = [&view](std::vector<QNConflictEvent> conflicts) {
        view.setPendingConflicts(std::move(conflicts));
    };
    context.requestSync = [&view] { view.requestSyncIfIdle(); };
    return std::make_shared<QNStructureOps>(std::move(context));
}

void QNStructureOps::installInProcessManager() {
    QNSyncManager::addProcessDependencyHook([](QNSyncManagerDependencies& deps) {
        // Each factory calls create separately, so the operations and the rename pass are two
        // objects, each with its own context over the view it is given.
        deps.structureOperations = [](QNSyncManagerView& view) { return create(view); };
        deps.renamePass = [](QNSyncManagerView& view) { return create(view); };
    });
}

void QNStructureOps::performLocalMove(const QNFileRecord& localRecord,
                                      const CofferDocument& remoteDoc, const std::string& newPath) {
    guarded("Local move", [&] { local_.performLocalMove(localRecord, remoteDoc, newPath); });
}

void QNStructureOps::performRemoteMove(const QNFileRecord& localRecord,
                                       const std::optional<std::string>& toParentId) {
    guarded("Remote move", [&] { remote_.performRemoteMove(localRecord, toParentId); });
}

void QNStructureOps::performRemoteTrash(const QNFileRecord& localRecord, bool trash) {
    guarded("Remote trash", [&] { remote_.performRemoteTrash(localRecord, trash); });
}

void QNStructureOps::performRemoteRename(const QNFileRecord& localRecord,
                                         const CofferDocument& remoteDoc) {
    // Handled by local_, unlike the remote move and the remote trash.
    guarded("Remote rename", [&] { local_.performRemoteRename(localRecord, remoteDoc); });
}

void QNStructureOps::presentQueuedConflicts() {
    guarded("Conflict resolution", [&] { resolver_.presentQueuedConflicts(); });
}

void QNStructureOps::performLocalFolderRename(const std::string& from, const std::string& to) {
    guarded("Local folder rename", [&] { renames_.performLocalFolderRename(from, to); });
}

void QNStructureOps::performLocalRename(const std::string& from, const std::string& to) {
    guarded("Local rename", [&] { renames_.performLocalRename(from, to); });
}

void QNStructureOps::performLocalFolderMove(const std::string& from, const std::string& to) {
    guarded("Local move push", [&] { renames_.performLocalFolderMove(from, to); });
}
