#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store/QNDatabaseQueue.h"
#include "core/store/QNSyncJournalEntry.h"
#include "platform/Clock.h"

// The write-ahead journal of file transfers, in the table "qnSyncJournal" of
// the file-record database. A transfer opens an entry before it touches the
// cloud or the sync folder, removes it when done and marks it failed when it
// gives up; an entry still in progress at the next start is an interrupted
// transfer.
//
// Every operation is one block on the shared database connection (see
// QNDatabaseQueue) and may be called from any thread. Database failures are
// raised as QNError unlogged; a failed write changes nothing.
class QNSyncJournalManager {
  public:
    QNSyncJournalManager(std::shared_ptr<QNDatabaseQueue> dbQueue,
                         std::shared_ptr<qn::Clock> clock = qn::Clock::system());

    // Inserts an inProgress entry started now and returns it with its new id.
    QNSyncJournalEntry beginOperation(QNJournalOperation type, const std::string& filePath,
                                      const std::optional<std::string>& remoteId);
    // Keeps the cloud id the transfer's item got (a document the upload
    // created) in its entry, whatever its status; an id without a row changes
    // nothing.
    void recordRemoteId(int64_t entryId, const std::string& remoteId);
    // Deletes the entry; an id without a row changes nothing.
    void completeOperation(int64_t entryId);
    // Marks the entry failed with the error text, completed now; an id without
    // a row changes nothing.
    void failOperation(int64_t entryId, const std::string& error);
    // Every entry whose status text is exactly "inProgress", in ascending id.
    std::vector<QNSyncJournalEntry> getInterruptedOperations();
    // Every upload entry of `filePath` (as the transfer passed it), any
    // status, in ascending id: what this agent began to send to that place.
    std::vector<QNSyncJournalEntry> getUploadEntries(const std::string& filePath);
    // Deletes the completed and failed entries whose completion lies more than
    // `olderThan` seconds in the past; entries without a completion time stay.
    void cleanupOldEntries(double olderThan);

    // How long ended entries are kept: a day. An upload's failed entry is
    // what tells its document, left without content, as this agent's own.
    static constexpr double kRetentionSeconds = 86400;

  private:
    std::shared_ptr<QNDatabaseQueue> dbQueue_;
    std::shared_ptr<qn::Clock> clock_;
};
