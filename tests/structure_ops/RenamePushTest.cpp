// Renames and moves found in the sync folder, carried to the cloud.
#include <gtest/gtest.h>

#include "structure_ops/StructureFixture.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// The disk and the records are staged by hand, as no detection runs here: a test moves the item
// itself and then hands the operation the old and the new absolute path.
class RenamePushTest : public StructureTest {
  protected:
    // a.txt synced as d1 at the top level, then moved or renamed by the user
    // to `to` (below the sync folder).
    QNFileRecord movedFile(const std::string& to) {
        // The record is taken while the file is still at a.txt, so it holds the old path together
        // with the identity of a file that the rename then carries along. The caller gets that
        // record, still naming a.txt.
        writeFile(root() / "a.txt", "a");
        document("d1", "a.txt", "a");
        const auto record = track("a.txt", "d1");
        fs::create_directories((root() / to).parent_path());
        fs::rename(root() / "a.txt", root() / to);
        return record;
    }
    // A folder the user made and the agent has not uploaded yet.
    void unlinkedFolder(const std::string& name) {
        fs::create_directories(root() / name);
        // track() reads the item from disk and saves it as synced, so the folder must exist first,
        // and the two fields are overwritten and saved again.
        QNFileRecord record = track(name);
        record.status = QNFileStatus::pendingUpload;
        record.lastSyncedHash.reset();
        db_->saveOrUpdate(record);
    }
    void refuse(const std::string& prefix) {
        // The hook runs before the cloud edits the item, so a refused call changes nothing there.
        // It matches by prefix: "move" stops moveDocument and moveProject alike, and it stays set
        // until the test clears it.
        cloud_->before = [prefix](const std::string& operation) {
            if (operation.starts_with(prefix))
                throw QNError("APIError", 500, "Internal Server Error");
        };
    }
};

TEST_F(RenamePushTest, AMovedFileGoesUnderItsFoldersProject) {
    struct Case {
        const char* to;
        const char* call;
    };
    // Linked has a project already, Fresh has neither record nor project, and Pending has a record
    // without a cloud id. Fresh and Pending get projects made for them in this order, hence
    // project-1 and then project-2; the top level counts as root.
    const Case cases[] = {{"Linked/a.txt", "moveDocument d1 p1"},
                          {"Fresh/a.txt", "moveDocument d1 project-1"},
                          {"Pending/a.txt", "moveDocument d1 project-2"},
                          {"a.txt", "moveDocument d1 root"}};
    fs::create_directories(root() / "Linked");
    project("p1", "Linked");
    track("Linked", "p1");
    unlinkedFolder("Pending");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        // Renamed onto itself, the file stays at a.txt, so this call just sets up the file, d1 and
        // a record, which is replaced by a fresh one before the real move.
        const auto record = movedFile("a.txt");
        db_->deleteRecord(record);
        const auto fresh = track("a.txt", "d1");
        fs::create_directories((root() / c.to).parent_path());
        fs::rename(root() / "a.txt", root() / c.to);

        ops().performLocalFolderMove(fresh.path, key(c.to));

        EXPECT_EQ(cloud_->structureCalls().back(), c.call);
        const auto saved = stored(c.to);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->status, QNFileStatus::synced);
        EXPECT_EQ(saved->inode, QNHasher::metadata(root() / c.to)->inode);
        EXPECT_EQ(lastSyncedFile(), "a.txt");
        // The file goes back and its record goes away for the next case. The records of the
        // folders stay, and the check after the loop reads Pending's.
        fs::rename(root() / c.to, root() / "a.txt");
        db_->deleteRecord(*saved);
    }
    // The folder that had no cloud id keeps the project it was moved under.
    EXPECT_EQ(stored("Pending")->remoteId, "project-2");
    EXPECT_EQ(cloud_->calls("createProject"), 2);
}

TEST_F(RenamePushTest, AMoveWithANewNameSendsTheNameToo) {
    fs::create_directories(root() / "Linked");
    project("p1", "Linked");
    track("Linked", "p1");
    const auto record = movedFile("Linked/b.txt");

    ops().performLocalFolderMove(record.path, key("Linked/b.txt"));

    EXPECT_EQ(cloud_->structureCalls(),
              (std::vector<std::string>{"moveDocument d1 p1", "renameDocument d1 b.txt"}));
    EXPECT_EQ(cloud_->item("d1")->doc.name, "b.txt");
    EXPECT_EQ(stored("Linked/b.txt")->status, QNFileStatus::synced);
}

TEST_F(RenamePushTest, WhatTheServiceRefusesWaitsForUploadAtTheNewPath) {
    struct Case {
        const char* refused;
        bool move;
        const char* message;
    };
    // In the second case the move itself goes through and the rename after it is refused, which
    // must end in the same waiting state as a refused move.
    const Case cases[] = {{"move", true, "[ERROR] Failed to move on server: "},
                          {"rename", true, "[ERROR] Failed to rename on server: "},
                          {"rename", false, "[ERROR] Failed to rename on server: "}};
    fs::create_directories(root() / "Linked");
    project("p1", "Linked");
    track("Linked", "p1");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.refused) + (c.move ? " in a move" : " in place"));
        log_.clear();
        const std::string to = c.move ? "Linked/b.txt" : "b.txt";
        const auto record = movedFile(to);
        refuse(c.refused);
        clock_->advance(std::chrono::minutes(1));

        if (c.move)
            ops().performLocalFolderMove(record.path, key(to));
        else
            ops().performLocalRename(record.path, key(to));

        const auto saved = stored(to);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->status, QNFileStatus::pendingUpload);
        // The link to d1 survives the refusal, so the waiting upload still knows its document.
        EXPECT_EQ(saved->remoteId, "d1");
        EXPECT_EQ(saved->lastModified, clock_->now());
        EXPECT_FALSE(stored("a.txt"));
        EXPECT_EQ(log_.count(c.message), 1u);
        EXPECT_EQ(lastSyncedFile(), "");
        cloud_->before = nullptr;
        fs::remove(root() / to);
        db_->deleteRecord(*saved);
    }
}

TEST_F(RenamePushTest, AMoveWhoseCloudFolderCannotBeFoundMovesNothingInTheCloud) {
    const auto record = movedFile("New/a.txt");
    // Looking for New's project fails here, so it stays unknown whether one exists; making one
    // anyway could double it.
    refuse("fetchCofferDocuments");

    ops().performLocalFolderMove(record.path, key("New/a.txt"));

    EXPECT_TRUE(cloud_->structureCalls().empty());
    EXPECT_EQ(cloud_->calls("createProject"), 0);
    EXPECT_EQ(stored("New/a.txt")->status, QNFileStatus::pendingUpload);
}

TEST_F(RenamePushTest, ARenamedFolderReRootsItsChildrenFirst) {
    project("p1", "Old");
    writeFile(root() / "Old/c.txt", "c");
    const auto folder = track("Old", "p1");
    // The cloud holds no d3, so a move or rename sent for the child would show in the list and be
    // answered with a 404.
    const auto child = track("Old/c.txt", "d3");
    fs::rename(root() / "Old", root() / "New");

    ops().performLocalFolderRename(folder.path, key("New"));
    // The detection also reports the child, which finds no record any more.
    ops().performLocalRename(child.path, key("New/c.txt"));

    EXPECT_EQ(cloud_->structureCalls(), std::vector<std::string>{"renameProject p1 New"});
    EXPECT_EQ(stored("New")->status, QNFileStatus::synced);
    // The same id shows that the child's record was moved along with the folder, not deleted and
    // made again.
    EXPECT_EQ(stored("New/c.txt")->id, child.id);
    EXPECT_EQ(lastSyncedFile(), "New");
}

TEST_F(RenamePushTest, ARefusedFolderRenameReachesTheCloudWithTheFoldersUpload) {
    const auto parent = project("p0", "Parent");
    project("p1", "Old", "p0");
    writeFile(root() / "Parent/Old/c.txt", "c");
    track("Parent", "p0");
    const auto folder = track("Parent/Old", "p1");
    fs::rename(root() / "Parent/Old", root() / "New");
    // The folder changes both its parent and its name. Calls beginning with "rename" are refused,
    // so a moveProject would still go through.
    refuse("rename");
    ops().performLocalFolderMove(folder.path, key("New"));
    ASSERT_EQ(stored("New")->status, QNFileStatus::pendingUpload);
    cloud_->before = nullptr;

    // The upload finds p1 already linked and brings its name and parent in line with the disk
    // instead of making another project.
    transfers().createUploadTask(*stored("New"), 0, {});

    EXPECT_EQ(cloud_->item("p1")->doc.name, "New");
    EXPECT_EQ(cloud_->item("p1")->doc.parentId, std::nullopt);
    EXPECT_EQ(stored("New")->status, QNFileStatus::synced);
    EXPECT_EQ(stored("New")->remoteId, "p1");
}

TEST_F(RenamePushTest, AnItemWithoutCloudIdOnlyMovesItsRecord) {
    writeFile(root() / "a.txt", "a");
    QNFileRecord record = track("a.txt");
    record.status = QNFileStatus::pendingUpload;
    db_->saveOrUpdate(record);
    fs::rename(root() / "a.txt", root() / "b.txt");

    ops().performLocalRename(record.path, key("b.txt"));

    EXPECT_TRUE(cloud_->structureCalls().empty());
    EXPECT_EQ(stored("b.txt")->status, QNFileStatus::pendingUpload);
    EXPECT_EQ(stored("b.txt")->lastModified, clock_->now());
}

// A name the back end refused (three times: quarantined) is what the user
// renames away: the renamed or moved item is tried afresh.
TEST_F(RenamePushTest, ARenamedOrMovedQuarantinedItemIsTriedAfresh) {
    fs::create_directories(root() / "Sub");
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "moved" : "renamed");
        // The hex escape ends at the dot, which is no hex digit, so the name has one control
        // character between "bad" and ".txt".
        writeFile(root() / "bad\x1B.txt", "a");
        QNFileRecord record = track("bad\x1B.txt");
        record.remoteId.reset();
        record.status = QNFileStatus::pendingUpload;
        record.failureCount = 3;
        db_->saveOrUpdate(record);
        const std::string to = move ? "Sub/good.txt" : "good.txt";
        fs::rename(root() / "bad\x1B.txt", root() / to);

        if (move)
            ops().performLocalFolderMove(record.path, key(to));
        else
            ops().performLocalRename(record.path, key(to));

        ASSERT_TRUE(stored(to));
        EXPECT_EQ(stored(to)->failureCount, 0);
        db_->deleteRecord(*stored(to));
        fs::remove(root() / to);
    }
}

TEST_F(RenamePushTest, AnEntryWithoutRecordDoesNothing) {
    ops().performLocalFolderMove(key("gone.txt"), key("x/gone.txt"));
    EXPECT_TRUE(cloud_->structureCalls().empty());
    EXPECT_TRUE(db_->getAllFiles().empty());
    // The watcher was suspended even though there was nothing to do, and TearDown checks that it
    // was released again.
    EXPECT_GE(suspensionsTaken_.load(), 1);
}

}  // namespace
