#pragma once

#include <functional>
#include <memory>

#include "core/store/QNDatabaseManagerProtocol.h"
#include "core/store/QNSyncJournalManager.h"
#include "core/system/QNFileManager.h"
#include "platform/Tasks.h"

// Resolves the transfers that the previous process left in progress in the
// journal, from local facts alone, then prunes old ended entries and asks for
// a sync:
// - an interrupted upload: its record (if any) is marked pendingUpload again;
// - an interrupted download: the file at its path and its record are left as
//   they are for the next sync to judge. Downloads are moved into place whole,
//   so a file there is a complete copy (possibly edited by the user since),
//   never a partial one;
// - an interrupted delete: nothing besides closing the entry.
// Every interrupted entry read is closed (an upload's is kept as failed: it
// is how the next sync knows a document the upload left without content as
// this agent's own). Old ended entries are pruned in any case; with no
// interrupted entries no sync is asked for.
//
// A plain value holding its collaborators; copies share them.
struct QNCrashRecoveryHandler {
    // Ended entries older than this many seconds are pruned.
    static constexpr double kEntryRetentionSeconds = QNSyncJournalManager::kRetentionSeconds;

    std::shared_ptr<QNSyncJournalManager> journalManager;
    std::shared_ptr<QNDatabaseManagerProtocol> dbManager;
    std::shared_ptr<QNFileManagerProtocol> fileManager;
    std::function<void()> triggerSync;  // starts a sync and returns at once

    // Starts the recovery in a new task and returns at once. The handle only
    // lets a caller wait for the end; the outcome is reported by log lines.
    qn::TaskHandle recovery() const;

  private:
    void run() const;
    void recoverUpload(const QNSyncJournalEntry& entry) const;
    void recoverDownload(const QNSyncJournalEntry& entry) const;
    void closeEntry(const QNSyncJournalEntry& entry) const;
};
