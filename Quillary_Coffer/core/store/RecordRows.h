#pragma once

#include "core/model/QNFileRecord.h"
#include "core/store/QNSyncJournalEntry.h"
#include "core/store/SQLiteConnection.h"

// The row forms of file records and journal entries: how the database
// operations bind a value into a statement and read it back from a row.
// Points in time are the database's date text ("yyyy-MM-dd HH:mm:ss.SSS", UTC).
// A NULL or unreadable value in a required column raises a QNError of the
// domain kDecodingErrorDomain.
namespace qn::rows {

inline constexpr const char* kDecodingErrorDomain = "QNDatabaseDecoding";

// Every column of qnFileRecord, in the order the bind functions use.
inline constexpr const char* kFileRecordColumns =
    "id, remoteId, path, lastModified, hash, lastSyncedHash, inode, fileSize, status, "
    "failureCount, device, birthTime";
inline constexpr int kFileRecordColumnCount = 12;

// Binds the twelve columns to the positions 1 to 12 (`id` first, NULL when
// absent). `birthTime` is stored as whole nanoseconds since 1970 (UTC), so
// that two readings of one item compare equal exactly.
void bindFileRecord(sqlite::Statement& statement, const QNFileRecord& record);
// Unknown status texts read as pendingUpload; a NULL failureCount reads as 0.
QNFileRecord readFileRecord(sqlite::Statement& statement);

inline constexpr const char* kJournalColumns =
    "id, operationType, filePath, remoteId, status, errorMessage, startedAt, completedAt";
inline constexpr int kJournalColumnCount = 8;

void bindJournalEntry(sqlite::Statement& statement, const QNSyncJournalEntry& entry);
// Unknown operation texts read as download, unknown status texts as pending.
QNSyncJournalEntry readJournalEntry(sqlite::Statement& statement);

}  // namespace qn::rows
