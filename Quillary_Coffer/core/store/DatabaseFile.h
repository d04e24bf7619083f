#pragma once

#include <filesystem>

#include "core/store/QNDatabaseQueue.h"
#include "platform/Clock.h"

// Opening steps of the file-record database: the health check of an existing
// file, setting a damaged file aside, and the schema.
namespace qn::database {

// True when the file is damaged: SQLite says it is not a database or is
// corrupt, or its integrity check answers anything but "ok". Any other
// failure (busy, locked, permission, I/O, ...) says nothing about the file's
// contents and is raised as a QNError, so that it is never taken for damage.
// Uses a short-lived connection of its own, which waits for another
// program's lock as the agent's connection does.
bool isDamaged(const std::filesystem::path& file);

// Moves the file to "<name>.corrupt.<Unix seconds>" in the same folder, with
// its "-wal", "-shm" and "-journal" companions when they exist; failures of
// the moves are ignored.
void setAside(const std::filesystem::path& file, TimePoint now);

// Makes the database file and its companions readable by their owner only:
// creates the file empty with mode 0600 when it is missing (SQLite gives its
// journal files the database's mode) and tightens existing ones. Failures are
// left to the opening that follows.
void makePrivate(const std::filesystem::path& file);

// Brings the schema of qnFileRecord and qnSyncJournal up to date in one write,
// logging each column it adds; a complete schema is only read. Raises on
// failure (nothing is changed then).
void ensureSchema(QNDatabaseQueue& queue);

}  // namespace qn::database
