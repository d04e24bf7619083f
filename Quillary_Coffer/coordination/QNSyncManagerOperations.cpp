// The per-item operations of a plan, forwarded to what was installed.
#include "coordination/QNSyncManager.h"
#include "core/logging/QNLogger.h"

namespace {

// Gives the installed operations as a raw pointer, or null after logging which item is passed
// over. The pointer doesn't own the object; the shared_ptr member it was read from keeps it alive
// during the call. The forwarders below rely on the null result, so a plan item without installed
// operations is dropped with a debug line and no error reaches the caller.
template <class Operations>
Operations* installed(const std::shared_ptr<Operations>& operations, const char* what,
                      const std::string& item) {
    if (!operations)
        QNLogger::debug(
            [&] { return std::string("No ") + what + " installed; passing over " + item; });
    return operations.get();
}

}  // namespace

void QNSyncManager::createDeleteTask(const QNFileRecord& record) {
    if (auto* ops = installed(transfers_, "transfer operations", record.path))
        ops->createDeleteTask(record);
}

// The log names the document by its full path, or by its id when it has none. The stop token is
// passed on, so a download under way can see a stop of the cycle.
void QNSyncManager::createDownloadTask(const CofferDocument& document, std::stop_token stop) {
    if (auto* ops =
            installed(transfers_, "transfer operations", document.fullPath.value_or(document.id)))
        ops->createDownloadTask(document, std::move(stop));
}

void QNSyncManager::createUploadTask(const QNFileRecord& record, int retryCount,
                                     std::stop_token stop) {
    if (auto* ops = installed(transfers_, "transfer operations", record.path))
        ops->createUploadTask(record, retryCount, std::move(stop));
}

void QNSyncManager::performLocalMove(const QNFileRecord& localRecord,
                                     const CofferDocument& remoteDoc, const std::string& newPath) {
    if (auto* ops = installed(structure_, "structure operations", localRecord.path))
        ops->performLocalMove(localRecord, remoteDoc, newPath);
}

void QNSyncManager::performRemoteMove(const QNFileRecord& localRecord,
                                      const std::optional<std::string>& toParentId) {
    if (auto* ops = installed(structure_, "structure operations", localRecord.path))
        ops->performRemoteMove(localRecord, toParentId);
}

void QNSyncManager::performRemoteTrash(const QNFileRecord& localRecord, bool trash) {
    if (auto* ops = installed(structure_, "structure operations", localRecord.path))
        ops->performRemoteTrash(localRecord, trash);
}

void QNSyncManager::performRemoteRename(const QNFileRecord& localRecord,
                                        const CofferDocument& remoteDoc) {
    if (auto* ops = installed(structure_, "structure operations", localRecord.path))
        ops->performRemoteRename(localRecord, remoteDoc);
}

// Works on the whole queue, so a fixed phrase takes the place of an item path in the log.
void QNSyncManager::presentQueuedConflicts() {
    if (auto* ops = installed(structure_, "structure operations", "the queued conflicts"))
        ops->presentQueuedConflicts();
}

void QNSyncManager::requestSyncIfIdle() {
    // Returning here keeps the request from reaching sync(), which would have it remembered and
    // followed by another cycle.
    if (syncState_.isSyncing())
        return;
    sync();
}
