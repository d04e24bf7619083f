#pragma once

#include <string_view>

#include "core/model/QNFileRecord.h"
#include "core/store/QNDatabaseManagerProtocol.h"

// The record writes of planning. None of them raises: a failure of the store
// is logged at error level with the caller's label (or, for the quiet forms,
// dropped) and planning goes on with the record as the store left it.
// Synchronous; thread-safety is the store's.
namespace QNSyncDBHelpers {

// saveOrUpdate; on failure logs "DB saveOrUpdate FAILED ({label}): {description}".
void saveOrUpdate(QNFileRecord& record, QNDatabaseManagerProtocol& store, std::string_view label);

// Deletes the record's row; on failure logs "DB delete FAILED ({label}): {description}".
void deleteRecord(const QNFileRecord& record, QNDatabaseManagerProtocol& store,
                  std::string_view label);

// As above without any log line: the evaluation steps and record removals
// that the listing drives drop their failures silently.
void saveQuietly(QNFileRecord& record, QNDatabaseManagerProtocol& store);
void deleteQuietly(const QNFileRecord& record, QNDatabaseManagerProtocol& store);

}  // namespace QNSyncDBHelpers
