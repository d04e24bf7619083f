/*
 * Checks the journal that records sync operations while they run, so that interrupted ones can be
 * found again. An entry opens as in progress, is deleted on completion and is kept with its error
 * on failure; cleanup later removes old ended entries. The tests drive the manager through the
 * fixture and then read the table over a separate connection. Rows the manager's own calls would
 * not produce are inserted with raw SQL.
 */
#include <gtest/gtest.h>

#include "StoreTestSupport.h"
#include "platform/Dates.h"

using namespace qn::testing;
using namespace std::chrono_literals;

namespace {

// Callers append their own value tuples. Naming completedAt here lets a test backdate the end of
// an entry or leave it NULL.
const std::string kInsertJournalRaw =
    "INSERT INTO qnSyncJournal (operationType, filePath, status, startedAt, completedAt) VALUES ";

}  // namespace

class SyncJournal : public StoreTest {
  protected:
    // Goes through db(), so the first call also builds the database manager.
    QNSyncJournalManager& journal() { return *db().journalManager(); }
    // Opens a new connection for each call and reads what is stored in the file, not what the
    // manager reports.
    std::vector<std::string> statuses() {
        return RawDatabase(file()).column("SELECT status FROM qnSyncJournal ORDER BY id");
    }
};

// These texts are what the table stores, so changing one would orphan existing rows. The
// underscore in delete_ only avoids the C++ keyword and does not reach the text; a spelling with
// other capitals parses to no value.
TEST(QNJournalTexts, AreExactAndCaseSensitive) {
    EXPECT_EQ(toText(QNJournalOperation::upload), "upload");
    EXPECT_EQ(toText(QNJournalOperation::download), "download");
    EXPECT_EQ(toText(QNJournalOperation::delete_), "delete");
    EXPECT_EQ(journalOperationFromText("delete"), QNJournalOperation::delete_);
    EXPECT_EQ(journalOperationFromText("Upload"), std::nullopt);
    EXPECT_EQ(toText(QNJournalStatus::pending), "pending");
    EXPECT_EQ(toText(QNJournalStatus::inProgress), "inProgress");
    EXPECT_EQ(toText(QNJournalStatus::completed), "completed");
    EXPECT_EQ(toText(QNJournalStatus::failed), "failed");
    EXPECT_EQ(journalStatusFromText("inprogress"), std::nullopt);
}

TEST_F(SyncJournal, BeginOpensAnEntryPerCallAndCompleteRemovesIt) {
    const auto first = journal().beginOperation(QNJournalOperation::upload, "/sync/a", "doc-1");
    clock_->advance(1s);
    // Same operation and path as before, yet it gets its own row: the journal does not merge
    // repeated operations.
    const auto second = journal().beginOperation(QNJournalOperation::upload, "/sync/a", {});

    ASSERT_TRUE(first.id && second.id);
    EXPECT_LT(*first.id, *second.id);
    EXPECT_EQ(first.status, QNJournalStatus::inProgress);
    // The clock moved on 1 s after the first entry began, so its start lies 1 s before now.
    EXPECT_EQ(first.startedAt, clock_->now() - 1s);
    EXPECT_EQ(journal().getInterruptedOperations(),
              (std::vector<QNSyncJournalEntry>{first, second}));

    journal().completeOperation(*first.id);
    journal().completeOperation(*first.id);  // a second time: nothing happens
    // An unknown id is ignored too and leaves the other entry alone.
    journal().completeOperation(12345);
    EXPECT_EQ(journal().getInterruptedOperations(), std::vector<QNSyncJournalEntry>{second});
    EXPECT_EQ(statuses(), std::vector<std::string>{"inProgress"});  // "completed" is never written
}

TEST_F(SyncJournal, FailMarksTheEntryAndKeepsWhatItRecorded) {
    const auto entry = journal().beginOperation(QNJournalOperation::download, "/sync/b", "doc-2");
    clock_->advance(90s);

    journal().failOperation(*entry.id, "Network lost");
    journal().failOperation(999, "no such entry");

    EXPECT_TRUE(journal().getInterruptedOperations().empty());
    RawDatabase raw(file());
    // In SQL, || yields NULL as soon as one operand is NULL, so this single string also proves
    // that each column is filled. The start time stays as recorded, and the end time is the
    // clock's value at the failure, 90 s later.
    EXPECT_EQ(raw.column("SELECT operationType || '|' || filePath || '|' || remoteId || '|' || "
                         "status || '|' || errorMessage || '|' || startedAt || '|' || completedAt "
                         "FROM qnSyncJournal"),
              std::vector<std::string>{"download|/sync/b|doc-2|failed|Network lost|" +
                                       qn::dates::formatDatabase(entry.startedAt) + "|" +
                                       qn::dates::formatDatabase(clock_->now())});
}

TEST_F(SyncJournal, OnlyEntriesStoredAsInProgressAreInterrupted) {
    EXPECT_TRUE(journal().getInterruptedOperations().empty());
    RawDatabase raw(file());
    // beginOperation takes an enum, so odd texts can only be put in place with raw SQL. /p2 has
    // another status and /p3 differs in one capital; both must be left out.
    raw.exec(
        "INSERT INTO qnSyncJournal (operationType, filePath, status, startedAt) VALUES "
        "('Upload', '/p1', 'inProgress', '2024-01-01 00:00:00.000'),"
        "('upload', '/p2', 'pending', '2024-01-01 00:00:00.000'),"
        "('upload', '/p3', 'InProgress', '2024-01-01 00:00:00.000'),"
        "('delete', '/p4', 'inProgress', '2024-01-01 00:00:00.000')");

    const auto interrupted = journal().getInterruptedOperations();
    ASSERT_EQ(interrupted.size(), 2u);
    EXPECT_EQ(interrupted[0].filePath, "/p1");
    // An operation text that cannot be parsed does not drop the row: it is returned as a download.
    // Code acting on interrupted entries must expect this fallback.
    EXPECT_EQ(interrupted[0].operationType, QNJournalOperation::download);  // unknown text
    EXPECT_EQ(interrupted[1].operationType, QNJournalOperation::delete_);
}

TEST_F(SyncJournal, CleanupRemovesOnlyEndedEntriesOlderThanTheCutOff) {
    // Builds a quoted SQL literal in the database's date format, counted back from the manual
    // clock.
    const auto ago = [&](std::chrono::hours h) {
        return "'" + qn::dates::formatDatabase(clock_->now() - h) + "'";
    };
    journal().beginOperation(QNJournalOperation::upload, "/running", {});
    RawDatabase raw(file());
    raw.exec(kInsertJournalRaw + "('upload', '/failed-25h', 'failed', " + ago(26h) + ", " +
             ago(25h) + "), ('upload', '/failed-23h', 'failed', " + ago(24h) + ", " + ago(23h) +
             "), ('upload', '/completed-25h', 'completed', " + ago(26h) + ", " + ago(25h) +
             "), ('upload', '/failed-no-end', 'failed', " + ago(48h) + ", NULL)" +
             ", ('upload', '/old-running', 'inProgress', " + ago(48h) + ", " + ago(47h) + ")");

    // The cut-off is 86400 s, or 24 h, measured from completedAt: entries that ended 25 h ago go,
    // and the one that ended 23 h ago stays although it started 24 h ago. A row without an end
    // time stays at any age, and so does an in-progress row, even one with an end time 47 h back.
    journal().cleanupOldEntries(86400);

    EXPECT_EQ(
        raw.column("SELECT filePath FROM qnSyncJournal ORDER BY id"),
        (std::vector<std::string>{"/running", "/failed-23h", "/failed-no-end", "/old-running"}));
}
