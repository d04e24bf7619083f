#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model/QNFileRecord.h"

// The file-record database as its users see it.
//
// Every operation is synchronous: it runs one block on the one serialised
// database connection and returns when that block has run; any thread may
// call it. A write is one transaction, rolled back whole when it fails.
// Paths are stored and looked up in Unicode Normalisation Form C; remote ids
// are compared as given. Errors are QNError values (domain "SQLite" for the
// database's own failures).
class QNDatabaseManagerProtocol {
  public:
    virtual ~QNDatabaseManagerProtocol() = default;

    // Normalises the record's path (written back into it), then updates the row
    // with the record's id or, when it has none or no such row exists, inserts
    // it; a new row id is written back into the record. Raises on failure.
    virtual void saveOrUpdate(QNFileRecord& record) = 0;
    // Deletes the row with the record's id; no id or no row: nothing happens.
    virtual void deleteRecord(const QNFileRecord& record) = 0;
    // As saveOrUpdate for every record, in list order, in one transaction: a
    // failure rolls the whole batch back, gives every record back the id it
    // had before, and raises (the paths stay normalised).
    virtual void batchSaveOrUpdate(std::vector<QNFileRecord>& records) = 0;
    // Deletes by id, in one transaction, as batchSaveOrUpdate.
    virtual void batchDelete(const std::vector<QNFileRecord>& records) = 0;
    // Lookups give none on any failure.
    virtual std::optional<QNFileRecord> getFileRecordByPath(const std::string& path) = 0;
    virtual std::optional<QNFileRecord> getFileRecordByRemoteId(const std::string& remoteId) = 0;
    virtual std::optional<QNFileRecord> getFileRecordById(int64_t id) = 0;
    // The record with the lowest row id among those with this inode.
    virtual std::optional<QNFileRecord> getFileRecordByInode(int64_t inode) = 0;
    // Lists are in ascending row id; on failure an error is logged and the list is empty.
    virtual std::vector<QNFileRecord> getFilesWithStatus(QNFileStatus status) = 0;
    virtual std::vector<QNFileRecord> getAllFiles() = 0;
    virtual std::vector<QNFileRecord> getAllSyncedFiles() = 0;
    // Deletes every file record (the journal stays). Raises on failure.
    virtual void clearAll() = 0;
    // Moves the record at `from` to `to`, stamps it with the current time and
    // pendingUpload, and gives it; none when no record has `from`. Raises on
    // failure (for example when another record already has `to`).
    virtual std::optional<QNFileRecord> updateFilePath(const std::string& from,
                                                       const std::string& to) = 0;
    // Records strictly below the folder, in ascending row id.
    virtual std::vector<QNFileRecord> getChildRecords(const std::string& folderPath) = 0;
    // Moves every record strictly below `fromFolder` to the same place below
    // `toFolder`, in one transaction, and gives how many moved; their other
    // fields stay. Both folders are given as record paths are stored
    // (standardised, NFC); a path below `fromFolder` begins with it and "/".
    // Raises on failure (another record already holds one of the new paths,
    // for one), and then nothing moved. The default reads the records below
    // and saves them as one batch.
    virtual int64_t moveChildRecords(const std::string& fromFolder, const std::string& toFolder);
    // Calls `callback` for every record in ascending row id while reading them
    // one at a time. The callback runs inside the database block: it must not
    // call the database itself (such a call raises). An exception from the
    // callback ends the walk and is passed on, as is a read failure.
    virtual void forEachFileRecord(const std::function<void(const QNFileRecord&)>& callback) = 0;
    // Adds every record to `byPath` under its path, in ascending row id (a
    // path already there keeps its record), making room for all of them
    // first. A read failure ends the reading and is passed on; what was read
    // before it stays in `byPath`. The default reads through forEachFileRecord.
    virtual void addFileRecordsByPath(std::unordered_map<std::string, QNFileRecord>& byPath) {
        forEachFileRecord([&](const QNFileRecord& record) { byPath.emplace(record.path, record); });
    }
    // SQLite's integrity check of the open database: true exactly when it says "ok".
    virtual bool checkIntegrity() = 0;
};
