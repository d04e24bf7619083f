/*
 * Runs the folder scan on a temporary sync folder and record store, and checks what it stores and
 * what it returns. The usual path is to write files, let track() save a synced record of them,
 * alter the record or the file, call scan() and read the result back with stored(). New items go
 * to the store as pending uploads but are missing from the returned map, so several tests look at
 * both. The last test does without the fixture, because it needs a store whose reads fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "LocalStateTestSupport.h"
#include "support/InMemoryRecordStore.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace qn::testing;
using std::chrono::milliseconds;

namespace {

// Sorted by bytes, so the expected lists must be in that order too, whatever order the store
// gives.
std::vector<std::string> storedPaths(QNDatabaseManager& db) {
    std::vector<std::string> paths;
    for (const auto& record : db.getAllFiles())
        paths.push_back(record.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

using LocalScan = LocalStateTest;

// The first scan, of an empty folder, also shows that the sync folder itself gets no record.
TEST_F(LocalScan, NewItemsAreStoredForUploadButNotReturned) {
    EXPECT_TRUE(scan().empty());
    EXPECT_TRUE(db().getAllFiles().empty());

    writeFile(root() / "a.txt", "hello");
    writeFile(root() / "folder/b.txt", "");
    EXPECT_TRUE(scan().empty());

    EXPECT_EQ(storedPaths(db()),
              (std::vector<std::string>{key("a.txt"), key("folder"), key("folder/b.txt")}));
    const auto file = stored("a.txt").value();
    const auto metadata = QNHasher::metadata(root() / "a.txt").value();
    // The MD5 digest of "hello", written out so that the check does not rest on QNHasher's own
    // result.
    EXPECT_EQ(file.hash, "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(file.status, QNFileStatus::pendingUpload);
    EXPECT_FALSE(file.remoteId || file.lastSyncedHash);
    // The store keeps whole milliseconds and cuts off the rest: a time ending in .1239 s comes
    // back as .123 s.
    EXPECT_EQ(file.lastModified,
              std::chrono::floor<std::chrono::milliseconds>(metadata.modificationDate));
    EXPECT_TRUE(isSameItem(file, metadata));
    EXPECT_EQ(file.birthTime, metadata.birthTime);
    EXPECT_EQ(stored("folder")->hash, "DIR");
    EXPECT_EQ(stored("folder")->status, QNFileStatus::pendingUpload);
}

// Times may differ by less than a second: 0.9 s leaves the record alone, 1.0 s in either direction
// has the file hashed. The other fields get no such margin, so one millisecond in the creation
// time or one step in the inode number is enough.
TEST_F(LocalScan, AFileIsHashedOnlyWhenItsIdentitySizeOrTimeChanged) {
    // The record's hash is a marker: a file that is hashed again gets its real digest.
    struct Case {
        const char* what;
        std::function<void(QNFileRecord&)> change;
        // The status before the scan, not the expected one: a file that is hashed here ends as
        // pendingUpload in either case.
        QNFileStatus status;
        bool hashed;
    };
    const Case cases[] = {
        {"same", [](auto&) {}, QNFileStatus::synced, false},
        {"0.9 s apart", [](auto& r) { r.lastModified -= milliseconds(900); }, QNFileStatus::synced,
         false},
        {"1.0 s apart", [](auto& r) { r.lastModified -= milliseconds(1000); }, QNFileStatus::synced,
         true},
        {"1.0 s the other way", [](auto& r) { r.lastModified += milliseconds(1000); },
         QNFileStatus::synced, true},
        {"other size", [](auto& r) { r.fileSize = 1; }, QNFileStatus::synced, true},
        {"no size", [](auto& r) { r.fileSize.reset(); }, QNFileStatus::synced, true},
        {"no inode", [](auto& r) { r.inode.reset(); }, QNFileStatus::synced, true},
        {"other inode", [](auto& r) { *r.inode += 1; }, QNFileStatus::synced, true},
        {"other creation time", [](auto& r) { *r.birthTime += milliseconds(1); },
         QNFileStatus::synced, true},
        {"pending upload, changed again", [](auto& r) { r.fileSize = 1; },
         QNFileStatus::pendingUpload, true},
    };
    writeFile(root() / "f.txt", "content");
    // A time the store keeps exactly, so that the differences are exact too.
    setModified(root() / "f.txt", qn::fromSecondsSince1970(1'650'000'000.5));
    const std::string digest = QNHasher::md5(root() / "f.txt").value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the record of the previous row would still be there when track() saves the
        // new one for the same path.
        db().clearAll();
        QNFileRecord record = track("f.txt");
        record.hash = "marker";
        record.lastSyncedHash = "earlier";
        record.status = c.status;
        c.change(record);
        db().saveOrUpdate(record);

        const auto map = scan();
        const auto after = stored("f.txt").value();
        // The returned record may carry a finer time than the store keeps, so it is cut to
        // milliseconds before the two are compared.
        EXPECT_EQ(asStored(map.at(key("f.txt"))), after);
        if (!c.hashed) {
            // The marker survives, and so does the shifted time: in the 0.9 s row the record keeps
            // its own time and does not take the one on disk.
            EXPECT_EQ(after, record);
            continue;
        }
        EXPECT_EQ(after.hash, digest);
        EXPECT_EQ(after.status, QNFileStatus::pendingUpload);
        // Only a synced record remembers the hash it was synced with.
        EXPECT_EQ(after.lastSyncedHash, c.status == QNFileStatus::synced ? "marker" : "earlier");
        EXPECT_TRUE(isSameItem(after, QNHasher::metadata(root() / "f.txt").value()));
        // The record was updated in place; a deleted and newly added one would not be sure to keep
        // its id.
        EXPECT_EQ(after.id, record.id);
    }
}

TEST_F(LocalScan, ATouchedFileKeepsItsHashAndTimeSoItIsHashedAgainNextTime) {
    writeFile(root() / "f.txt", "content");
    QNFileRecord record = track("f.txt");
    // Five seconds is past the one-second margin, so the file is hashed. The digest turns out the
    // same and the record stays synced.
    setModified(root() / "f.txt", record.lastModified + std::chrono::seconds(5));
    scan();
    const auto after = stored("f.txt").value();
    EXPECT_EQ(after.hash, record.hash);
    EXPECT_EQ(after.status, QNFileStatus::synced);
    // As the old time stays, the next scan meets the same 5 s difference and hashes the file once
    // more.
    EXPECT_EQ(after.lastModified, record.lastModified);
}

// A quarantined file is left alone until it changes; a change frees it once
// (its record takes the new time, so the same change does not free it again
// after three more failures).
TEST_F(LocalScan, AChangeFreesAQuarantinedFileOnce) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&, const QNFileRecord&)> change;
        bool freed;
    };
    // "edited" has 6 bytes and "content" has 7, so the size shows the edit even when both writes
    // fall within the one-second margin. The touched file keeps its size and differs by time
    // alone.
    const Case cases[] = {
        {"unchanged", [](const fs::path&, const QNFileRecord&) {}, false},
        {"edited", [](const fs::path& file, const QNFileRecord&) { writeFile(file, "edited"); },
         true},
        {"touched",
         [](const fs::path& file, const QNFileRecord& record) {
             setModified(file, record.lastModified + std::chrono::seconds(5));
         },
         true},
    };
    // Takes the record by value and returns the changed copy, so the caller goes on with what the
    // store now holds.
    auto quarantine = [&](QNFileRecord record) {
        record.failureCount = 3;
        db().saveOrUpdate(record);
        return record;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The files of earlier rows stay in the folder, so each row needs a name of its own.
        const fs::path file = root() / (std::string(c.what) + ".txt");
        writeFile(file, "content");
        QNFileRecord record = track(file.filename().string());
        // Turns the synced record into one of an upload still waiting, with no cloud id yet.
        record.remoteId.reset();
        record.status = QNFileStatus::pendingUpload;
        record = quarantine(record);
        c.change(file, record);

        scan();
        auto after = stored(file.filename().string()).value();
        EXPECT_EQ(after.failureCount, c.freed ? 0 : 3);
        if (c.freed) {
            // Taking over the time on disk is what ends the difference; with the old time left in
            // place, the next scan would see the same change again.
            EXPECT_EQ(after.lastModified,
                      std::chrono::floor<milliseconds>(QNHasher::metadata(file)->modificationDate));
        }
        // The file has not changed since the last scan, so the count of 3 has to survive this one,
        // for a freed file as well as for one that never was.
        quarantine(after);
        scan();
        EXPECT_EQ(stored(file.filename().string())->failureCount, 3) << "freed again";
    }
}

// Three repairs in one scan. A conflicted record without a cloud id goes back to pendingUpload,
// while one with a cloud id stays conflicted. A synced record whose lastSyncedHash was lost gets
// its current hash there.
TEST_F(LocalScan, StaleStatesAreRepairedWithoutHashing) {
    writeFile(root() / "a", "a");
    writeFile(root() / "b", "b");
    writeFile(root() / "c", "c");
    QNFileRecord conflictedLocal = track("a");
    conflictedLocal.status = QNFileStatus::conflicted;
    db().saveOrUpdate(conflictedLocal);
    QNFileRecord conflictedCloud = track("b", "doc-b");
    conflictedCloud.status = QNFileStatus::conflicted;
    db().saveOrUpdate(conflictedCloud);
    QNFileRecord noSyncedHash = track("c");
    noSyncedHash.lastSyncedHash = "";
    // A record written before device and creation time were kept.
    noSyncedHash.device.reset();
    // With no creation time to compare, the unchanged size and time make it the same item. The
    // missing fields can then be filled in from disk.
    noSyncedHash.birthTime.reset();
    db().saveOrUpdate(noSyncedHash);

    scan();
    EXPECT_EQ(stored("a")->status, QNFileStatus::pendingUpload);
    EXPECT_EQ(stored("b")->status, QNFileStatus::conflicted);
    EXPECT_EQ(stored("c")->lastSyncedHash, noSyncedHash.hash);
    const auto metadata = QNHasher::metadata(root() / "c").value();
    EXPECT_EQ(stored("c")->device, metadata.device);
    EXPECT_EQ(stored("c")->birthTime, metadata.birthTime);
}

// A name ending in ".conflict" is ignored, but its folder is entered and inside.txt gets a record.
// The hidden folder is not entered. "x.conflicted" is an ordinary name and is stored.
TEST_F(LocalScan, IgnoredNamesLoseTheirRecordsAndIgnoredFoldersAreStillEntered) {
    for (const char* name : {"Icon\r", "Icon", "x.conflict", "x.conflicted", ".hidden"})
        writeFile(root() / name, "x");
    writeFile(root() / "d.conflict/inside.txt", "x");
    writeFile(root() / ".hidden-folder/inside.txt", "x");
    // Gives these ignored items a record first, so that the scan has something to delete.
    for (const char* name : {"Icon\r", "Icon", "x.conflict", "d.conflict"})
        track(name);

    const auto map = scan();
    EXPECT_EQ(storedPaths(db()),
              (std::vector<std::string>{key("d.conflict/inside.txt"), key("x.conflicted")}));
    // The two records left are new ones, and new items are not returned.
    EXPECT_TRUE(map.empty());
}

TEST_F(LocalScan, ItemsDeeperThanTheLimitAreNeitherRecordedNorEntered) {
    fs::path folder = root();
    std::vector<std::string> expected;
    // Items directly in the sync folder are at depth 1, so this loop lists the folders of depths 1
    // to 100. Together with at100.txt that makes 101 expected records.
    for (int depth = 1; depth <= 100; ++depth) {
        folder /= "d";
        expected.push_back(folder.string());
    }
    // `folder` is at depth 100: its items are at depth 101.
    writeFile(folder.parent_path() / "at100.txt", "x");
    expected.push_back((folder.parent_path() / "at100.txt").string());
    writeFile(folder / "at101.txt", "x");
    writeFile(folder / "d101/at102.txt", "x");
    scan();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(storedPaths(db()), expected);
}

// Covers a link to a folder, one to a file and one to nothing. None of them gets a record, and the
// files behind them are not touched.
TEST_F(LocalScan, LinksAreNeitherRecordedNorFollowed) {
    fs::create_directory_symlink(sentinel(), root() / "folder-link");
    fs::create_symlink(sentinel() / "keep.txt", root() / "file-link");
    fs::create_symlink(root() / "missing", root() / "dangling");
    // A record from a time when the path was no link. The scan neither updates nor deletes it and
    // still returns it.
    QNFileRecord old;
    old.path = key("file-link");
    old.hash = "h";
    old.status = QNFileStatus::synced;
    db().saveOrUpdate(old);

    // Starts before the first scan, so the counts below cover both scans.
    LogCapture log;
    const auto map = scan();
    EXPECT_EQ(storedPaths(db()), std::vector<std::string>{key("file-link")});
    EXPECT_EQ(map.at(key("file-link")), old);
    EXPECT_EQ(readFile(sentinel() / "keep.txt"), "keep");

    // The user is told once per link, not at every scan.
    scan();
    for (const char* name : {"folder-link", "file-link", "dangling"})
        EXPECT_EQ(log.count("[INFO] Symbolic link left out of sync: " + key(name)), 1u) << name;
    EXPECT_EQ(log.count("[ERROR]"), 0u);
}

TEST_F(LocalScan, ACancelledScanWritesNothing) {
    for (int count : {5, 250}) {
        SCOPED_TRACE(count);
        // Removes the sync folder itself too; the first writeFile makes it again.
        fs::remove_all(root());
        db().clearAll();
        for (int i = 0; i < count; ++i)
            writeFile(root() / ("f" + std::to_string(i)), "x");
        writeFile(root() / "known", "old");
        QNFileRecord known = track("known");
        // The file has 3 bytes, so a scan that ran on would hash it and save the record. With the
        // new files beside it, there is plenty a cancelled scan could wrongly write.
        known.fileSize = 99;
        db().saveOrUpdate(known);

        std::stop_source stop;
        // The stop is requested before the scan starts, so it never runs with a clear token.
        stop.request_stop();
        const auto map = scan(stop.get_token());
        EXPECT_EQ(db().getAllFiles(), std::vector<QNFileRecord>{known});
        // A cancelled scan still returns the records it knew.
        EXPECT_TRUE(map.contains(key("known")));
    }
}

TEST_F(LocalScan, ANewFileThatReusedADeletedFilesInodeIsHashedAgain) {
    writeFile(root() / "f.txt", "old content");
    const QNFileRecord record = track("f.txt");
    // Same path, size and time, and often the same inode number: only the
    // creation time tells the new file from the old one.
    writeFile(root() / "tmp", "new content");
    // Deletes f.txt and makes it anew with the old text and time, in a later tick of the creation
    // clock.
    replaceWithNewItem("f.txt", "f.txt");
    fs::remove(root() / "tmp");
    // As long as the old text, 11 bytes, and the time is set back below, so neither size nor time
    // gives the new content away.
    writeFile(root() / "f.txt", "NEW content");
    setModified(root() / "f.txt", record.lastModified);
    scan();
    const auto after = stored("f.txt").value();
    EXPECT_EQ(after.hash, QNHasher::md5(root() / "f.txt"));
    EXPECT_EQ(after.status, QNFileStatus::pendingUpload);
}

TEST_F(LocalScan, NamesAreMatchedToRecordsInNfcAndKeptAsWrittenOnDisk) {
    // The same visible name twice: here the accented letter is one character (C3 A9), below it is
    // a plain e followed by a combining accent (CC 81).
    const std::string nfc = "Caf\xC3\xA9.txt";
    const std::string nfd = "Cafe\xCC\x81.txt";
    writeFile(root() / nfd, "decomposed");
    scan();
    const auto record = stored(nfc);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, key(nfc));
    // Nothing changed on disk, so the next scan leaves the record alone.
    QNFileRecord synced = *record;
    // Puts the record in the state a finished upload would leave, so that the next scan has no
    // reason to change it and must return it as it is.
    synced.status = QNFileStatus::synced;
    synced.remoteId = "doc";
    synced.lastSyncedHash = synced.hash;
    db().saveOrUpdate(synced);
    const auto map = scan();
    EXPECT_EQ(map.at(key(nfc)), synced);
    EXPECT_TRUE(fs::exists(root() / nfd));
    EXPECT_FALSE(fs::exists(root() / nfc));

    // A twin in the other form: both stay on disk, one record, one warning.
    writeFile(root() / nfc, "composed");
    LogCapture log;
    scan();
    EXPECT_EQ(log.count("differ only in Unicode normalisation"), 1u);
    EXPECT_EQ(storedPaths(db()), std::vector<std::string>{key(nfc)});
    EXPECT_EQ(readFile(root() / nfd), "decomposed");
    EXPECT_EQ(readFile(root() / nfc), "composed");
}

// The bytes FF and FE occur nowhere in valid UTF-8. The folder brings one warning for itself and
// none for its content, as it is not entered. The log shows the bad byte as the text \xFF, so the
// message itself stays readable.
TEST_F(LocalScan, NamesThatAreNotUtf8AreSkippedWithOneWarningEach) {
    writeFile(root() / "bad\xFF.txt", "x");
    writeFile(root() / "dir\xFE/inside.txt", "x");
    writeFile(root() / "good.txt", "x");
    LogCapture log;
    scan();
    EXPECT_EQ(storedPaths(db()), std::vector<std::string>{key("good.txt")});
    EXPECT_EQ(log.count("not valid UTF-8"), 2u);
    EXPECT_TRUE(log.contains("[WARNING] Skipping an item whose name is not valid UTF-8: " +
                             key("bad\\xFF.txt")));
    EXPECT_EQ(readFile(root() / "bad\xFF.txt"), "x");
    EXPECT_EQ(readFile(root() / "dir\xFE/inside.txt"), "x");
}

// On part of the records, every unread record's item would be taken for a new
// one: a read that fails ends the scan before it writes anything.
TEST(LocalScanOfUnreadableRecords, RaisesAndWritesNothing) {
    TempHome home;
    const fs::path root = home.root() / "sync";
    writeFile(root / "known.txt", "known");
    writeFile(root / "new.txt", "new");
    auto store = std::make_shared<InMemoryRecordStore>();
    QNFileRecord known;
    known.path = (root / "known.txt").string();
    // Neither this hash nor the missing inode and size fit the file, so a scan that went on would
    // update this record and add one for new.txt. The write count of 0 at the end rules out both.
    known.hash = "stale";
    known.status = QNFileStatus::synced;
    store->add(known);
    store->failReadsAfter(0);
    QNBandwidthThrottler throttler;
    auto settings =
        std::make_shared<QNSettingsManager>(std::make_shared<InMemoryKeyValueStore>(),
                                            std::make_shared<FakeConfig>(root.string()), throttler);
    const QNLocalStateManager manager(store, settings,
                                      QNSyncConstants(4, 4, 50, 100, 1.0, 2'000'000'000, 0));
    // Caught by hand because domain, code and text are all checked. A scan that returns normally
    // has to fail the test explicitly.
    try {
        manager.scanLocalFilesAndRefreshDB(root);
        ADD_FAILURE() << "the scan went on without its records";
    } catch (const QNError& error) {
        EXPECT_EQ(error.domain(), "Sync");
        EXPECT_EQ(error.code(), -5);
        EXPECT_EQ(error.description(), "Cannot read the file records: database is locked");
    }
    EXPECT_EQ(store->writeCount(), 0u);
}
