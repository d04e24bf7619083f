/*
 * Holds file records in a map keyed by row id and imitates a database's constraints and failures.
 * Every save, single, batched, moved or seeded, passes through saveLocked, which normalizes the
 * path, applies the failure test and the unique rules, and only then changes the map. Public
 * methods take the mutex themselves, so they must not call one another while holding it. Injected
 * write failures are tested before a row changes, while injected read failures affect only
 * forEachFileRecord.
 */
#include "support/InMemoryRecordStore.h"

#include <algorithm>

#include "platform/QNError.h"
#include "platform/Unicode.h"

namespace qn::testing {

namespace {

// Names the column the way SQLite does: "path" gives "UNIQUE constraint failed:
// qnFileRecord.path".
QNError uniqueViolation(const std::string& column) {
    return QNError("SQLite", 19, "UNIQUE constraint failed: qnFileRecord." + column);
}

}  // namespace

// The caller holds the mutex and passes the path in NFC. The test therefore runs under the lock
// and must not call the store.
void InMemoryRecordStore::checkFailure(const std::string& path) const {
    if (failing_ && failing_(path))
        throw QNError("SQLite", 10, failure_);
}

// The caller holds the mutex. The work is done on a copy, so a throw leaves the rows, the count
// and the caller's record as they were.
void InMemoryRecordStore::saveLocked(QNFileRecord& record) {
    QNFileRecord stored = record;
    stored.path = qn::toNFC(record.path);
    checkFailure(stored.path);
    const bool update = stored.id && rows_.contains(*stored.id);
    for (const auto& [id, other] : rows_) {
        // A record does not conflict with its own row, so saving it again unchanged succeeds.
        if (update && id == *stored.id)
            continue;
        if (other.path == stored.path)
            throw uniqueViolation("path");
        // Records without a remote id never conflict with each other; several may wait for one.
        if (stored.remoteId && other.remoteId == stored.remoteId)
            throw uniqueViolation("remoteId");
    }
    if (!update) {
        if (!stored.id)
            stored.id = nextId_;
        // An unknown id supplied by the caller is kept, and the counter moves past it: with
        // nextId_ 1, inserting id 7 makes the next new id 8, and inserting id 3 after that leaves
        // it at 8.
        nextId_ = std::max(nextId_, *stored.id + 1);
    }
    rows_[*stored.id] = stored;
    ++writes_;
    // Hands the new id and the NFC path back to the caller.
    record = stored;
}

void InMemoryRecordStore::saveOrUpdate(QNFileRecord& record) {
    std::lock_guard lock(mutex_);
    saveLocked(record);
}

void InMemoryRecordStore::deleteRecord(const QNFileRecord& record) {
    std::lock_guard lock(mutex_);
    // Checked before the id, so a matching path raises even when there is no row to delete.
    checkFailure(qn::toNFC(record.path));
    if (record.id && rows_.erase(*record.id) > 0)
        ++writes_;
}

// A batch is one transaction: a failure puts every row, and every record's
// id, back as they were.
void InMemoryRecordStore::batchSaveOrUpdate(std::vector<QNFileRecord>& records) {
    std::lock_guard lock(mutex_);
    // Snapshots for the rollback. saveLocked writes ids into the caller's records as it goes, so
    // those are saved too: if the third of three new records fails, the first two lose their rows
    // and their ids again.
    const auto rows = rows_;
    const int64_t nextId = nextId_;
    const size_t writes = writes_;
    std::vector<std::optional<int64_t>> ids;
    for (const auto& record : records)
        ids.push_back(record.id);
    try {
        for (auto& record : records)
            saveLocked(record);
    } catch (...) {
        rows_ = rows;
        nextId_ = nextId;
        writes_ = writes;
        for (size_t i = 0; i < records.size(); ++i)
            records[i].id = ids[i];
        throw;
    }
}

void InMemoryRecordStore::batchDelete(const std::vector<QNFileRecord>& records) {
    std::lock_guard lock(mutex_);
    // All paths are checked before the first erase, so a failure deletes nothing.
    for (const auto& record : records)
        checkFailure(qn::toNFC(record.path));
    for (const auto& record : records) {
        if (record.id && rows_.erase(*record.id) > 0)
            ++writes_;
    }
}

std::optional<QNFileRecord> InMemoryRecordStore::getFileRecordByPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto wanted = qn::toNFC(path);
    for (const auto& [id, record] : rows_) {
        if (record.path == wanted)
            return record;
    }
    return std::nullopt;
}

std::optional<QNFileRecord> InMemoryRecordStore::getFileRecordByRemoteId(
    const std::string& remoteId) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, record] : rows_) {
        if (record.remoteId == remoteId)
            return record;
    }
    return std::nullopt;
}

std::optional<QNFileRecord> InMemoryRecordStore::getFileRecordById(int64_t id) {
    std::lock_guard lock(mutex_);
    if (const auto it = rows_.find(id); it != rows_.end())
        return it->second;
    return std::nullopt;
}

std::optional<QNFileRecord> InMemoryRecordStore::getFileRecordByInode(int64_t inode) {
    std::lock_guard lock(mutex_);
    // Inodes are not held unique, so with duplicates the record with the lowest id is returned.
    for (const auto& [id, record] : rows_) {
        if (record.inode == inode)
            return record;
    }
    return std::nullopt;
}

std::vector<QNFileRecord> InMemoryRecordStore::getFilesWithStatus(QNFileStatus status) {
    std::lock_guard lock(mutex_);
    std::vector<QNFileRecord> result;
    for (const auto& [id, record] : rows_) {
        if (record.status == status)
            result.push_back(record);
    }
    return result;
}

std::vector<QNFileRecord> InMemoryRecordStore::getAllFiles() {
    std::lock_guard lock(mutex_);
    std::vector<QNFileRecord> result;
    for (const auto& [id, record] : rows_)
        result.push_back(record);
    return result;
}

std::vector<QNFileRecord> InMemoryRecordStore::getAllSyncedFiles() {
    // Takes no lock here, because getFilesWithStatus locks the same non-recursive mutex.
    return getFilesWithStatus(QNFileStatus::synced);
}

void InMemoryRecordStore::clearAll() {
    std::lock_guard lock(mutex_);
    // nextId_ stays, so ids of cleared rows are not handed out again; the write count and injected
    // failures stay too.
    rows_.clear();
}

std::optional<QNFileRecord> InMemoryRecordStore::updateFilePath(const std::string& from,
                                                                const std::string& to) {
    std::lock_guard lock(mutex_);
    const auto wanted = qn::toNFC(from);
    for (auto& [id, record] : rows_) {
        if (record.path != wanted)
            continue;
        QNFileRecord moved = record;
        moved.path = to;
        moved.status = QNFileStatus::pendingUpload;
        // The copy keeps its id, so this updates the same row. The failure test sees the new path,
        // not the old one, and a path held by another record raises.
        saveLocked(moved);
        return moved;
    }
    return std::nullopt;
}

std::vector<QNFileRecord> InMemoryRecordStore::getChildRecords(const std::string& folderPath) {
    std::lock_guard lock(mutex_);
    // The slash limits matches to what lies below the folder, at any depth: "/A" finds "/A/b" and
    // "/A/b/c", but neither "/A" nor "/AB".
    const auto prefix = qn::toNFC(folderPath) + "/";
    std::vector<QNFileRecord> result;
    for (const auto& [id, record] : rows_) {
        if (record.path.starts_with(prefix))
            result.push_back(record);
    }
    return result;
}

void InMemoryRecordStore::forEachFileRecord(
    const std::function<void(const QNFileRecord&)>& callback) {
    // A local copy of the limit, so each call counts from the start again.
    std::optional<size_t> left;
    std::string failure;
    {
        std::lock_guard lock(mutex_);
        left = readsBeforeFailure_;
        failure = readFailure_;
    }
    // Walks a copy with no lock held, so the callback may call the store; its changes do not show
    // up in this pass.
    for (const auto& record : getAllFiles()) {
        if (left && (*left)-- == 0)
            throw QNError("SQLite", 5, failure);
        callback(record);
    }
    // Covers a limit equal to the number of rows: with 2 rows, a limit of 2 raises here after both
    // were handed out, while a limit of 3 does not raise.
    if (left && *left == 0)
        throw QNError("SQLite", 5, failure);
}

void InMemoryRecordStore::failReadsAfter(size_t records, std::string description) {
    std::lock_guard lock(mutex_);
    readsBeforeFailure_ = records;
    readFailure_ = std::move(description);
}

QNFileRecord InMemoryRecordStore::add(QNFileRecord record) {
    std::lock_guard lock(mutex_);
    saveLocked(record);
    // Not reached when saveLocked throws, and in that case the count was not raised either.
    --writes_;  // the starting state is not a write of the code under test
    return record;
}

void InMemoryRecordStore::failWritesMatching(std::function<bool(const std::string&)> test,
                                             std::string description) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier test; an empty function turns write failures off.
    failing_ = std::move(test);
    failure_ = std::move(description);
}

size_t InMemoryRecordStore::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace qn::testing
