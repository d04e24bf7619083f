/*
 * Checks what becomes of records whose items are no longer where the records say. The tests track
 * items, then move, delete or replace them on disk and call cleanUpMissingFileRecords, either with
 * the map of a scan made just before or with none. The store, the log and the marks for recent
 * downloads show the result. The last test puts the same folder state through scan and clean-up as
 * two calls and as one, and compares the outcomes as text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "LocalStateTestSupport.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;
using namespace qn::testing;

using RecordCleanUp = LocalStateTest;

// The scan has already given the new place a record without a cloud id. The clean-up removes that
// one and moves the old record there, so id and cloud id survive and the file need not be uploaded
// again.
TEST_F(RecordCleanUp, AFileMovedAfterTheScanTakesItsRecordAlong) {
    writeFile(root() / "a.txt", "a");
    const QNFileRecord record = track("a.txt", "doc-a");
    fs::create_directories(root() / "sub");
    fs::rename(root() / "a.txt", root() / "sub/a.txt");
    const auto map = scan();  // records "sub" and "sub/a.txt" as new items
    ASSERT_TRUE(stored("sub/a.txt"));

    LogCapture log;
    manager().cleanUpMissingFileRecords(map, recentDownloads_);
    const auto moved = stored("sub/a.txt").value();
    EXPECT_EQ(moved.id, record.id);
    EXPECT_EQ(moved.remoteId, "doc-a");
    EXPECT_EQ(moved.hash, record.hash);
    EXPECT_EQ(moved.status, QNFileStatus::synced);
    EXPECT_FALSE(stored("a.txt"));
    // The message gives file names without folders, which is why both sides read the same.
    EXPECT_EQ(log.count("Consistency: Move detected via inode for 'a.txt' -> 'a.txt'"), 1u);
    // The debug line is required only when the logger lets that level through, so the test holds
    // at either setting.
    EXPECT_TRUE(log.contains("[DEBUG] Consistency: Removed 1 orphan record(s) at moved target "
                             "paths.") ||
                !QNLogger::isEnabled(LogLevel::debug));
    EXPECT_TRUE(
        log.contains("[INFO] Consistency: Relocated 1 record(s) via inode-based move detection."));
}

// The folder is matched by its inode and its children follow by path. The three records at the end
// are the folder and its two files: without a scan before it, the clean-up adds none for "g".
TEST_F(RecordCleanUp, AMovedFolderTakesItsChildrenAlong) {
    writeFile(root() / "f/x.txt", "x");
    writeFile(root() / "f/y.txt", "y");
    track("f", "doc-f");
    const auto x = track("f/x.txt", "doc-x");
    track("f/y.txt");  // no cloud id: it moves as a child all the same
    fs::create_directories(root() / "g");
    fs::rename(root() / "f", root() / "g/f");

    LogCapture log;
    manager().cleanUpMissingFileRecords(std::nullopt, recentDownloads_);
    EXPECT_EQ(stored("g/f")->remoteId, "doc-f");
    EXPECT_EQ(stored("g/f/x.txt")->id, x.id);
    EXPECT_TRUE(stored("g/f/y.txt"));
    EXPECT_EQ(db().getAllFiles().size(), 3u);
    EXPECT_TRUE(log.contains("[INFO] Consistency: Updated 2 child record(s) for folder move."));
    EXPECT_EQ(log.count("Move detected"), 1u);  // the children are not matched again
}

TEST_F(RecordCleanUp, VanishedItemsKeepTheirRecordOnlyForACloudDeletion) {
    struct Case {
        bool deleteServerCopy;
        bool withCloudId;
        bool kept;
    };
    // The record is kept in the first case alone, where the setting is on and there is a cloud id
    // to delete by.
    for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false},
                         Case{false, false, false}}) {
        SCOPED_TRACE(std::to_string(c.deleteServerCopy) + std::to_string(c.withCloudId));
        // manager() reads the setting when it creates the manager, so the old one has to go before
        // a new value can take effect.
        manager_.reset();
        setDeleteServerCopy(c.deleteServerCopy);
        db().clearAll();
        writeFile(root() / "gone.txt", "g");
        track("gone.txt", c.withCloudId ? std::optional<std::string>("doc") : std::nullopt);
        fs::remove(root() / "gone.txt");
        // Marked anew in each round, as an earlier round may have removed the mark. It is set even
        // where the record has no cloud id, to show that such a record leaves the mark alone.
        recentDownloads_.mark("doc");

        LogCapture log;
        manager().cleanUpMissingFileRecords(std::nullopt, recentDownloads_);
        EXPECT_EQ(stored("gone.txt").has_value(), c.kept);
        EXPECT_EQ(
            log.contains("[INFO] Consistency: Item missing at " + key("gone.txt") +
                         (c.kept ? ". Preserving for cloud deletion." : ". Removing DB record.")),
            true);
        // Only a removed record with a cloud id forgets its recent download.
        EXPECT_EQ(recentDownloads_.isRecentlyDownloaded("doc", 60), c.kept || !c.withCloudId);
    }
}

TEST_F(RecordCleanUp, AnItemOfTheOtherKindLosesItsRecord) {
    writeFile(root() / "was-folder", "now a file");
    fs::create_directories(root() / "was-file");
    QNFileRecord folderRecord = track("was-folder", "doc-1");
    // The hash tells the kind: "DIR" makes this the record of a folder although a file is there.
    // The other record gets an ordinary hash while its path holds a folder.
    folderRecord.hash = "DIR";
    db().saveOrUpdate(folderRecord);
    QNFileRecord fileRecord = track("was-file", "doc-2");
    fileRecord.hash = "abc";
    db().saveOrUpdate(fileRecord);
    // With this on, a vanished item with a cloud id would keep its record. Items of the wrong kind
    // lose theirs all the same.
    setDeleteServerCopy(true);

    LogCapture log;
    manager().cleanUpMissingFileRecords(std::nullopt, recentDownloads_);
    EXPECT_TRUE(db().getAllFiles().empty());
    EXPECT_TRUE(log.contains("[WARNING] Consistency: Type mismatch at " + key("was-folder") +
                             ". Expected folder."));
    EXPECT_TRUE(log.contains("[WARNING] Consistency: Type mismatch at " + key("was-file") +
                             ". Expected file."));
}

TEST_F(RecordCleanUp, ANewItemThatReusedAVanishedItemsInodeIsNotTakenForIt) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder);
        db().clearAll();
        fs::remove_all(root());
        if (folder)
            fs::create_directories(root() / "old");
        else
            writeFile(root() / "old", "same size");
        track("old", "doc-old");
        fs::create_directories(root() / "elsewhere");
        // Same kind, size and time, and perhaps the same inode, but created later. Whether the
        // inode was really reused is not checked, as the result must be the same either way.
        replaceWithNewItem("old", "elsewhere/new");

        manager().cleanUpMissingFileRecords(std::nullopt, recentDownloads_);
        // Neither path has a record: the old one was dropped, not moved to the new item, and the
        // clean-up does not record new items.
        EXPECT_FALSE(stored("elsewhere/new"));
        EXPECT_FALSE(stored("old"));
    }
}

TEST_F(RecordCleanUp, ANameInAnotherNormalisationFormIsNotMissing) {
    // The literal is split before "de" because both letters are hex digits and would be read as
    // part of the \x escape.
    writeFile(root() /
                  "Cafe\xCC\x81/Unic\xCC\xA7o\xCC\x81"
                  "de.txt",
              "x");
    // These records carry no inode, so they cannot be found again by a move. They stay only if
    // their composed paths are recognised in the decomposed names on disk.
    QNFileRecord folder;
    folder.path = key("Caf\xC3\xA9");
    folder.hash = "DIR";
    folder.remoteId = "doc-folder";
    QNFileRecord file;
    file.path =
        key("Caf\xC3\xA9/Uni\xC3\xA7\xC3\xB3"
            "de.txt");
    file.hash = "h";
    file.remoteId = "doc-file";
    db().saveOrUpdate(folder);
    db().saveOrUpdate(file);

    manager().cleanUpMissingFileRecords(std::nullopt, recentDownloads_);
    EXPECT_EQ(db().getAllFiles().size(), 2u);
    EXPECT_TRUE(manager().detectRenames(root(), std::nullopt).empty());
}

namespace {

// One sync folder in a situation every branch of the clean-up meets, for
// comparing the scan and clean-up as two calls and as one.
class CleanUpWorld : public LocalStateTest {
  public:
    // The test base class leaves this abstract; an empty body lets the fixture be created as a
    // plain object, several times within one test.
    void TestBody() override {}
    using LocalStateTest::setDeleteServerCopy;

    // Tracks every item in its first state, then changes the disk underneath the records. The
    // names now-folder and now-file tell the later state: the first starts as a file, the second
    // as a folder. After this come an untouched file, two vanished ones with and without a cloud
    // id, a moved one, two replaced by links and one renamed to its decomposed form.
    void build() {
        // Called by hand, since the test framework runs it only for fixtures it creates itself.
        SetUp();
        writeFile(root() / "same.txt", "same");
        track("same.txt", "doc-same");
        writeFile(root() / "gone.txt", "gone");
        track("gone.txt", "doc-gone");
        recentDownloads_.mark("doc-gone");
        writeFile(root() / "gone-local.txt", "gone");
        track("gone-local.txt");
        writeFile(root() / "now-folder", "was a file");
        track("now-folder", "doc-nf");
        std::filesystem::create_directories(root() / "now-file");
        track("now-file", "doc-f");
        writeFile(root() / "moved.txt", "moved");
        track("moved.txt", "doc-moved");
        writeFile(root() / "linked.txt", "linked");
        track("linked.txt", "doc-linked");
        writeFile(root() / "caf\xc3\xa9.txt", "composed");
        track("caf\xc3\xa9.txt", "doc-nfc");
        writeFile(root() / "real/inner.txt", "inner");
        track("real", "doc-real");
        track("real/inner.txt", "doc-inner");

        std::filesystem::remove(root() / "gone.txt");
        std::filesystem::remove(root() / "gone-local.txt");
        std::filesystem::remove(root() / "now-folder");
        std::filesystem::create_directories(root() / "now-folder");
        std::filesystem::remove(root() / "now-file");
        writeFile(root() / "now-file", "was a folder");
        std::filesystem::create_directories(root() / "sub");
        std::filesystem::rename(root() / "moved.txt", root() / "sub/moved.txt");
        std::filesystem::remove(root() / "linked.txt");
        std::filesystem::create_symlink(root() / "same.txt", root() / "linked.txt");
        // The composed name as decomposed bytes on disk.
        std::filesystem::rename(root() / "caf\xc3\xa9.txt", root() / "cafe\xcc\x81.txt");
        // A record whose folder became a link to a folder elsewhere.
        std::filesystem::rename(root() / "real", home_.root() / "elsewhere");
        // The path real/inner.txt can still be opened through the link, although the file now lies
        // outside the sync folder.
        std::filesystem::create_directory_symlink(home_.root() / "elsewhere", root() / "real");
    }

    // Runs one of the two ways and writes what is left as one line of text. It can be called once
    // per world, because the clean-up changes the records it starts from.
    std::string outcome(bool inOnePass) {
        std::vector<std::string> returned;
        if (inOnePass) {
            for (const auto& record : manager().scanAndCleanUp(root(), recentDownloads_))
                returned.push_back(record.path);
        } else {
            const auto map = scan();
            manager().cleanUpMissingFileRecords(map, recentDownloads_);
            for (const auto& [path, record] : map)
                returned.push_back(record.path);
        }
        // The two ways return different containers, so their order is evened out here.
        std::sort(returned.begin(), returned.end());
        std::string text;
        for (const auto& record : db().getAllFiles()) {
            // The root is cut off because each world has its own temporary home. Ids and times are
            // left out of the text.
            text += record.path.substr(root().string().size()) + ":" +
                    record.remoteId.value_or("-") + ":" + std::string(toText(record.status)) + ":" +
                    record.hash + " ";
        }
        text += recentDownloads_.isRecentlyDownloaded("doc-gone", 60) ? "marked |" : "unmarked |";
        for (const auto& path : returned)
            text += " " + path.substr(root().string().size());
        return text;
    }
};

}  // namespace

// The clean-up that follows a scan takes what the scan's walk has just found
// at each record's place; what it leaves, and the records the scan gives, are
// what they are when it asks the file system about every record itself.
TEST(RecordCleanUpAfterAScan, InOnePassLeavesWhatTwoCallsLeave) {
    for (const bool deleteServerCopy : {false, true}) {
        std::string outcome[2];
        for (const bool inOnePass : {false, true}) {
            // A new world for each run, so that the second way does not start from what the first
            // has left.
            CleanUpWorld world;
            world.setDeleteServerCopy(deleteServerCopy);
            world.build();
            // The flag serves as index: 0 holds the outcome of the two calls, 1 that of the single
            // pass.
            outcome[inOnePass] = world.outcome(inOnePass);
        }
        EXPECT_EQ(outcome[true], outcome[false]) << "deleteServerCopy " << deleteServerCopy;
        // Equal texts could also mean that both ways failed alike, so one known result is checked:
        // the moved file's record is at its new path with its cloud id.
        EXPECT_NE(outcome[false].find("/sub/moved.txt:doc-moved"), std::string::npos)
            << outcome[false];
    }
}
