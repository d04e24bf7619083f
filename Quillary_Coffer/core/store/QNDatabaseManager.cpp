/*
 * Stores and finds file records in one SQLite table, running each operation as a block on a queue
 * that serialises a single connection. Changes go through write, so an exception undoes the whole
 * block, while plain lookups go through read. Opening follows a fixed order: folder, damage check,
 * file privacy, connection, schema. Paths are compared byte by byte, so nearly every operation
 * brings them to NFC first. The lookup and list helpers turn failures into empty results, whereas
 * writes and the record walks pass them on. The sync journal is built on the same queue.
 */
#include "core/store/QNDatabaseManager.h"

#include <cstdlib>
#include <iostream>

#include "core/logging/QNLogger.h"
#include "core/store/DatabaseFile.h"
#include "core/store/RecordRows.h"
#include "platform/Folders.h"
#include "platform/PrivateFiles.h"
#include "platform/Unicode.h"

namespace {

using qn::sqlite::Connection;
using qn::sqlite::Statement;

// The text ends at the table name because callers append their own WHERE and ORDER BY.
const std::string kSelect =
    std::string("SELECT ") + qn::rows::kFileRecordColumns + " FROM qnFileRecord";
const std::string kInsert = std::string("INSERT INTO qnFileRecord (") +
                            qn::rows::kFileRecordColumns +
                            ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Parameter ?1 serves both as the stored id and as the row to match, so an update leaves the id
// unchanged. The numbers follow the order in which bindFileRecord fills the twelve values, an
// order the insert shares.
const std::string kUpdate =
    "UPDATE qnFileRecord SET id = ?1, remoteId = ?2, path = ?3, lastModified = ?4, hash = ?5, "
    "lastSyncedHash = ?6, inode = ?7, fileSize = ?8, status = ?9, failureCount = ?10, "
    "device = ?11, birthTime = ?12 WHERE id = ?1";

// Updates the row with the record's id, or inserts the record when it has no
// id or no row has it; the inserted row id becomes the record's id.
void upsert(Connection& db, QNFileRecord& record) {
    if (record.id) {
        auto& update = db.cached(kUpdate);
        qn::rows::bindFileRecord(update, record);
        update.run();
        // SQLite counts a matched row even when its new values equal the old ones, so zero means
        // that no row has this id and the record still has to be inserted.
        if (db.changes() > 0)
            return;
    }
    auto& insert = db.cached(kInsert);
    qn::rows::bindFileRecord(insert, record);
    insert.run();
    record.id = db.lastInsertRowid();
}

void deleteById(Connection& db, const QNFileRecord& record) {
    if (record.id)
        db.cached("DELETE FROM qnFileRecord WHERE id = ?").bind(1, *record.id).run();
}

std::vector<QNFileRecord> readAll(Statement& select) {
    std::vector<QNFileRecord> records;
    while (select.step())
        records.push_back(qn::rows::readFileRecord(select));
    return records;
}

// The slash is added only when missing: "/docs" gives "/docs/", and the root "/" stays as it is
// instead of becoming "//", which would match no ordinary path.
std::string folderPrefix(const std::string& folder) {
    return folder.ends_with('/') ? folder : folder + "/";
}

}  // namespace

// A local static is initialised once even when several threads arrive together; the later ones
// wait here until the database is open.
std::shared_ptr<QNDatabaseManager> QNDatabaseManager::shared() {
    // Never destroyed: other process-wide services may still use it at exit.
    static const auto* instance = new std::shared_ptr<QNDatabaseManager>([] {
        try {
            return std::make_shared<QNDatabaseManager>(qn::folders::dataHome() / kFolderName);
        } catch (const std::exception& error) {
            std::cerr << "FATAL: Database setup failed: " << error.what() << std::endl;
            std::exit(EXIT_FAILURE);
        }
    }());
    return *instance;
}

// Members are initialised in the order the class declares them, so clock_ must stay declared
// before dbQueue_. The argument has been moved from by then, which is why open receives *clock_
// and not *clock.
QNDatabaseManager::QNDatabaseManager(const std::filesystem::path& folder,
                                     std::shared_ptr<qn::Clock> clock)
    : path_(folder / kFileName), clock_(std::move(clock)), dbQueue_(open(folder, *clock_)) {
    QNLogger::info("Database initialized at: " + path_.string());
}

std::shared_ptr<QNDatabaseQueue> QNDatabaseManager::open(const std::filesystem::path& folder,
                                                         const qn::Clock& clock) {
    if (const auto ec = qn::private_files::createFolder(folder)) {
        throw QNError("QNDatabaseManager", ec.value(),
                      "Cannot create the folder " + folder.string() + ": " + ec.message());
    }
    const std::filesystem::path path = folder / kFileName;
    std::error_code ec;
    // With the error code, exists gives false instead of throwing. A missing file skips the damage
    // check, and the connection below then starts a new database.
    if (std::filesystem::exists(path, ec) && qn::database::isDamaged(path)) {
        QNLogger::error("DATABASE CORRUPTION DETECTED \u2014 backing up and recreating");
        // The damaged file has to be moved before the queue opens the same path, or the connection
        // would hold the old file instead of a new one.
        qn::database::setAside(path, clock.now());
    }
    qn::database::makePrivate(path);
    auto queue = std::make_shared<QNDatabaseQueue>(path);
    qn::database::ensureSchema(*queue);
    return queue;
}

// Threads asking at the same time get the same journal. If its construction throws, call_once
// leaves the flag unset and the next call tries again.
std::shared_ptr<QNSyncJournalManager> QNDatabaseManager::journalManager() {
    std::call_once(journalOnce_, [this] {
        journalManager_ = std::make_shared<QNSyncJournalManager>(dbQueue_, clock_);
    });
    return journalManager_;
}

void QNDatabaseManager::saveOrUpdate(QNFileRecord& record) {
    saveAll(std::span<QNFileRecord>(&record, 1));
}

void QNDatabaseManager::deleteRecord(const QNFileRecord& record) {
    dbQueue_->write([&](Connection& db) { deleteById(db, record); });
}

void QNDatabaseManager::batchSaveOrUpdate(std::vector<QNFileRecord>& records) {
    if (!records.empty())
        saveAll(records);
}

// The ids are copied before the write because upsert changes the records in place. With two new
// records, if the first gets id 7 and the second fails, the rollback removes row 7 and the catch
// block sets the first record back to no id.
void QNDatabaseManager::saveAll(std::span<QNFileRecord> records) {
    std::vector<std::optional<int64_t>> idsBefore;
    idsBefore.reserve(records.size());
    for (const auto& record : records)
        idsBefore.push_back(record.id);
    try {
        dbQueue_->write([&](Connection& db) {
            for (auto& record : records) {
                // Lookups normalise their argument too, so a path stored in another form would not
                // be found again. The span refers to the caller's records, which therefore see the
                // normalised path.
                record.path = qn::toNFC(record.path);
                upsert(db, record);
            }
        });
    } catch (...) {
        // The write's inserts were rolled back and SQLite hands their ids out
        // again: a record keeping one would later overwrite another item's row.
        for (size_t i = 0; i < records.size(); ++i)
            records[i].id = idsBefore[i];
        throw;
    }
}

void QNDatabaseManager::batchDelete(const std::vector<QNFileRecord>& records) {
    if (records.empty())
        return;
    dbQueue_->write([&](Connection& db) {
        for (const auto& record : records)
            deleteById(db, record);
    });
}

namespace {

// Runs a lookup of at most one record; any failure gives none.
template <class Bind>
std::optional<QNFileRecord> lookup(QNDatabaseQueue& queue, const std::string& where, Bind bind) {
    try {
        return queue.read([&](Connection& db) -> std::optional<QNFileRecord> {
            // Statements are cached by their SQL text, so values are bound and never written into
            // `where`. The ordering makes the result definite when several rows match: the lowest
            // id wins.
            auto& select = db.cached(kSelect + " WHERE " + where + " ORDER BY id LIMIT 1");
            bind(select);
            if (!select.step())
                return std::nullopt;
            return qn::rows::readFileRecord(select);
        });
    } catch (const std::exception&) {
        // The caller cannot tell a failed read from a missing row.
        return std::nullopt;
    }
}

// Reads a list of records; a failure is logged and gives an empty list.
template <class Bind>
std::vector<QNFileRecord> list(QNDatabaseQueue& queue, const std::string& where, Bind bind,
                               const char* failureLine) {
    try {
        return queue.read([&](Connection& db) {
            // Here `where` follows the table name directly, so it must be empty or begin with a
            // space and its own WHERE, unlike the one given to lookup.
            auto& select = db.cached(kSelect + where + " ORDER BY id");
            bind(select);
            return readAll(select);
        });
    } catch (const std::exception& error) {
        QNLogger::error([&] { return std::string(failureLine) + error.what(); });
        return {};
    }
}

}  // namespace

std::optional<QNFileRecord> QNDatabaseManager::getFileRecordByPath(const std::string& path) {
    // An "e" followed by a combining accent becomes the single character "é", so both spellings
    // find the same row. The string must outlive the bound view, which it does because lookup
    // returns only after the query has run.
    const std::string normalised = qn::toNFC(path);
    return lookup(*dbQueue_, "path = ?",
                  [&](Statement& s) { s.bind(1, std::string_view(normalised)); });
}

std::optional<QNFileRecord> QNDatabaseManager::getFileRecordByRemoteId(
    const std::string& remoteId) {
    return lookup(*dbQueue_, "remoteId = ?",
                  [&](Statement& s) { s.bind(1, std::string_view(remoteId)); });
}

std::optional<QNFileRecord> QNDatabaseManager::getFileRecordById(int64_t id) {
    return lookup(*dbQueue_, "id = ?", [&](Statement& s) { s.bind(1, id); });
}

std::optional<QNFileRecord> QNDatabaseManager::getFileRecordByInode(int64_t inode) {
    return lookup(*dbQueue_, "inode = ?", [&](Statement& s) { s.bind(1, inode); });
}

std::vector<QNFileRecord> QNDatabaseManager::getFilesWithStatus(QNFileStatus status) {
    return list(
        *dbQueue_, " WHERE status = ?", [&](Statement& s) { s.bind(1, toText(status)); },
        "Failed to fetch file records: ");
}

std::vector<QNFileRecord> QNDatabaseManager::getAllFiles() {
    return list(
        *dbQueue_, "", [](Statement&) {}, "Failed to fetch all file records: ");
}

std::vector<QNFileRecord> QNDatabaseManager::getAllSyncedFiles() {
    return getFilesWithStatus(QNFileStatus::synced);
}

void QNDatabaseManager::clearAll() {
    dbQueue_->write([](Connection& db) { db.exec("DELETE FROM qnFileRecord"); });
    QNLogger::info("Cleared all records from the database.");
}

// The select and the update share one write transaction, so no other writer can change the row
// between them. The remaining fields, such as remoteId and hash, are written back as they were
// read.
std::optional<QNFileRecord> QNDatabaseManager::updateFilePath(const std::string& from,
                                                              const std::string& to) {
    const std::string oldPath = qn::toNFC(from);
    const std::string newPath = qn::toNFC(to);
    const qn::TimePoint now = clock_->now();
    auto updated = dbQueue_->write([&](Connection& db) -> std::optional<QNFileRecord> {
        auto& select = db.cached(kSelect + " WHERE path = ?");
        select.bind(1, std::string_view(oldPath));
        if (!select.step())
            return std::nullopt;
        QNFileRecord record = qn::rows::readFileRecord(select);
        // Ends the read of this row before the same table is updated.
        select.reset();
        record.path = newPath;
        record.lastModified = now;
        record.status = QNFileStatus::pendingUpload;
        auto& update = db.cached(kUpdate);
        qn::rows::bindFileRecord(update, record);
        update.run();
        return record;
    });
    if (!updated) {
        QNLogger::warning("No record found with path: " + oldPath);
        return std::nullopt;
    }
    QNLogger::info("Updated file path from '" + from + "' to '" + to + "'");
    return updated;
}

std::vector<QNFileRecord> QNDatabaseManager::getChildRecords(const std::string& folderPath) {
    const std::string folder = qn::toNFC(folderPath);
    const std::string prefix = folderPrefix(folder);
    // The paths that begin with the prefix are exactly those from the prefix
    // up to (not including) the prefix with its final "/" raised to "0": a
    // byte-wise range that the unique index on path serves.
    std::string end = prefix;
    end.back() = '/' + 1;
    // The last condition matters when the folder was given with a final slash, as "/" is: folder
    // and prefix are then equal, and the folder's own record would fall inside the range.
    return list(
        *dbQueue_, " WHERE path >= ?1 AND path < ?2 AND path <> ?3",
        [&](Statement& s) {
            s.bind(1, std::string_view(prefix));
            s.bind(2, std::string_view(end));
            s.bind(3, std::string_view(folder));
        },
        "Failed to fetch all file records: ");
}

// Neither folder is normalised here, so both must already be in stored form. The slash in the
// prefix keeps "/docs2/a" in place when "/docs" moves.
int64_t QNDatabaseManager::moveChildRecords(const std::string& fromFolder,
                                            const std::string& toFolder) {
    if (fromFolder == toFolder)
        return 0;
    const std::string prefix = fromFolder + "/";
    std::string end = prefix;
    end.back() = '/' + 1;
    // The rest of a path after the folder is cut by bytes, not characters.
    return dbQueue_->write([&](Connection& db) {
        auto& update = db.cached(
            "UPDATE qnFileRecord SET path = ?1 || CAST(substr(CAST(path AS BLOB), ?2) AS TEXT) "
            "WHERE path >= ?3 AND path < ?4");
        update.bind(1, std::string_view(toFolder));
        // SQL's substr counts from 1, so this position is the slash after the folder. "/é" has 3
        // bytes, giving 4: in "/é/a" byte 4 is the slash, whereas character 4 is already the "a".
        update.bind(2, static_cast<int64_t>(fromFolder.size() + 1));
        update.bind(3, std::string_view(prefix));
        update.bind(4, std::string_view(end));
        update.run();
        return static_cast<int64_t>(db.changes());
    });
}

// The queue stays locked during the whole walk, so a slow callback holds up every other user of
// the connection, the journal included.
void QNDatabaseManager::forEachFileRecord(
    const std::function<void(const QNFileRecord&)>& callback) {
    dbQueue_->read([&](Connection& db) {
        auto& select = db.cached(kSelect + " ORDER BY id");
        while (select.step())
            callback(qn::rows::readFileRecord(select));
    });
}

void QNDatabaseManager::addFileRecordsByPath(
    std::unordered_map<std::string, QNFileRecord>& byPath) {
    // Counting and reading in one block keeps this queue's writes from coming between them. The
    // count only sizes the map and does not limit the reading.
    dbQueue_->read([&](Connection& db) {
        auto& count = db.cached("SELECT count(*) FROM qnFileRecord");
        if (count.step())
            byPath.reserve(byPath.size() + static_cast<size_t>(count.int64(0)));
        auto& select = db.cached(kSelect + " ORDER BY id");
        while (select.step()) {
            QNFileRecord record = qn::rows::readFileRecord(select);
            // The key is copied from record.path before the record is moved into the map, because
            // a pair builds its first member first.
            byPath.try_emplace(record.path, std::move(record));
        }
    });
}

bool QNDatabaseManager::checkIntegrity() {
    try {
        return dbQueue_->read([](Connection& db) {
            auto& check = db.cached("PRAGMA integrity_check");
            // A sound database yields the single row "ok" and a damaged one yields problem
            // descriptions, so the first row decides. A check that cannot run counts as not sound.
            return check.step() && check.text(0) == "ok";
        });
    } catch (const std::exception&) {
        return false;
    }
}

// Trailing slashes are dropped so that the folder's own record can match: "/sync//" becomes
// "/sync". The size test keeps the root "/" from becoming empty.
int64_t QNDatabaseManager::cleanupInvalidRecords(const std::filesystem::path& syncFolder) {
    std::string folder = qn::toNFC(syncFolder.string());
    while (folder.size() > 1 && folder.ends_with('/'))
        folder.pop_back();
    const std::string prefix = folderPrefix(folder);
    return dbQueue_->write([&](Connection& db) {
        std::vector<int64_t> outside;
        auto& select = db.cached("SELECT id, path FROM qnFileRecord");
        while (select.step()) {
            const std::string path = select.text(1);
            // For "/sync", the paths "/sync" and "/sync/a" stay, while "/sync2/a" is collected
            // because the prefix ends in a slash.
            if (path != folder && !path.starts_with(prefix))
                outside.push_back(select.int64(0));
        }
        // The ids are gathered first and the select is ended before deleting, so no row is removed
        // from under a running read.
        select.reset();
        auto& remove = db.cached("DELETE FROM qnFileRecord WHERE id = ?");
        for (const int64_t id : outside) {
            // One statement serves the whole loop, and SQLite refuses new bindings on a statement
            // that has run and has not been reset.
            remove.reset();
            remove.bind(1, id).run();
        }
        return static_cast<int64_t>(outside.size());
    });
}
