#include "core/store/DatabaseFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core/logging/QNLogger.h"
#include "platform/PrivateFiles.h"

namespace qn::database {
namespace {

bool showsDamage(const QNError& error) {
    return error.domain() == sqlite::kErrorDomain &&
           (error.code() == SQLITE_NOTADB || error.code() == SQLITE_CORRUPT);
}

std::set<std::string> columnsOf(sqlite::Connection& db, const std::string& table) {
    auto& s = db.cached("PRAGMA table_info(" + table + ")");
    std::set<std::string> names;
    const int name = s.columnIndex("name");
    while (s.step())
        names.insert(s.text(name));
    return names;
}

void addColumnIfMissing(sqlite::Connection& db, const std::string& column,
                        const std::string& definition) {
    if (columnsOf(db, "qnFileRecord").contains(column))
        return;
    db.exec("ALTER TABLE qnFileRecord ADD COLUMN " + column + " " + definition);
    QNLogger::info("Added " + column + " column to database");
}

const char* const kRecordColumns[] = {"id",       "remoteId",       "path",   "lastModified",
                                      "hash",     "lastSyncedHash", "status", "inode",
                                      "fileSize", "failureCount",   "device", "birthTime"};

// A file whose schema is complete needs no write to open: a write would wait
// for every reader of a file that still has a rollback journal.
bool isSchemaCurrent(sqlite::Connection& db) {
    const auto columns = columnsOf(db, "qnFileRecord");
    for (const char* column : kRecordColumns) {
        if (!columns.contains(column))
            return false;
    }
    return !columnsOf(db, "qnSyncJournal").empty() &&
           db.queryText(
               "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = "
               "'idx_qnFileRecord_inode'") == "1";
}

}  // namespace

bool isDamaged(const std::filesystem::path& file) {
    try {
        sqlite::Connection check(file);
        // Another program committing at this moment is no sign of damage.
        check.setBusyTimeout(QNDatabaseQueue::kBusyTimeout);
        auto& s = check.cached("PRAGMA integrity_check");
        if (!s.step())
            return true;
        const bool ok = s.text(0) == "ok";
        s.reset();
        return !ok;
    } catch (const QNError& error) {
        if (showsDamage(error))
            return true;
        throw;
    }
}

void makePrivate(const std::filesystem::path& file) {
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, qn::private_files::kFileMode);
    if (fd >= 0)
        ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        qn::private_files::restrict(file.string() + suffix);
}

void setAside(const std::filesystem::path& file, TimePoint now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
    const std::string backup = file.string() + ".corrupt." + std::to_string(seconds.count());
    std::error_code ignored;
    std::filesystem::rename(file, backup, ignored);
    // "-journal" is the rollback journal of a file not (yet) in write-ahead
    // mode: a hot journal that stayed behind would belong to no file, and the
    // set-aside copy needs it, as it needs its write-ahead log.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::filesystem::path companion = file.string() + suffix;
        if (std::filesystem::exists(companion, ignored))
            std::filesystem::rename(companion, backup + suffix, ignored);
    }
}

void ensureSchema(QNDatabaseQueue& queue) {
    if (queue.read([](sqlite::Connection& db) { return isSchemaCurrent(db); })) {
        QNLogger::debug("Database schema ensured.");
        return;
    }
    queue.write([](sqlite::Connection& db) {
        db.exec(
            "CREATE TABLE IF NOT EXISTS qnFileRecord ("
            "id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "remoteId TEXT UNIQUE, "
            "path TEXT NOT NULL UNIQUE, "
            "lastModified DATETIME NOT NULL, "
            "hash TEXT NOT NULL, "
            "lastSyncedHash TEXT, "
            "status TEXT NOT NULL)");
        addColumnIfMissing(db, "lastSyncedHash", "TEXT");
        addColumnIfMissing(db, "inode", "INTEGER");
        addColumnIfMissing(db, "fileSize", "INTEGER");
        db.exec("CREATE INDEX IF NOT EXISTS idx_qnFileRecord_inode ON qnFileRecord(inode)");
        addColumnIfMissing(db, "failureCount", "INTEGER DEFAULT 0");
        // Records written before these columns existed keep them NULL: they are
        // recognised by inode alone only where size and modification time agree.
        addColumnIfMissing(db, "device", "INTEGER");
        addColumnIfMissing(db, "birthTime", "INTEGER");
        db.exec(
            "CREATE TABLE IF NOT EXISTS qnSyncJournal ("
            "id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "operationType TEXT NOT NULL, "
            "filePath TEXT NOT NULL, "
            "remoteId TEXT, "
            "status TEXT NOT NULL, "
            "errorMessage TEXT, "
            "startedAt DATETIME NOT NULL, "
            "completedAt DATETIME)");
    });
    QNLogger::debug("Database schema ensured.");
}

}  // namespace qn::database
