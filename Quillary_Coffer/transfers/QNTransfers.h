#pragma once

#include <memory>
#include <stop_token>

#include "coordination/QNSyncManagerView.h"
#include "coordination/QNSyncOperations.h"
#include "transfers/QNDeleteTask.h"
#include "transfers/QNDownloadTask.h"
#include "transfers/QNParentFolders.h"
#include "transfers/QNRecordUpdates.h"
#include "transfers/QNTransferContext.h"
#include "transfers/QNUploadTask.h"

// The transfer tasks of a sync manager and the helpers they share, on one
// context. The plan executor calls the three tasks; the conflict resolution
// and the structure operations call the rest.
//
// Every task blocks its worker until the item is done and raises nothing.
// Thread-safe: tasks for different items may run at once.
class QNTransfers final : public QNTransferOperations {
  public:
    explicit QNTransfers(QNTransferContext context);
    // On the sync manager's view, which must outlive the object (the manager
    // owns it).
    static std::shared_ptr<QNTransfers> create(QNSyncManagerView& view);
    // Makes the process's sync manager run these tasks; call before its first
    // QNSyncManager::shared().
    static void installInProcessManager();

    QNTransfers(const QNTransfers&) = delete;
    QNTransfers& operator=(const QNTransfers&) = delete;

    void createDeleteTask(const QNFileRecord& record) override;
    void createDownloadTask(const CofferDocument& document, std::stop_token stop) override;
    void createUploadTask(const QNFileRecord& record, int retryCount,
                          std::stop_token stop) override;

    // The download task with its outcome, and with the local file replaced
    // even when it changed since the last sync when `options` says so (taking
    // the cloud's version of a conflict).
    QNDownloadOutcome downloadDocument(const CofferDocument& document,
                                       const QNDownloadOptions& options, std::stop_token stop);

    const QNTransferContext& context() const { return context_; }
    const QNRecordUpdates& records() const { return records_; }
    const QNParentFolders& parentFolders() const { return parents_; }
    const QNUploadTask& uploads() const { return uploads_; }

  private:
    QNTransferContext context_;
    QNRecordUpdates records_;
    QNParentFolders parents_;
    QNUploadTask uploads_;
    QNDownloadTask downloads_;
    QNDeleteTask deletes_;
};
