// Cloud moves and renames applied in the sync folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "structure_ops/StructureFixture.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// Applies moves and renames to real files in the temporary sync folder, then compares the disk,
// the stored records and the calls that reached the cloud double.
class LocalStructureTest : public StructureTest {
  protected:
    // a.txt, synced as the cloud's d1.
    QNFileRecord syncedFile(const std::string& name = "a.txt") {
        writeFile(root() / name, "contents");
        return track(name, "d1");
    }
    // Uses the same id and contents as syncedFile, so the document differs from the local item
    // just in its place or name.
    CofferDocument cloudDoc(const std::string& fullPath) {
        return document("d1", fullPath, "contents");
    }
};

TEST_F(LocalStructureTest, AMoveCreatesTheMissingFoldersAndTheRecordFollows) {
    const auto record = syncedFile();
    const auto doc = cloudDoc("x/y/a.txt");

    ops().performLocalMove(record, doc, key("x/y/a.txt"));

    EXPECT_EQ(readFile(root() / "x/y/a.txt"), "contents");
    EXPECT_FALSE(fs::exists(root() / "a.txt"));
    const auto moved = stored("x/y/a.txt");
    ASSERT_TRUE(moved);
    // The same id shows that the existing row was given the new path, not deleted and inserted
    // again.
    EXPECT_EQ(moved->id, record.id);
    EXPECT_EQ(moved->status, QNFileStatus::synced);
    // The record takes the cloud's modification time, so after the move it agrees with the
    // document.
    EXPECT_EQ(moved->lastModified, doc.lastModifiedDate());
    EXPECT_EQ(moved->lastSyncedHash, md5Hex("contents"));
    // The published name is the last path component, not "x/y/a.txt".
    EXPECT_EQ(lastSyncedFile(), "a.txt");
    // The contents are already on disk, so a move must not fetch them again.
    EXPECT_EQ(cloud_->calls("downloadCofferDocument"), 0);
    EXPECT_GE(suspensionsTaken_.load(), 1);
}

TEST_F(LocalStructureTest, AMovedFolderTakesItsChildRecordsAlong) {
    writeFile(root() / "F/sub/c.txt", "c");
    const auto folder = track("F", "p1");
    track("F/sub", "p2");
    track("F/sub/c.txt", "d3");
    CofferDocument doc = project("p1", "G/F");

    ops().performLocalMove(folder, doc, key("G/F"));

    EXPECT_EQ(readFile(root() / "G/F/sub/c.txt"), "c");
    EXPECT_TRUE(stored("G/F"));
    EXPECT_EQ(stored("G/F/sub")->remoteId, "p2");
    EXPECT_EQ(stored("G/F/sub/c.txt")->remoteId, "d3");
    EXPECT_FALSE(stored("F/sub/c.txt"));
    // The log shows folder names without their parents. The folder went from F to G/F, so both
    // names read 'F'; the two records are F/sub and F/sub/c.txt.
    EXPECT_TRUE(log_.contains("[INFO] Updating 2 child record path(s) from 'F' to 'F'"));
}

TEST_F(LocalStructureTest, TargetsOutsideTheSyncFolderAreRefusedAndNothingMoves) {
    // A path through this link looks as if it were inside the sync folder but leads out of it, so
    // checking the text of the path is not enough.
    fs::create_symlink(sentinel(), root() / "link");
    const auto record = syncedFile();
    const std::string outside = (home_.root() / "x.txt").string();
    // The targets climb out with "..", name an absolute path outside, pass through the link,
    // contain a NUL byte, or name the sync folder itself. The NUL case gives its length of 7
    // because a plain literal would end at the "a".
    const std::string cases[] = {
        key("../x.txt"),       key("sub/../../sentinel/x.txt"), outside, key("link/x.txt"),
        key("link/new/x.txt"), key(std::string("a\0b.txt", 7)), key(""), root().string(),
    };
    for (const auto& newPath : cases) {
        SCOPED_TRACE(newPath);
        ops().performLocalMove(record, cloudDoc("x.txt"), newPath);
        EXPECT_EQ(readFile(root() / "a.txt"), "contents");
        // Compares the whole record, so a changed status or time would fail as well as a changed
        // path.
        EXPECT_EQ(*stored("a.txt"), record);
    }
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(cloud_->calls("downloadCofferDocument"), 0);
    // One refusal for each target: every case has to be stopped by the check itself, not by a
    // later file error with another message.
    EXPECT_EQ(log_.count("[ERROR] Refused to move local file "), std::size(cases));
}

TEST_F(LocalStructureTest, HostileCloudNamesRenameNothing) {
    fs::create_symlink(sentinel(), root() / "link");
    const auto record = syncedFile();
    // A cloud name has to be one plain path component. The last entry is plain but already taken
    // by the link, which must be neither replaced nor followed.
    const std::string names[] = {
        "..", ".", "", "a/b", "../x.txt", "../sentinel/x.txt", std::string("x\0y", 3), "link"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        CofferDocument doc = cloudDoc("a.txt");
        doc.name = name;
        ops().performRemoteRename(record, doc);
        EXPECT_EQ(readFile(root() / "a.txt"), "contents");
        EXPECT_EQ(*stored("a.txt"), record);
    }
    EXPECT_EQ(fs::read_symlink(root() / "link"), sentinel());
}

TEST_F(LocalStructureTest, AnItemInTheWayOfAMoveSurvivesAndNothingIsDownloaded) {
    const auto record = syncedFile();
    // The destination is occupied while the source still exists. The move has to fail here without
    // turning to a download, which would overwrite the user's file.
    writeFile(root() / "b.txt", "the user's own file");

    ops().performLocalMove(record, cloudDoc("b.txt"), key("b.txt"));

    EXPECT_EQ(readFile(root() / "b.txt"), "the user's own file");
    EXPECT_EQ(readFile(root() / "a.txt"), "contents");
    EXPECT_EQ(*stored("a.txt"), record);
    EXPECT_EQ(cloud_->calls("downloadCofferDocument"), 0);
    EXPECT_EQ(log_.count("[ERROR] Failed to move local file: "), 1u);
}

TEST_F(LocalStructureTest, AMoveWhoseItemVanishedFetchesTheCloudCopyIntoTheEmptyPlace) {
    const auto record = syncedFile();
    // With the source gone there is nothing to move. The destination is free, so the cloud's copy
    // can be written there instead.
    fs::remove(root() / "a.txt");

    ops().performLocalMove(record, cloudDoc("b.txt"), key("b.txt"));

    EXPECT_EQ(readFile(root() / "b.txt"), "contents");
    EXPECT_EQ(stored("b.txt")->remoteId, "d1");
}

TEST_F(LocalStructureTest, ARemoteRenameTakesTheCloudsNameAndHash) {
    struct Case {
        std::optional<std::string> md5;
        std::string hash;
        std::optional<std::string> syncedHash;
    };
    // A cloud hash is stored in lower case as both the current and the last synced hash. Without
    // one, the record keeps the hash of its contents and its last synced hash is empty, as there
    // is no cloud value to compare with.
    const Case cases[] = {{"ABCDEF0123456789ABCDEF0123456789", "abcdef0123456789abcdef0123456789",
                           "abcdef0123456789abcdef0123456789"},
                          {std::nullopt, md5Hex("contents"), std::nullopt}};
    for (const auto& c : cases) {
        // Each case needs a fresh folder and store, since the b.txt left by the case before would
        // block the next rename.
        fs::remove_all(root());
        fs::create_directories(root());
        db_->clearAll();
        const auto record = syncedFile();
        CofferDocument doc = cloudDoc("b.txt");
        doc.md5 = c.md5;

        ops().performRemoteRename(record, doc);

        EXPECT_EQ(readFile(root() / "b.txt"), "contents");
        const auto renamed = stored("b.txt");
        ASSERT_TRUE(renamed);
        EXPECT_EQ(renamed->hash, c.hash);
        EXPECT_EQ(renamed->lastSyncedHash, c.syncedHash);
        EXPECT_EQ(renamed->status, QNFileStatus::synced);
    }
    EXPECT_EQ(log_.count("[INFO] Applied remote rename: a.txt -> b.txt"), 2u);
}

TEST_F(LocalStructureTest, ALetterCaseRenameIsARealRename) {
    const auto record = syncedFile("report.txt");
    ops().performRemoteRename(record, cloudDoc("Report.txt"));
    // Listing the folder shows the exact spelling on disk, which an existence check would not do
    // on a file system that ignores letter case.
    EXPECT_EQ(entries(root()), std::vector<std::string>{"Report.txt"});
    EXPECT_TRUE(stored("Report.txt"));
    EXPECT_FALSE(stored("report.txt"));
}

TEST_F(LocalStructureTest, AnotherItemAtTheNewNameStopsTheRenameWithoutASuspension) {
    const auto record = syncedFile();
    writeFile(root() / "b.txt", "other");

    ops().performRemoteRename(record, cloudDoc("b.txt"));

    EXPECT_EQ(readFile(root() / "b.txt"), "other");
    EXPECT_EQ(*stored("a.txt"), record);
    EXPECT_TRUE(log_.contains("[WARNING] Rename collision: Destination b.txt exists. Skipping."));
    // The collision is found before the watcher is suspended, so a skipped rename leaves the
    // watcher alone.
    EXPECT_EQ(suspensionsTaken_.load(), 0);
}

TEST_F(LocalStructureTest, ASecondNameOfTheSameFileIsNeverReplaced) {
    const auto record = syncedFile();
    // Both names now lead to one file. POSIX rename() does nothing in that case and still reports
    // success, so the rename needs its own way to notice that b.txt is taken.
    ASSERT_EQ(::link((root() / "a.txt").c_str(), (root() / "b.txt").c_str()), 0);

    ops().performRemoteRename(record, cloudDoc("b.txt"));

    EXPECT_EQ(entries(root()), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(*stored("a.txt"), record);
    EXPECT_EQ(log_.count("[ERROR] Failed to apply remote rename: "), 1u);
}

TEST_F(LocalStructureTest, ARenamedFolderTakesItsChildRecordsAlong) {
    writeFile(root() / "Old/c.txt", "c");
    const auto folder = track("Old", "p1");
    track("Old/c.txt", "d3");

    ops().performRemoteRename(folder, project("p1", "New"));

    EXPECT_EQ(readFile(root() / "New/c.txt"), "c");
    // The folder keeps its row under the new name, and its child's record is moved along with it.
    EXPECT_EQ(stored("New")->id, folder.id);
    EXPECT_EQ(stored("New/c.txt")->remoteId, "d3");
}

}  // namespace
