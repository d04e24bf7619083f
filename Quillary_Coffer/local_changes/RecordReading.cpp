/*
 * Gives both readers one way to fail: the database call runs inside readOrRaise, which turns a
 * standard exception into the sync error, so callers have one type to handle.
 */
#include "local_changes/RecordReading.h"

#include <exception>
#include <string>

#include "core/store/QNDatabaseManagerProtocol.h"
#include "platform/QNError.h"

namespace qn::local_changes {

namespace {

template <class Read>
void readOrRaise(Read read) {
    try {
        read();
    } catch (const std::exception& error) {
        // A QNError has its own description, which is used in place of what().
        const auto* known = dynamic_cast<const QNError*>(&error);
        throw QNError("Sync", -5,
                      "Cannot read the file records: " +
                          (known ? known->description() : std::string(error.what())));
    }
}

}  // namespace

std::vector<QNFileRecord> readAllRecords(QNDatabaseManagerProtocol& db) {
    std::vector<QNFileRecord> records;
    addAllRecords(db, records);
    return records;
}

void addAllRecords(QNDatabaseManagerProtocol& db, std::vector<QNFileRecord>& records) {
    readOrRaise([&] { db.addAllFiles(records); });
}

}  // namespace qn::local_changes
