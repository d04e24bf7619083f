#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/store/QNDatabaseManagerProtocol.h"

namespace qn::testing {

// The file-record store in memory, with the rules of the real one that
// callers rely on: paths are stored in NFC, a path and a remote id are held
// by at most one record (a write that breaks this raises, as SQLite's unique
// constraint does), saveOrUpdate updates the row of the record's id when it
// exists and inserts otherwise, a batch is written whole or not at all.
// Lists are in ascending row id.
//
// A test can make the next writes or reads fail (`failWritesMatching`,
// `failReadsAfter`) to show how a caller copes. Thread-safe: one mutex around every operation.
class InMemoryRecordStore final : public QNDatabaseManagerProtocol {
  public:
    void saveOrUpdate(QNFileRecord& record) override;
    void deleteRecord(const QNFileRecord& record) override;
    void batchSaveOrUpdate(std::vector<QNFileRecord>& records) override;
    void batchDelete(const std::vector<QNFileRecord>& records) override;
    std::optional<QNFileRecord> getFileRecordByPath(const std::string& path) override;
    std::optional<QNFileRecord> getFileRecordByRemoteId(const std::string& remoteId) override;
    std::optional<QNFileRecord> getFileRecordById(int64_t id) override;
    std::optional<QNFileRecord> getFileRecordByInode(int64_t inode) override;
    std::vector<QNFileRecord> getFilesWithStatus(QNFileStatus status) override;
    std::vector<QNFileRecord> getAllFiles() override;
    std::vector<QNFileRecord> getAllSyncedFiles() override;
    void clearAll() override;
    std::optional<QNFileRecord> updateFilePath(const std::string& from,
                                               const std::string& to) override;
    std::vector<QNFileRecord> getChildRecords(const std::string& folderPath) override;
    void forEachFileRecord(const std::function<void(const QNFileRecord&)>& callback) override;
    bool checkIntegrity() override { return true; }

    // Stores the record as given (a test's starting state) and returns it with its id.
    QNFileRecord add(QNFileRecord record);

    // From now on, saveOrUpdate and deleteRecord of a record whose path
    // satisfies the test raise a QNError with `description`.
    void failWritesMatching(std::function<bool(const std::string& path)> test,
                            std::string description = "disk I/O error");

    // From now on, forEachFileRecord (and so addFileRecordsByPath) hands out
    // `records` records, then raises a QNError with `description`.
    void failReadsAfter(size_t records, std::string description = "database is locked");

    // Number of successful writes (saves and deletions) so far.
    size_t writeCount() const;

  private:
    void saveLocked(QNFileRecord& record);
    void checkFailure(const std::string& path) const;

    mutable std::mutex mutex_;
    std::map<int64_t, QNFileRecord> rows_;
    int64_t nextId_ = 1;
    std::function<bool(const std::string&)> failing_;
    std::string failure_;
    std::optional<size_t> readsBeforeFailure_;
    std::string readFailure_;
    size_t writes_ = 0;
};

}  // namespace qn::testing
