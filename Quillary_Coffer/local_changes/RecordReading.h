#pragma once

#include <vector>

#include "core/model/QNFileRecord.h"
#include "local_changes/QNLocalStateManager.h"

class QNDatabaseManagerProtocol;

// Reads of every stored record for a picture of the sync folder. A picture
// made from part of the records would take each unread item for a new one
// and each unread record's item for a vanished one, so a read that fails
// raises QNError("Sync", -5, "Cannot read the file records: ...") instead of
// giving what it read. Block on the database; any thread.
namespace qn::local_changes {

std::vector<QNFileRecord> readAllRecords(QNDatabaseManagerProtocol& db);
// Appends every record to `records`, in ascending row id.
void addAllRecords(QNDatabaseManagerProtocol& db, std::vector<QNFileRecord>& records);

}  // namespace qn::local_changes
