/*
 * Runs QNCrashRecoveryHandler against a real database whose journal holds operations that were
 * begun but never finished, which is what a crash leaves behind. Each test sets up records and
 * journal entries, clears the log, calls recover(), which returns once the recovery has ended, and
 * then compares the log lines, the file records, the remaining journal rows and the number of
 * syncs asked for. Some setup and checks go through RawDatabase, a connection of its own to the
 * same file, to reach rows regardless of the manager's methods.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "StoreTestSupport.h"
#include "core/store/QNCrashRecoveryHandler.h"
#include "support/LogCapture.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// The same visible name in two Unicode spellings: "e" followed by a combining accent, and a single
// accented letter. The bytes differ, so a plain comparison of the texts would not match them.
const std::string kDecomposedTxt = "/sync/caf\x65\xCC\x81.txt";
const std::string kPrecomposedTxt = "/sync/caf\xC3\xA9.txt";

// Files that exist, by exact path; remembers every path asked about.
class FakeFiles final : public QNFileManagerProtocol {
  public:
    // The set is compared byte by byte, so the two spellings of a name count as different files
    // here.
    explicit FakeFiles(std::set<std::string> existing) : existing_(std::move(existing)) {}
    bool fileExists(const std::string& path) const override {
        // The recovery is waited for and may ask from another thread, hence the lock. The members
        // are mutable because the interface makes this method const, yet it records each question.
        std::lock_guard lock(mutex_);
        asked_.push_back(path);
        return existing_.contains(path);
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    mutable std::mutex mutex_;
    std::set<std::string> existing_;
    mutable std::vector<std::string> asked_;
};

}  // namespace

class CrashRecovery : public StoreTest {
  protected:
    QNSyncJournalManager& journal() { return *db().journalManager(); }

    // Returns the record as it is after saving, so a test can later compare the whole row with it
    // and not just the status.
    QNFileRecord stored(const std::string& path, QNFileStatus status = QNFileStatus::synced) {
        QNFileRecord record = makeRecord(path);
        record.status = status;
        db().saveOrUpdate(record);
        return record;
    }

    // Runs the recovery to its end.
    void recover(std::shared_ptr<QNFileManagerProtocol> files) {
        // Makes sure the database is open, because the next lines use db_ directly.
        db();
        QNCrashRecoveryHandler handler{db_->journalManager(), db_, std::move(files),
                                       [this] { ++syncs_; }};
        // The wait has to come before the handler and its callback go out of scope, and before a
        // test looks at any result.
        handler.recovery().wait();
    }

    // A transfer that failed long ago: what the pruning removes.
    void addLongFailedEntry() {
        // Opening the database creates the journal table that the raw insert needs.
        db();
        RawDatabase(file()).exec(
            "INSERT INTO qnSyncJournal (operationType, filePath, status, startedAt, completedAt) "
            "VALUES ('upload', '/old', 'failed', '2000-01-01 00:00:00.000', "
            "'2000-01-01 00:00:00.000')");
    }

    size_t journalRows() {
        return RawDatabase(file()).column("SELECT id FROM qnSyncJournal").size();
    }

    // Atomic because the callback that counts may run on another thread than the test.
    std::atomic<int> syncs_ = 0;
    LogCapture log_;
};

TEST_F(CrashRecovery, WithNothingInterruptedItOnlyPrunesOldEntries) {
    addLongFailedEntry();
    // Begun and then properly failed, so it is not interrupted, and too recent to be pruned. Of
    // the two rows only "/old" may disappear, and no sync is asked for.
    const int64_t recent = *journal().beginOperation(QNJournalOperation::upload, "/new", {}).id;
    journal().failOperation(recent, "the answer never came");
    log_.clear();

    recover(std::make_shared<FakeFiles>(std::set<std::string>{}));

    EXPECT_TRUE(log_.lines().empty());
    EXPECT_EQ(syncs_, 0);
    EXPECT_EQ(RawDatabase(file()).column("SELECT filePath FROM qnSyncJournal"),
              std::vector<std::string>{"/new"});
}

TEST_F(CrashRecovery, AnInterruptedUploadIsQueuedAgain) {
    const auto record = stored(kPrecomposedTxt);
    // The journal names the file in one spelling and the record in the other; the upload must
    // still find its record. The entry for "/sync/gone" has no record at all and must not create
    // one.
    journal().beginOperation(QNJournalOperation::upload, kDecomposedTxt, "doc");
    journal().beginOperation(QNJournalOperation::upload, "/sync/gone", {});
    addLongFailedEntry();
    log_.clear();

    recover(std::make_shared<FakeFiles>(std::set<std::string>{}));

    auto expected = record;
    expected.status = QNFileStatus::pendingUpload;
    EXPECT_EQ(db().getFileRecordByPath(kPrecomposedTxt), expected);
    EXPECT_FALSE(db().getFileRecordByPath("/sync/gone"));  // not recreated
    // Both closed, the old one pruned; an upload's entry stays, failed, as the
    // evidence that a document without content there may be this agent's.
    EXPECT_EQ(journalRows(), 2u);
    EXPECT_TRUE(db_->journalManager()->getInterruptedOperations().empty());
    // Both entries are counted, but only the one with a record gives a line of its own, and that
    // line shows the spelling of the journal.
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "[INFO] Crash recovery: Found 2 interrupted operation(s)",
                                "[INFO] Crash recovery: Re-queued upload for caf\x65\xCC\x81.txt",
                                "[INFO] Crash recovery complete. Triggering sync to reconcile."}));
    // One sync for the whole recovery, not one per entry.
    EXPECT_EQ(syncs_, 1);
}

TEST_F(CrashRecovery, AnInterruptedDownloadKeepsTheFileAndItsRecord) {
    // Downloads are moved into place whole: what lies at the path is a complete
    // file, perhaps with the user's edits, never a fragment.
    const fs::path downloaded = home_.root() / "sync" / "report.pdf";
    writeFile(downloaded, "complete contents, edited by the user");
    const auto record = stored(downloaded.string(), QNFileStatus::pendingDownload);
    // The other half of the case: nothing lies at this path. The record stays pendingDownload, so
    // the download is still due, and no line is logged for it.
    const auto missing = stored("/sync/never-arrived.txt", QNFileStatus::pendingDownload);
    journal().beginOperation(QNJournalOperation::download, downloaded.string(), "doc-1");
    journal().beginOperation(QNJournalOperation::download, missing.path, "doc-2");
    log_.clear();

    // The real file manager, since this test puts a real file on disk and checks that its contents
    // survive.
    recover(QNFileManager::defaultManager());

    EXPECT_EQ(readFile(downloaded), "complete contents, edited by the user");
    EXPECT_EQ(db().getFileRecordByPath(downloaded.string()), record);
    EXPECT_EQ(db().getFileRecordByPath(missing.path), missing);
    // Unlike uploads, finished-off downloads leave no journal entry behind, whether the file was
    // there or not.
    EXPECT_EQ(journalRows(), 0u);
    EXPECT_EQ(log_.count("Removed"), 0u);
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  "[INFO] Crash recovery: Found 2 interrupted operation(s)",
                  "[INFO] Crash recovery: Kept file of interrupted download at report.pdf for "
                  "the next sync to check",
                  "[INFO] Crash recovery complete. Triggering sync to reconcile."}));
    EXPECT_EQ(syncs_, 1);
}

TEST_F(CrashRecovery, EntriesAreHandledInOrderAndFilesAreCheckedByTheirStoredText) {
    const auto record = stored(kPrecomposedTxt);
    journal().beginOperation(QNJournalOperation::upload, kDecomposedTxt, {});
    journal().beginOperation(QNJournalOperation::download, kDecomposedTxt, {});
    journal().beginOperation(QNJournalOperation::delete_, "/sync/deleted", {});
    auto files = std::make_shared<FakeFiles>(std::set<std::string>{kDecomposedTxt});
    log_.clear();

    recover(files);

    // One question for three entries: only the download looks at the disk, and it asks with the
    // path exactly as journaled. Asking with the other spelling would miss the file on a file
    // system that compares bytes.
    EXPECT_EQ(files->asked(), std::vector<std::string>{kDecomposedTxt});
    EXPECT_EQ(db().getFileRecordByPath(kPrecomposedTxt)->status, QNFileStatus::pendingUpload);
    EXPECT_EQ(journalRows(), 1u);  // the upload's, kept as failed
    const auto lines = log_.lines();
    // Stops the test here if the count is wrong, since the lines below index into the list. The
    // four are the count, the upload, the download and the closing line; the deletion is closed
    // silently.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[INFO] Crash recovery: Found 3 interrupted operation(s)");
    EXPECT_NE(lines[1].find("Re-queued upload"), std::string::npos);
    EXPECT_NE(lines[2].find("Kept file of interrupted download"), std::string::npos);
    EXPECT_EQ(syncs_, 1);
}

TEST_F(CrashRecovery, AJournalThatCannotBeReadEndsTheRecovery) {
    journal().beginOperation(QNJournalOperation::upload, "/sync/a", {});
    // The database is already open, so the db() call in recover() doesn't create the table again
    // and the first read of the journal fails.
    RawDatabase(file()).exec("DROP TABLE qnSyncJournal");
    log_.clear();

    recover(std::make_shared<FakeFiles>(std::set<std::string>{}));

    EXPECT_EQ(log_.lines(), std::vector<std::string>{
                                "[ERROR] Crash recovery failed: no such table: qnSyncJournal"});
    // Without a readable journal nothing was reconciled, so no sync is started either.
    EXPECT_EQ(syncs_, 0);
}
