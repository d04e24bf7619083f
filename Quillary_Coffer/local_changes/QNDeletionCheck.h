#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/model/QNFileRecord.h"
#include "core/store/QNDatabaseManagerProtocol.h"

// The deletion side of a folder-watcher batch: which records lost their item,
// which of those only changed name or place inside the sync folder, and the
// forgetting of records after the user refused a deletion.
//
// The sync folder is given as configured (its bytes as on disk); records hold
// NFC paths, so an item whose name is stored in another normalisation form is
// found under its record all the same. An item counts as the moved item of a
// record only when it passes the identity test (device, inode and creation
// time, or size and time where creation times are missing), never by inode
// number alone: a freed inode number is handed to the next new item at once.
//
// Blocking (database reads, a walk of the whole folder when something
// vanished): call it off the main thread. Thread-safe as its database is.
class QNDeletionCheck {
  public:
    explicit QNDeletionCheck(std::shared_ptr<QNDatabaseManagerProtocol> dbManager);

    // The records strictly inside the sync folder whose item is gone (nothing
    // answers to the path in any normalisation form), in database order.
    std::vector<QNFileRecord> checkForDeletions(const std::string& syncFolder) const;

    // The candidates, in their order, without those whose item was found at
    // a new, untracked place in the folder (hidden and ignored names aside).
    std::vector<QNFileRecord> filterOutRenamesAndMoves(std::vector<QNFileRecord> candidates,
                                                       const std::string& syncFolder) const;

    // Those of `asked` whose item is still gone (nothing answers to the path),
    // in their order: a deletion undone since it was seen is no longer one.
    std::vector<QNFileRecord> stillGone(const std::vector<QNFileRecord>& asked) const;
    // Those of `asked` whose record still stands as it was.
    std::vector<QNFileRecord> unchanged(const std::vector<QNFileRecord>& asked) const;

    // After a refused deletion: deletes the records that have a cloud id, so
    // that the next full sync brings their items back; the others stay.
    // Failures are ignored.
    void forgetRefusedRecords(const std::vector<QNFileRecord>& records) const;

  private:
    std::shared_ptr<QNDatabaseManagerProtocol> dbManager_;
};
