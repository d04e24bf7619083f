#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"

// The per-item work of a plan. None of these raise or return a result: each
// operation reports and absorbs its own failures (log, records, journal,
// published state), so the executor never learns whether an item succeeded.
// All are called on a worker (never the main queue) and may block.

// Transfers: one deletion, download or upload.
class QNTransferOperations {
  public:
    virtual ~QNTransferOperations() = default;

    // A local deletion to apply (or a cloud deletion to apply locally).
    virtual void createDeleteTask(const QNFileRecord& record) = 0;
    // Called from concurrent download lanes; `stop` is the running cycle's
    // (with its lane's), for an early end after a stop of all operations.
    virtual void createDownloadTask(const CofferDocument& document, std::stop_token stop) = 0;
    // Folder uploads come one at a time, shallowest first; file uploads from
    // concurrent lanes.
    virtual void createUploadTask(const QNFileRecord& record, int retryCount,
                                  std::stop_token stop) = 0;
};

// Structure operations of a plan and the resolution of queued conflicts,
// called one at a time.
class QNStructureOperations {
  public:
    virtual ~QNStructureOperations() = default;

    virtual void performLocalMove(const QNFileRecord& localRecord, const CofferDocument& remoteDoc,
                                  const std::string& newPath) = 0;
    // No parent: the top level of the store.
    virtual void performRemoteMove(const QNFileRecord& localRecord,
                                   const std::optional<std::string>& toParentId) = 0;
    virtual void performRemoteTrash(const QNFileRecord& localRecord, bool trash) = 0;
    virtual void performRemoteRename(const QNFileRecord& localRecord,
                                     const CofferDocument& remoteDoc) = 0;
    // Resolves the sync manager's queued conflicts by the user's policy.
    virtual void presentQueuedConflicts() = 0;
};

// Renames and moves found in the sync folder since the last cycle, pushed to
// the cloud before the scan, one at a time. Paths are absolute.
class QNRenamePass {
  public:
    virtual ~QNRenamePass() = default;

    virtual void performLocalFolderRename(const std::string& from, const std::string& to) = 0;
    virtual void performLocalRename(const std::string& from, const std::string& to) = 0;
    // Also used for a moved file.
    virtual void performLocalFolderMove(const std::string& from, const std::string& to) = 0;
};

// What the plan executor calls: the per-item operations and the progress
// report (which runs on the main thread, synchronously).
class QNSyncOperations : public QNTransferOperations, public QNStructureOperations {
  public:
    // Sets the published progress to current / total, 0 when total < 1.
    virtual void updateProgress(int64_t current, int64_t total) = 0;
};
