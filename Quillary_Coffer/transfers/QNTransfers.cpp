/*
 * Wires the transfer tasks to a sync manager and passes its calls on to them. create copies the
 * view's services into a context, the constructor fills in the defaults and builds the helpers on
 * it, and the public methods then delegate to the upload, download and delete tasks. The helpers
 * share that one context.
 */
#include "transfers/QNTransfers.h"

#include "coordination/QNSyncManager.h"

namespace {

QNTransferContext withDefaults(QNTransferContext context) {
    context.applyDefaults();
    return context;
}

}  // namespace

std::shared_ptr<QNTransfers> QNTransfers::create(QNSyncManagerView& view) {
    QNTransferContext context;
    context.api = view.apiService();
    context.db = view.dbManager();
    context.journal = view.journalManager();
    context.settings = view.settingsManager();
    context.downloadTracker = view.downloadTracker();
    context.uploadTracker = view.uploadTracker();
    context.recentDownloads = view.recentDownloads();
    context.recentUploads = view.recentUploads();
    context.recentlyTrashed = view.recentlyTrashed();
    // These callbacks hold the view by reference, not by ownership, so none may run after the view
    // is gone.
    context.suspendWatcher = [&view] { view.suspendWatcher(); };
    context.unsuspendWatcher = [&view] { view.unsuspendWatcher(); };
    context.setLastSyncedFile = [&view](const std::string& name) { view.setLastSyncedFile(name); };
    context.addPendingConflict = [&view](QNConflictEvent conflict) {
        view.addPendingConflict(std::move(conflict));
    };
    return std::make_shared<QNTransfers>(std::move(context));
}

void QNTransfers::installInProcessManager() {
    QNSyncManager::addProcessDependencyHook([](QNSyncManagerDependencies& deps) {
        // Only the factory is stored here; the transfers are built when it is called with a view.
        deps.transferOperations = [](QNSyncManagerView& view) { return create(view); };
    });
}

// Members are initialised in the order the header declares them, so context_ must stay first and
// records_ ahead of the objects that receive it. records_ keeps a reference to context_, which is
// why the object cannot be copied.
QNTransfers::QNTransfers(QNTransferContext context)
    : context_(withDefaults(std::move(context))),
      records_(context_),
      parents_(context_, records_),
      uploads_(context_, records_, parents_),
      downloads_(context_, records_),
      deletes_(context_, records_) {}

void QNTransfers::createDeleteTask(const QNFileRecord& record) {
    deletes_.createDeleteTask(record);
}

void QNTransfers::createDownloadTask(const CofferDocument& document, std::stop_token stop) {
    // Empty options give the plain download; downloadDocument is the way to pass others, and to
    // get the outcome.
    downloads_.download(document, {}, stop);
}

void QNTransfers::createUploadTask(const QNFileRecord& record, int retryCount,
                                   std::stop_token stop) {
    uploads_.createUploadTask(record, retryCount, std::move(stop));
}

QNDownloadOutcome QNTransfers::downloadDocument(const CofferDocument& document,
                                                const QNDownloadOptions& options,
                                                std::stop_token stop) {
    return downloads_.download(document, options, stop);
}
