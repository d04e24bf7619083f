#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "StoreTestSupport.h"
#include "support/InMemoryRecordStore.h"
#include "support/LogCapture.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

const std::string kDecomposed = "/sync/caf\x65\xCC\x81.txt";  // e + combining acute
const std::string kPrecomposed = "/sync/caf\xC3\xA9.txt";     // é

std::vector<std::string> paths(const std::vector<QNFileRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.path);
    return out;
}

}  // namespace

class DatabaseOperations : public StoreTest {
  protected:
    void store(const std::string& path) {
        QNFileRecord record = makeRecord(path);
        db().saveOrUpdate(record);
    }
};

TEST_F(DatabaseOperations, SaveInsertsUpdatesAndKeepsAGivenId) {
    QNFileRecord a = makeRecord("/sync/a");
    db().saveOrUpdate(a);
    ASSERT_TRUE(a.id);

    a.hash = "changed";
    db().saveOrUpdate(a);
    EXPECT_EQ(db().getAllFiles(), std::vector<QNFileRecord>{a});

    QNFileRecord chosen = makeRecord("/sync/chosen");
    chosen.id = 500;
    db().saveOrUpdate(chosen);
    EXPECT_EQ(chosen.id, 500);
    EXPECT_EQ(db().getFileRecordById(500)->path, "/sync/chosen");

    QNFileRecord next = makeRecord("/sync/next");
    db().saveOrUpdate(next);
    EXPECT_EQ(next.id, 501);
}

TEST_F(DatabaseOperations, PathsAreStoredInComposedFormAndFoundByEitherForm) {
    QNFileRecord record = makeRecord(kDecomposed);
    record.remoteId = "r\x65\xCC\x81";
    db().saveOrUpdate(record);

    EXPECT_EQ(record.path, kPrecomposed);
    RawDatabase raw(file());
    EXPECT_EQ(raw.value("SELECT path FROM qnFileRecord"), kPrecomposed);
    EXPECT_TRUE(db().getFileRecordByPath(kDecomposed));
    EXPECT_TRUE(db().getFileRecordByPath(kPrecomposed));
    // Remote ids are the service's own texts: compared as they are.
    EXPECT_TRUE(db().getFileRecordByRemoteId("r\x65\xCC\x81"));
    EXPECT_FALSE(db().getFileRecordByRemoteId("r\xC3\xA9"));
}

TEST_F(DatabaseOperations, ConstraintViolationsFailAndChangeNothing) {
    QNFileRecord a = makeRecord("/sync/a");
    a.remoteId = "doc-a";
    db().saveOrUpdate(a);
    QNFileRecord samePath = makeRecord("/sync/a", "other");
    QNFileRecord sameRemote = makeRecord("/sync/b");
    sameRemote.remoteId = "doc-a";
    QNFileRecord noRemoteA = makeRecord("/sync/c");
    QNFileRecord noRemoteB = makeRecord("/sync/d");

    try {
        db().saveOrUpdate(samePath);
        ADD_FAILURE() << "saved a second record with the same path";
    } catch (const QNError& error) {
        EXPECT_EQ(error.domain(), "SQLite");
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
        EXPECT_STREQ(error.what(), "UNIQUE constraint failed: qnFileRecord.path");
    }
    EXPECT_THROW(db().saveOrUpdate(sameRemote), QNError);
    EXPECT_FALSE(samePath.id);
    db().saveOrUpdate(noRemoteA);  // any number of rows may lack a remote id
    db().saveOrUpdate(noRemoteB);
    EXPECT_EQ(paths(db().getAllFiles()),
              (std::vector<std::string>{"/sync/a", "/sync/c", "/sync/d"}));
    EXPECT_EQ(db().getFileRecordByPath("/sync/a")->hash, "h");
}

// A batch is one transaction: a scan's or a folder rename's records are
// written whole or not at all.
TEST_F(DatabaseOperations, AFailedBatchWritesNothingAndLeavesNoRolledBackIdsInTheRecords) {
    store("/sync/taken");
    QNFileRecord kept = makeRecord("/sync/kept");
    db().saveOrUpdate(kept);
    std::vector<QNFileRecord> batch;
    for (int i = 1; i <= 250; ++i)
        batch.push_back(makeRecord("/sync/f" + std::to_string(i)));
    batch[0] = kept;
    batch[0].hash = "changed";
    batch[119].path = "/sync/taken";  // the 120th record violates UNIQUE(path)
    batch[105].id = 9000;             // a record that had an id before keeps it
    batch[101].path = kDecomposed;

    EXPECT_THROW(db().batchSaveOrUpdate(batch), QNError);

    EXPECT_EQ(paths(db().getAllFiles()), (std::vector<std::string>{"/sync/taken", "/sync/kept"}));
    EXPECT_EQ(db().getFileRecordByPath("/sync/kept"), kept) << "an update was rolled back too";
    EXPECT_EQ(batch[0].id, kept.id);
    for (int i = 1; i < 250; ++i) {
        if (i != 105) {
            EXPECT_FALSE(batch[i].id) << i;
        }
    }
    EXPECT_EQ(batch[105].id, 9000);
    EXPECT_EQ(batch[101].path, kPrecomposed);

    // SQLite hands the rolled-back ids out again; saving a record of the failed
    // batch later must insert it, not overwrite the row now holding such an id.
    QNFileRecord other = makeRecord("/sync/other");
    db().saveOrUpdate(other);
    db().saveOrUpdate(batch[1]);
    EXPECT_EQ(db().getFileRecordByPath("/sync/other"), other);
    EXPECT_EQ(db().getFileRecordByPath("/sync/f2"), batch[1]);

    // A failed batch deletion deletes nothing either.
    std::vector<QNFileRecord> deletions{other, batch[1]};
    deletions[1].id = std::nullopt;
    db().batchDelete(deletions);
    EXPECT_FALSE(db().getFileRecordByPath("/sync/other"));
    EXPECT_TRUE(db().getFileRecordByPath("/sync/f2")) << "a record without an id is no row";
}

TEST_F(DatabaseOperations, BatchDeleteAndDeleteRemoveByIdOnly) {
    std::vector<QNFileRecord> batch;
    for (int i = 0; i < 230; ++i)
        batch.push_back(makeRecord("/sync/f" + std::to_string(i)));
    db().batchSaveOrUpdate(batch);
    std::vector<QNFileRecord> doomed(batch.begin(), batch.begin() + 210);
    doomed.push_back(makeRecord("/sync/never-stored"));

    db().batchDelete(doomed);
    db().deleteRecord(batch[229]);
    db().deleteRecord(makeRecord("/sync/f220"));  // no id: nothing happens

    EXPECT_EQ(db().getAllFiles().size(), 19u);
    EXPECT_TRUE(db().getFileRecordByPath("/sync/f220"));
}

TEST_F(DatabaseOperations, ChildRecordsAreThoseStrictlyBelowTheFolder) {
    // Neighbours on both sides of "/" in byte order ("." and "0"), a record
    // named like the folder with its slash, and names beyond ASCII.
    for (const char* p : {"/a/b", "/a/b/c", "/a/bc", "/a/b/c/d", "/a/x", "/a/b.", "/a/b0", "/a/b/",
                          "/a/b/\u00e9t\u00e9", "/a/Caf\u00e9/x", "/a/Caf\u00e9", "/a/b\u00e9/y"})
        store(p);
    const struct {
        const char* folder;
        std::vector<std::string> children;
    } cases[] = {
        {"/a/b", {"/a/b/c", "/a/b/c/d", "/a/b/", "/a/b/\u00e9t\u00e9"}},
        {"/a/b/", {"/a/b/c", "/a/b/c/d", "/a/b/\u00e9t\u00e9"}},
        {"/a/Cafe\u0301", {"/a/Caf\u00e9/x"}},  // the folder's name arrives decomposed
        {"/a/b/c/d", {}},
        {"/nowhere", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths(db().getChildRecords(c.folder)), c.children) << c.folder;
}

TEST_F(DatabaseOperations, UpdateFilePathMovesTheRecordAndMarksItForUpload) {
    QNFileRecord record = makeRecord(kDecomposed);
    record.remoteId = "doc";
    record.lastSyncedHash = "h";
    record.inode = 7;
    record.fileSize = 10;
    record.failureCount = 2;
    db().saveOrUpdate(record);
    store("/sync/occupied");
    clock_->advance(std::chrono::hours(3));
    LogCapture log;

    const auto moved = db().updateFilePath(kDecomposed, "/sync/new");

    ASSERT_TRUE(moved);
    QNFileRecord expected = record;
    expected.path = "/sync/new";
    expected.lastModified = clock_->now();
    expected.status = QNFileStatus::pendingUpload;
    EXPECT_EQ(*moved, expected);
    EXPECT_EQ(db().getFileRecordByPath("/sync/new"), expected);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] Updated file path from '" +
                                                    kDecomposed + "' to '/sync/new'"});

    log.clear();
    EXPECT_EQ(db().updateFilePath(kDecomposed, "/sync/other"), std::nullopt);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[WARNING] No record found with path: " + kPrecomposed});
    EXPECT_THROW(db().updateFilePath("/sync/new", "/sync/occupied"), QNError);
    EXPECT_EQ(db().getFileRecordByPath("/sync/new"), expected);
}

TEST_F(DatabaseOperations, ClearAllEmptiesTheRecordsButNotTheJournal) {
    store("/sync/a");
    db().journalManager()->beginOperation(QNJournalOperation::upload, "/sync/a", std::nullopt);
    LogCapture log;

    db().clearAll();

    EXPECT_TRUE(db().getAllFiles().empty());
    EXPECT_EQ(db().journalManager()->getInterruptedOperations().size(), 1u);
    EXPECT_TRUE(log.contains("[INFO] Cleared all records from the database."));
}

TEST_F(DatabaseOperations, ForEachWalksInIdOrderAndStopsAtTheCallbacksFailure) {
    for (const char* p : {"/z", "/y", "/x"})
        store(p);
    std::vector<std::string> seen;
    db().forEachFileRecord([&](const QNFileRecord& r) { seen.push_back(r.path); });
    EXPECT_EQ(seen, (std::vector<std::string>{"/z", "/y", "/x"}));

    seen.clear();
    EXPECT_THROW(db().forEachFileRecord([&](const QNFileRecord& r) {
        seen.push_back(r.path);
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(seen.size(), 1u);

    // A callback that calls the database would wait for itself: it fails instead.
    EXPECT_THROW(db().forEachFileRecord([&](const QNFileRecord& r) {
        QNFileRecord copy = r;
        db().saveOrUpdate(copy);
    }),
                 QNError);
    EXPECT_EQ(db().getAllFiles().size(), 3u);  // and the connection is usable afterwards
}

TEST_F(DatabaseOperations, SecondaryQueriesAndMaintenance) {
    QNFileRecord a = makeRecord("/sync/a");
    a.inode = 11;
    QNFileRecord b = makeRecord("/sync/b");
    b.inode = 11;
    b.status = QNFileStatus::pendingDownload;
    QNFileRecord outside = makeRecord("/elsewhere/c");
    QNFileRecord sibling = makeRecord("/sync-other/d");
    std::vector<QNFileRecord> all{a, b, outside, sibling};
    db().batchSaveOrUpdate(all);

    EXPECT_EQ(db().getFileRecordByInode(11)->path, "/sync/a");
    EXPECT_EQ(db().getFileRecordById(*all[1].id)->path, "/sync/b");
    EXPECT_FALSE(db().getFileRecordById(999));
    EXPECT_EQ(paths(db().getFilesWithStatus(QNFileStatus::pendingDownload)),
              std::vector<std::string>{"/sync/b"});
    EXPECT_EQ(paths(db().getAllSyncedFiles()),
              (std::vector<std::string>{"/sync/a", "/elsewhere/c", "/sync-other/d"}));
    EXPECT_TRUE(db().checkIntegrity());
    EXPECT_EQ(db().cleanupInvalidRecords("/sync/"), 2);
    EXPECT_EQ(paths(db().getAllFiles()), (std::vector<std::string>{"/sync/a", "/sync/b"}));
}

TEST_F(DatabaseOperations, ConcurrentCallersAreSerialised) {
    db();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                QNFileRecord r = makeRecord("/sync/" + std::to_string(t) + "-" + std::to_string(i));
                db().saveOrUpdate(r);
                EXPECT_EQ(db().getFileRecordByPath(r.path)->id, r.id);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(db().getAllFiles().size(), 400u);
}

// A backup tool or an indexer reading the file (the sqlite3 shell holding a
// read transaction open) must not make the agent's writes fail.
TEST_F(DatabaseOperations, AnOutsideReaderNeverFailsAWrite) {
    store("/sync/before");
    RawDatabase reader(file());
    reader.exec("BEGIN");
    EXPECT_EQ(reader.value("SELECT count(*) FROM qnFileRecord"), "1");

    store("/sync/one");
    std::vector<QNFileRecord> batch;
    for (int i = 0; i < 250; ++i)
        batch.push_back(makeRecord("/sync/batch" + std::to_string(i)));
    db().batchSaveOrUpdate(batch);
    db().batchDelete({batch[0], batch[1]});
    EXPECT_TRUE(db().updateFilePath("/sync/one", "/sync/moved"));
    const auto entry = db().journalManager()->beginOperation(QNJournalOperation::upload,
                                                             "/sync/moved", std::nullopt);
    db().journalManager()->completeOperation(*entry.id);

    EXPECT_EQ(reader.value("SELECT count(*) FROM qnFileRecord"), "1") << "the reader's snapshot";
    reader.exec("COMMIT");
    EXPECT_EQ(reader.value("SELECT count(*) FROM qnFileRecord"), "250");
    EXPECT_EQ(db().getAllFiles().size(), 250u);
}

// Another program writing for a moment holds the write lock: the agent's
// write waits for it instead of failing at once.
TEST_F(DatabaseOperations, AWriteWaitsForAnOutsideWritersLock) {
    store("/sync/a");
    RawDatabase writer(file());
    writer.exec("BEGIN IMMEDIATE; UPDATE qnFileRecord SET hash = 'theirs'");
    // The agent's write runs while the lock is held: it can only succeed once
    // the lock is released, so it must end after the release, without an
    // error. (A write that did not wait fails at once, and ends the wait.)
    std::atomic<bool> started{false}, released{false}, done{false}, endedAfterRelease{false};
    bool failed = false;
    std::thread save([&] {
        QNFileRecord mine = makeRecord("/sync/b");
        started = true;
        try {
            db().saveOrUpdate(mine);
        } catch (const QNError&) {
            failed = true;
        }
        endedAfterRelease = released.load();
        done = true;
    });
    while (!started)
        std::this_thread::yield();
    // Held until the write gave up or a while, well within its 5 s patience.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    released = true;
    writer.exec("COMMIT");
    save.join();
    EXPECT_FALSE(failed) << "the write did not wait for the lock";
    EXPECT_TRUE(endedAfterRelease) << "the write ended while the lock was held";
    EXPECT_EQ(db().getFileRecordByPath("/sync/a")->hash, "theirs");
    EXPECT_TRUE(db().getFileRecordByPath("/sync/b"));
}

// The store's own re-rooting (one UPDATE) and the protocol's default (read,
// rewrite, save) move exactly the same records, byte-exactly, or nothing.
TEST(MoveChildRecords, BothWaysMoveExactlyTheRecordsBelowTheFolderOrNothing) {
    TempHome home;
    const std::string folder = "/s/\xC3\x84rger";  // "Ärger": the cut is by bytes
    const std::string renamed = "/s/Ok";
    for (const bool sqlite : {true, false}) {
        SCOPED_TRACE(sqlite ? "SQLite" : "default");
        std::shared_ptr<QNDatabaseManagerProtocol> db;
        if (sqlite)
            db = std::make_shared<QNDatabaseManager>(home.root() / "store");
        else
            db = std::make_shared<InMemoryRecordStore>();
        for (const std::string& path : std::vector<std::string>{
                 folder, folder + "/x.txt", folder + "/sub/\xC3\xBC.txt", folder + "B/z.txt",
                 folder + "0", folder + ".txt", "/s/Ok.txt"}) {
            QNFileRecord record = makeRecord(path);
            record.remoteId = "id " + path;
            db->saveOrUpdate(record);
        }

        EXPECT_EQ(db->moveChildRecords(folder, folder), 0);
        EXPECT_EQ(db->moveChildRecords(folder, renamed), 2);

        EXPECT_EQ(paths(db->getAllFiles()),
                  (std::vector<std::string>{folder, renamed + "/x.txt",
                                            renamed + "/sub/\xC3\xBC.txt", folder + "B/z.txt",
                                            folder + "0", folder + ".txt", "/s/Ok.txt"}));
        EXPECT_EQ(db->getFileRecordByPath(renamed + "/sub/\xC3\xBC.txt")->remoteId,
                  "id " + folder + "/sub/\xC3\xBC.txt");

        // A path taken below the new folder: no record moves.
        QNFileRecord taken = makeRecord("/s/New/x.txt");
        db->saveOrUpdate(taken);
        EXPECT_THROW(db->moveChildRecords(renamed, "/s/New"), QNError);
        EXPECT_TRUE(db->getFileRecordByPath(renamed + "/sub/\xC3\xBC.txt"));
        if (sqlite)
            db.reset();  // the next round opens the same file afresh
        fs::remove_all(home.root() / "store");
    }
}
