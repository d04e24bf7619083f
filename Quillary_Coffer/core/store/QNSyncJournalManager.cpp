/*
 * Keeps a row per transfer so that one cut off midway can be found again. beginOperation inserts
 * the row and hands out the id that recordRemoteId, completeOperation and failOperation need
 * later; success deletes the row, failure keeps it with its error until cleanupOldEntries removes
 * it. Each method runs one block on the shared queue and uses the connection's cached statements,
 * with the row layout left to qn::rows.
 */
#include "core/store/QNSyncJournalManager.h"

#include "core/store/RecordRows.h"
#include "platform/Dates.h"

namespace {

const std::string kInsertEntry = std::string("INSERT INTO qnSyncJournal (") +
                                 qn::rows::kJournalColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
const std::string kSelectById =
    std::string("SELECT ") + qn::rows::kJournalColumns + " FROM qnSyncJournal WHERE id = ?";

}  // namespace

QNSyncJournalManager::QNSyncJournalManager(std::shared_ptr<QNDatabaseQueue> dbQueue,
                                           std::shared_ptr<qn::Clock> clock)
    : dbQueue_(std::move(dbQueue)), clock_(std::move(clock)) {}

QNSyncJournalEntry QNSyncJournalManager::beginOperation(
    QNJournalOperation type, const std::string& filePath,
    const std::optional<std::string>& remoteId) {
    QNSyncJournalEntry entry;
    entry.operationType = type;
    entry.filePath = filePath;
    entry.remoteId = remoteId;
    entry.status = QNJournalStatus::inProgress;
    entry.startedAt = clock_->now();
    // The id is still absent here and binds as NULL, so the database assigns it. lastInsertRowid
    // has to be read in the same block, because another insert on the shared connection would
    // replace its value.
    entry.id = dbQueue_->write([&](qn::sqlite::Connection& db) {
        auto& insert = db.cached(kInsertEntry);
        qn::rows::bindJournalEntry(insert, entry);
        insert.run();
        return db.lastInsertRowid();
    });
    return entry;
}

void QNSyncJournalManager::recordRemoteId(int64_t entryId, const std::string& remoteId) {
    dbQueue_->write([&](qn::sqlite::Connection& db) {
        db.cached("UPDATE qnSyncJournal SET remoteId = ? WHERE id = ?")
            .bind(1, std::string_view(remoteId))
            .bind(2, entryId)
            .run();
    });
}

void QNSyncJournalManager::completeOperation(int64_t entryId) {
    dbQueue_->write([&](qn::sqlite::Connection& db) {
        db.cached("DELETE FROM qnSyncJournal WHERE id = ?").bind(1, entryId).run();
    });
}

void QNSyncJournalManager::failOperation(int64_t entryId, const std::string& error) {
    const qn::TimePoint now = clock_->now();
    dbQueue_->write([&](qn::sqlite::Connection& db) {
        auto& select = db.cached(kSelectById);
        select.bind(1, entryId);
        if (!select.step())
            return;
        QNSyncJournalEntry entry = qn::rows::readJournalEntry(select);
        // The entry owns copies of the column texts, so the select can end here, before the same
        // row is updated.
        select.reset();
        entry.status = QNJournalStatus::failed;
        entry.errorMessage = error;
        entry.completedAt = now;
        // The numbered parameters let bindJournalEntry fill this statement just as it fills the
        // insert; ?1 serves both the SET list and the WHERE clause, so the row keeps its id.
        auto& update = db.cached(
            "UPDATE qnSyncJournal SET id = ?1, operationType = ?2, filePath = ?3, remoteId = ?4, "
            "status = ?5, errorMessage = ?6, startedAt = ?7, completedAt = ?8 WHERE id = ?1");
        qn::rows::bindJournalEntry(update, entry);
        update.run();
    });
}

std::vector<QNSyncJournalEntry> QNSyncJournalManager::getInterruptedOperations() {
    return dbQueue_->read([](qn::sqlite::Connection& db) {
        // Filters on the stored text, so a row with an unknown status does not match, although
        // readJournalEntry would show it as pending.
        auto& select = db.cached(std::string("SELECT ") + qn::rows::kJournalColumns +
                                 " FROM qnSyncJournal WHERE status = 'inProgress' ORDER BY id");
        std::vector<QNSyncJournalEntry> entries;
        while (select.step())
            entries.push_back(qn::rows::readJournalEntry(select));
        return entries;
    });
}

std::vector<QNSyncJournalEntry> QNSyncJournalManager::getUploadEntries(
    const std::string& filePath) {
    return dbQueue_->read([&](qn::sqlite::Connection& db) {
        auto& select = db.cached(std::string("SELECT ") + qn::rows::kJournalColumns +
                                 " FROM qnSyncJournal WHERE operationType = 'upload' AND "
                                 "filePath = ? ORDER BY id");
        select.bind(1, std::string_view(filePath));
        std::vector<QNSyncJournalEntry> entries;
        while (select.step())
            entries.push_back(qn::rows::readJournalEntry(select));
        return entries;
    });
}

void QNSyncJournalManager::cleanupOldEntries(double olderThan) {
    // With olderThan 86400 and a clock at noon, the cutoff is noon of the day before: an entry
    // that failed at 11:59 that day goes, one from 12:01 stays.
    const qn::TimePoint cutoff =
        clock_->now() - std::chrono::duration_cast<qn::TimePoint::duration>(
                            std::chrono::duration<double>(olderThan));
    const std::string cutoffText = qn::dates::formatDatabase(cutoff);
    dbQueue_->write([&](qn::sqlite::Connection& db) {
        // Dates are compared as text, which gives time order because the format has a fixed width
        // and runs from year down to milliseconds. A NULL completedAt makes the comparison NULL,
        // so such a row is not deleted.
        db.cached(
              "DELETE FROM qnSyncJournal WHERE status IN ('completed', 'failed') "
              "AND completedAt < ?")
            .bind(1, std::string_view(cutoffText))
            .run();
    });
}
