// Local moves and trash states carried to the cloud.
#include <gtest/gtest.h>

#include "structure_ops/StructureFixture.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// Sends moves and trash states to the cloud double and checks what it was asked, what happened to
// the stored records and which ids were marked as recently trashed.
class RemoteStructureTest : public StructureTest {
  protected:
    // A folder with three child records, two of them linked to the cloud.
    QNFileRecord folderWithChildren() {
        // Sets up the same folder in the cloud, on disk and in the store. The exception is
        // new.txt, which has a file and a record but no cloud document, so it has no id to mark.
        project("p1", "F");
        document("d1", "F/one.txt", "1", "p1");
        document("d2", "F/two.txt", "2", "p1");
        writeFile(root() / "F/one.txt", "1");
        writeFile(root() / "F/two.txt", "2");
        writeFile(root() / "F/new.txt", "3");
        const auto folder = track("F", "p1");
        track("F/one.txt", "d1");
        track("F/two.txt", "d2");
        track("F/new.txt");
        return folder;
    }
};

TEST_F(RemoteStructureTest, AMoveGoesUnderTheNewParentOrTheTopLevel) {
    for (std::optional<std::string> parent :
         {std::optional<std::string>("p9"), std::optional<std::string>()}) {
        // The second round tracks a.txt again, so the first round's record is cleared beforehand.
        db_->clearAll();
        writeFile(root() / "a.txt", "a");
        document("d1", "a.txt", "a");
        QNFileRecord record = track("a.txt", "d1");
        // Set on the record handed over and not saved here; the stored status checked below has to
        // come from the move.
        record.status = QNFileStatus::pendingUpload;

        ops().performRemoteMove(record, parent);

        const std::string where = parent.value_or("root");
        // A move without a parent goes to the top level, which both the call and the log name
        // "root".
        EXPECT_EQ(cloud_->structureCalls().back(), "moveDocument d1 " + where);
        const auto saved = stored("a.txt");
        EXPECT_EQ(saved->status, QNFileStatus::synced);
        EXPECT_EQ(saved->lastModified, cloud_->item("d1")->doc.lastModifiedDate());
        // Moving the document in the cloud changes its parent there; the local path stays as it
        // was.
        EXPECT_EQ(saved->path, record.path);
        EXPECT_TRUE(
            log_.contains("[INFO] Successfully moved document 'a.txt' to parent: " + where));
    }
}

TEST_F(RemoteStructureTest, AMoveOfAnUnlinkedItemAsksNothing) {
    writeFile(root() / "a.txt", "a");
    const auto record = track("a.txt");
    ops().performRemoteMove(record, "p1");
    EXPECT_TRUE(cloud_->structureCalls().empty());
    // An item without a remote id is turned away before the watcher is suspended or the cloud is
    // asked.
    EXPECT_EQ(suspensionsTaken_.load(), 0);
    EXPECT_TRUE(log_.contains("[WARNING] Cannot move item without remote ID: " + record.path));
}

TEST_F(RemoteStructureTest, TrashingAFolderDropsItsRecordsAndMarksEveryLinkedId) {
    const auto folder = folderWithChildren();

    ops().performRemoteTrash(folder, true);

    // The folder's own record goes along with those of its children, including the unlinked
    // new.txt.
    EXPECT_TRUE(db_->getAllFiles().empty());
    for (const char* id : {"p1", "d1", "d2"})
        EXPECT_TRUE(recentlyTrashed_->isRecentlyTrashed(id, 30)) << id;
    EXPECT_TRUE(cloud_->item("p1")->doc.deletedAt);
    // The count of 3 covers the child records, linked or not, and leaves out the folder's own.
    EXPECT_TRUE(log_.contains("[INFO] Successfully trashed folder 'F' and 3 child record(s)"));
    EXPECT_EQ(entries(root() / "F"), (std::vector<std::string>{"new.txt", "one.txt", "two.txt"}))
        << "the local items are not touched";
    EXPECT_EQ(suspensionsTaken_.load(), 0);
}

TEST_F(RemoteStructureTest, RestoringAFolderKeepsItsOwnRecordAndMarksNothing) {
    const auto folder = folderWithChildren();
    // The double is told directly, without going through the operations, so no id is marked as
    // recently trashed before the restore is tried.
    cloud_->trashProject("p1", true);

    ops().performRemoteTrash(folder, false);

    // The child records are dropped on a restore as well; the folder's own record is the one left.
    EXPECT_EQ(db_->getAllFiles(), std::vector<QNFileRecord>{folder});
    EXPECT_FALSE(recentlyTrashed_->isRecentlyTrashed("p1", 30));
    EXPECT_FALSE(cloud_->item("p1")->doc.deletedAt);
    EXPECT_TRUE(log_.contains("[INFO] Successfully restored folder 'F' and 3 child record(s)"));
}

TEST_F(RemoteStructureTest, ADocumentsRecordGoesWithTheTrashAndStaysWithARestore) {
    writeFile(root() / "a.txt", "a");
    document("d1", "a.txt", "a");
    const auto record = track("a.txt", "d1");

    // The restore comes first because it keeps the record, which the trash below then removes.
    ops().performRemoteTrash(record, false);
    EXPECT_TRUE(stored("a.txt"));
    EXPECT_TRUE(log_.contains("[INFO] Successfully restored document 'a.txt'"));

    ops().performRemoteTrash(record, true);
    EXPECT_FALSE(stored("a.txt"));
    EXPECT_TRUE(recentlyTrashed_->isRecentlyTrashed("d1", 30));
}

TEST_F(RemoteStructureTest, AFailedTrashChangesNothingAndNamesTheKind) {
    const auto folder = folderWithChildren();
    // Called with the operation's name before the double acts, so the throw makes each trash
    // request fail while others still pass.
    cloud_->before = [](const std::string& operation) {
        if (operation.starts_with("trash"))
            throw QNError("APIError", 500, "Internal Server Error");
    };

    ops().performRemoteTrash(folder, true);
    // Reads the child's record from the store, which works because the failed trash of its folder
    // left it there.
    ops().performRemoteTrash(*stored("F/one.txt"), true);

    // The folder and its three children: records are dropped and ids marked after the cloud has
    // accepted the request, so a failure leaves both as they were.
    EXPECT_EQ(db_->getAllFiles().size(), 4u);
    EXPECT_FALSE(recentlyTrashed_->isRecentlyTrashed("p1", 30));
    EXPECT_TRUE(log_.contains("[ERROR] Failed to trash folder 'F': Internal Server Error"));
    EXPECT_TRUE(log_.contains("[ERROR] Failed to trash document 'one.txt': Internal Server Error"));
}

}  // namespace
