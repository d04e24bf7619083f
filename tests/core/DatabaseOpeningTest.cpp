/*
 * Checks what QNDatabaseManager does with whatever it finds in its folder when it opens: no file,
 * a file of an earlier version, a damaged one, a locked one or something that is no file at all.
 * The line that matters runs between damage, where the old file is moved aside and a new one
 * created, and a failure to open, which is reported as an error and leaves everything in place.
 * The tests prepare the file through RawDatabase or plain bytes, build a manager on the folder,
 * and then look at the log, the folder's entries and the schema. db() opens the fixture's own
 * manager, and db_.reset() closes it so that the next db() is a new start.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "StoreTestSupport.h"
#include "core/store/DatabaseFile.h"
#include "support/LogCapture.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// In the order a new file gets them: the columns of the first form up to status, then the five
// that are added afterwards. Upgraded files can have another order and are compared sorted.
const std::vector<std::string> kFullColumns{"id",       "remoteId",       "path",   "lastModified",
                                            "hash",     "lastSyncedHash", "status", "inode",
                                            "fileSize", "failureCount",   "device", "birthTime"};

std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted to be comparable with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file whose tables are intact but whose index does not match its rows.
void writeInconsistentIndex(const fs::path& path) {
    // Rewriting the schema text changes what the index claims to cover without rebuilding it. It
    // still holds the x values 1 and 3, while its definition now asks for the y values 2 and 4.
    // Each page is well formed, so only a check that compares the index with its rows can notice.
    RawDatabase raw(path);
    raw.exec(
        "CREATE TABLE t(x, y); CREATE INDEX i ON t(x); INSERT INTO t VALUES (1, 2), (3, 4);"
        "PRAGMA writable_schema = ON;"
        "UPDATE sqlite_schema SET sql = 'CREATE INDEX i ON t(y)' WHERE name = 'i';");
}

// A real database with one of its pages overwritten.
void writeDamagedPage(const fs::path& path) {
    {
        // The inner block closes the connection before the file is changed, so everything is
        // written out and SQLite can't overwrite the damage. UNIQUE adds an index, and 400 rows
        // make the file grow well past its first pages.
        RawDatabase raw(path);
        raw.exec("CREATE TABLE t(p TEXT UNIQUE); BEGIN;");
        for (int i = 0; i < 400; ++i)
            raw.exec("INSERT INTO t VALUES ('/some/long/path/number/" + std::to_string(i) + "')");
        raw.exec("COMMIT");
    }
    // Opening for both reading and writing keeps the existing contents; an output stream alone
    // would empty the file.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    // With pages of 4096 bytes this is offset 8200, eight bytes into the third page. The first
    // page stays whole, so the file still passes as a database and the damage lies deeper in.
    file.seekp(4096 * 2 + 8);
    file << std::string(200, '\xff');
}

}  // namespace

using DatabaseOpening = StoreTest;

TEST_F(DatabaseOpening, ANewFileGetsTheWholeSchema) {
    LogCapture log;
    db();

    RawDatabase raw(file());
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('qnFileRecord')"), kFullColumns);
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('qnSyncJournal')"),
              (std::vector<std::string>{"id", "operationType", "filePath", "remoteId", "status",
                                        "errorMessage", "startedAt", "completedAt"}));
    // The index is looked up by the column it covers, and its name is then compared, so both are
    // checked.
    EXPECT_EQ(raw.value("SELECT name FROM sqlite_schema WHERE type = 'index' AND "
                        "tbl_name = 'qnFileRecord' AND sql LIKE '%(inode)%'"),
              "idx_qnFileRecord_inode");
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
    // The table is created in its first form and brought up to date like an old one.
    const std::string opened = "[INFO] Database initialized at: " + file().string();
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[INFO] Added inode column to database",
                                        "[INFO] Added fileSize column to database",
                                        "[INFO] Added failureCount column to database",
                                        "[INFO] Added device column to database",
                                        "[INFO] Added birthTime column to database", opened}));
    log.clear();
    // A second start on the same folder adds nothing: columns are added only where they are
    // missing, so the step can run at each start.
    QNDatabaseManager again(folder(), clock_);
    EXPECT_EQ(log.lines(), std::vector<std::string>{opened});
}

TEST_F(DatabaseOpening, AFileOfAnEarlierVersionGainsTheMissingColumns) {
    struct Case {
        std::string table;
        std::vector<std::string> added;
    };
    // Three stages of the table: the first form, one that even lacks lastSyncedHash, and one that
    // already has everything up to failureCount. The second list lets a test tell whether exactly
    // the missing columns were added, in this order.
    const Case cases[] = {
        {"id INTEGER PRIMARY KEY AUTOINCREMENT, remoteId TEXT UNIQUE, path TEXT NOT NULL UNIQUE, "
         "lastModified DATETIME NOT NULL, hash TEXT NOT NULL, lastSyncedHash TEXT, "
         "status TEXT NOT NULL",
         {"inode", "fileSize", "failureCount", "device", "birthTime"}},
        {"id INTEGER PRIMARY KEY AUTOINCREMENT, remoteId TEXT UNIQUE, path TEXT NOT NULL UNIQUE, "
         "lastModified DATETIME NOT NULL, hash TEXT NOT NULL, status TEXT NOT NULL",
         {"lastSyncedHash", "inode", "fileSize", "failureCount", "device", "birthTime"}},
        {"id INTEGER PRIMARY KEY AUTOINCREMENT, remoteId TEXT UNIQUE, path TEXT NOT NULL UNIQUE, "
         "lastModified DATETIME NOT NULL, hash TEXT NOT NULL, lastSyncedHash TEXT, "
         "status TEXT NOT NULL, inode INTEGER, fileSize INTEGER, failureCount INTEGER DEFAULT 0",
         {"device", "birthTime"}},
    };
    for (const auto& c : cases) {
        // The cases share one folder, so each starts by removing the database that the case before
        // it left.
        fs::remove_all(folder());
        fs::create_directories(folder());
        {
            // The block closes this connection before the manager opens the file and changes its
            // table.
            RawDatabase old(file());
            old.exec("CREATE TABLE qnFileRecord (" + c.table + ")");
            old.exec(
                "INSERT INTO qnFileRecord (path, lastModified, hash, status) VALUES "
                "('/sync/old', '2020-05-01 10:00:00.000', 'h', 'synced')");
        }
        LogCapture log;
        QNDatabaseManager manager(folder(), clock_);

        std::vector<std::string> expectedLines;
        for (const auto& column : c.added)
            expectedLines.push_back("[INFO] Added " + column + " column to database");
        expectedLines.push_back("[INFO] Database initialized at: " + file().string());
        EXPECT_EQ(log.lines(), expectedLines);
        // The row from before the upgrade must survive it and be readable with the new columns in
        // place.
        const auto old = manager.getFileRecordByPath("/sync/old");
        ASSERT_TRUE(old);
        EXPECT_EQ(old->failureCount, 0);
        EXPECT_FALSE(old->device || old->birthTime);
        RawDatabase raw(file());
        // quote() turns a missing value into the text NULL, so this proves a stored 0 in the old
        // row, where failureCount in the record alone could hide a NULL read as zero.
        EXPECT_EQ(raw.value("SELECT quote(failureCount) FROM qnFileRecord"), "0");
        EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_schema WHERE name = "
                            "'idx_qnFileRecord_inode'"),
                  "1");
        // Sorted because an added column goes to the end: in the second case lastSyncedHash comes
        // after status, not before it as in a new file.
        auto columns = raw.column("SELECT name FROM pragma_table_info('qnFileRecord')");
        std::sort(columns.begin(), columns.end());
        auto expectedColumns = kFullColumns;
        std::sort(expectedColumns.begin(), expectedColumns.end());
        EXPECT_EQ(columns, expectedColumns);
    }
}

TEST_F(DatabaseOpening, ADamagedFileIsSetAsideWithItsRollbackJournal) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
    };
    const Case cases[] = {
        {"not a database", [](const fs::path& p) { writeBytes(p, std::string(600, 'x')); }},
        {"damaged page", writeDamagedPage},
        {"inconsistent index", writeInconsistentIndex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::create_directories(folder());
        c.write(file());
        // Taken before the manager opens the file, to show later that the backup holds the very
        // same bytes.
        const std::string damaged = readFile(file());
        // A rollback journal whose header is cleared: not hot, so SQLite leaves
        // it alone, and it belongs to the damaged file.
        const std::string journal = std::string(1, '\0') + "journal of the damaged file";
        writeBytes(file().string() + "-journal", journal);
        LogCapture log;

        QNDatabaseManager manager(folder(), clock_);

        // The number is the time given by clock_, in whole seconds, so the name is known in
        // advance.
        const std::string backup = "QNCofferSync.sqlite.corrupt.1700000000";
        // The new file's write-ahead log and index beside it, while it is open.
        EXPECT_EQ(
            folderEntries(folder()),
            (std::vector<std::string>{"QNCofferSync.sqlite", "QNCofferSync.sqlite-shm",
                                      "QNCofferSync.sqlite-wal", backup, backup + "-journal"}));
        // The damaged file is moved and not repaired, so whatever can still be recovered from it
        // is kept. Its journal takes the matching name: left at the old name, it would lie beside
        // the new database as if it belonged to it.
        EXPECT_EQ(readFile(folder() / backup), damaged);
        EXPECT_EQ(readFile(folder() / (backup + "-journal")), journal);
        EXPECT_TRUE(
            log.contains("[ERROR] DATABASE CORRUPTION DETECTED \u2014 backing up and recreating"));
        // The replacement starts empty and must be fully usable: it takes a record and passes its
        // own integrity check.
        EXPECT_TRUE(manager.getAllFiles().empty());
        QNFileRecord fresh = makeRecord("/sync/fresh");
        manager.saveOrUpdate(fresh);
        EXPECT_TRUE(manager.checkIntegrity());
    }
}

TEST_F(DatabaseOpening, SettingAsideMovesEveryCompanionThatExists) {
    fs::create_directories(folder());
    // The empty suffix is the database itself. Each file's content names its suffix, so a mix-up
    // between them would show.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        writeBytes(file().string() + suffix, std::string("content") + suffix);
    // Has the same ending but not the database's name, so it must stay where it is.
    writeBytes(folder() / "unrelated-journal", "x");

    // The fraction is cut off, not rounded: 1234567890.9 gives the suffix 1234567890.
    qn::database::setAside(file(), qn::fromSecondsSince1970(1'234'567'890.9));

    const std::string backup = "QNCofferSync.sqlite.corrupt.1234567890";
    EXPECT_EQ(folderEntries(folder()),
              (std::vector<std::string>{backup, backup + "-journal", backup + "-shm",
                                        backup + "-wal", "unrelated-journal"}));
    EXPECT_EQ(readFile(folder() / (backup + "-journal")), "content-journal");

    writeBytes(file(), "again");  // a companion that is missing is no failure
    // One second later, so this backup gets a name of its own beside the first one.
    qn::database::setAside(file(), qn::fromSecondsSince1970(1'234'567'891.0));
    EXPECT_EQ(readFile(folder() / "QNCofferSync.sqlite.corrupt.1234567891"), "again");
}

// Another program's exclusive lock on a file with a rollback journal keeps
// even readers out (beyond the wait for it): no sign of damage.
TEST_F(DatabaseOpening, ABusyFileIsASetUpFailureAndIsNotSetAside) {
    QNFileRecord kept = makeRecord("/sync/kept");
    db().saveOrUpdate(kept);
    // The manager has to let go of the file first, since SQLite leaves write-ahead mode only when
    // no other connection is open.
    db_.reset();
    // In write-ahead mode readers get past a writer, and the lock below would not have the effect
    // this test needs.
    RawDatabase(file()).exec("PRAGMA journal_mode=DELETE");
    {
        RawDatabase other(file());
        other.exec("BEGIN EXCLUSIVE");
        try {
            QNDatabaseManager manager(folder(), clock_);
            // Reached only if the constructor didn't throw, which would mean the lock was ignored.
            ADD_FAILURE() << "opened a locked database";
        } catch (const QNError& error) {
            EXPECT_EQ(error.domain(), "SQLite");
            EXPECT_EQ(error.code(), SQLITE_BUSY);
        }
        other.exec("ROLLBACK");
    }
    // Neither a backup nor a new database was made. Taking a busy file for a damaged one would
    // cost the user all records at each unlucky start.
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"QNCofferSync.sqlite"});
    EXPECT_EQ(db().getFileRecordByPath("/sync/kept"), kept);
}

// A file of an earlier version, in rollback-journal mode, that an indexer
// reads while the agent starts: turning it to a write-ahead log must wait for
// the file to itself, so it opens as it is and turns at a later start.
TEST_F(DatabaseOpening, AFileReadByAnotherProgramAtStartOpensAndTurnsToAWriteAheadLogLater) {
    QNFileRecord kept = makeRecord("/sync/kept");
    db().saveOrUpdate(kept);
    db_.reset();
    RawDatabase(file()).exec("PRAGMA journal_mode=DELETE");
    {
        RawDatabase reader(file());
        // BEGIN alone takes no lock; it is the SELECT that takes the shared one, and the open
        // transaction holds it until the connection closes. That still lets the manager read but
        // keeps it from changing the journal mode.
        reader.exec("BEGIN; SELECT count(*) FROM qnFileRecord");
        LogCapture log;
        QNDatabaseManager manager(folder(), clock_);
        // Only the beginning of the line is compared, because the reason that follows comes from
        // SQLite.
        EXPECT_EQ(log.count("[WARNING] The database keeps its rollback journal until the next "
                            "start: "),
                  1u);
        EXPECT_EQ(manager.getFileRecordByPath("/sync/kept"), kept);
        EXPECT_EQ(RawDatabase(file()).value("PRAGMA journal_mode"), "delete");
    }
    // Reader and manager are both closed at the end of the block, so this db() has the file to
    // itself and can make the change that was put off.
    QNFileRecord later = makeRecord("/sync/later");
    db().saveOrUpdate(later);
    EXPECT_EQ(RawDatabase(file()).value("PRAGMA journal_mode"), "wal");
}

TEST_F(DatabaseOpening, AnUnopenableDatabasePathIsASetUpFailureAndIsNotMoved) {
    // Makes a folder where the database file should be. The folder inside it shows afterwards that
    // nothing was moved or replaced.
    fs::create_directories(file() / "inside");
    EXPECT_THROW(QNDatabaseManager(folder(), clock_), QNError);
    EXPECT_EQ(folderEntries(folder()), std::vector<std::string>{"QNCofferSync.sqlite"});
    EXPECT_TRUE(fs::exists(file() / "inside"));
}

TEST(QNDatabaseManagerDeathTest, SharedStopsTheProcessWhenTheDatabaseCannotBeSetUp) {
    TempHome home;
    // A folder in place of the database again, this time where shared() looks for it.
    fs::create_directories(home.dataHome() / "QNCofferSync" / "QNCofferSync.sqlite");
    // The call runs in a child process, so neither its exit nor a half-made shared instance
    // reaches the other tests. The process must end by an ordinary exit with a failure code, not
    // by a signal, and the message is looked for on standard error.
    EXPECT_EXIT(QNDatabaseManager::shared(), ::testing::ExitedWithCode(EXIT_FAILURE),
                "^FATAL: Database setup failed: ");
}

TEST(QNDatabaseManagerShared, LivesInTheDataHomeAndIsOneInstance) {
    // The temporary home has to be in place before the first call, because shared() takes its
    // location from it and then keeps handing out the same instance.
    TempHome home;
    const auto first = QNDatabaseManager::shared();
    EXPECT_EQ(first, QNDatabaseManager::shared());
    EXPECT_EQ(first->databasePath(), home.dataHome() / "QNCofferSync" / "QNCofferSync.sqlite");
    EXPECT_TRUE(fs::exists(first->databasePath()));
}

// The list of the user's files is nobody else's business.
TEST_F(DatabaseOpening, TheFolderAndTheDatabaseAreTheOwnersOnly) {
    QNFileRecord record = makeRecord("/sync/a");
    db().saveOrUpdate(record);
    // The folder may be entered and the file read by the owner alone. The exact modes are
    // compared, so a stray bit for the group or for others fails the test.
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(file()), 0600);

    // Left open by an earlier version: tightened at the next start.
    db_.reset();
    // Widened while the manager is closed, so that the next db() meets them as an earlier version
    // would have left them.
    fs::permissions(folder(), fs::perms(0755));
    fs::permissions(file(), fs::perms(0644));
    db();
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(file()), 0600);
    // Tightening the modes must not disturb the contents: the record saved before is still there.
    EXPECT_TRUE(db().getFileRecordByPath("/sync/a"));
}
