/*
 * Runs createDeleteTask on records whose local items are unchanged, edited, already gone or
 * refused by the trash, and checks the disk, the trash, the records and the deletion
 * authorisations afterwards. Most tests write files, track them as synced, change some of them and
 * then pass in the record of a file or of a folder's top. That order matters, because an edit
 * counts as one only when it comes after the tracking. A record that stays means the removal is to
 * be tried again, while a dropped record lets a surviving item go up as new.
 */
#include "local_changes/QNAuthorizedDeletes.h"
#include "transfers/QNDesktopTrash.h"
#include "transfers/TransferFixture.h"

namespace fs = std::filesystem;
using namespace qn::testing;

using DeleteTaskTest = TransferTest;

TEST_F(DeleteTaskTest, OnlyWhatIsUnchangedSinceTheSyncGoesToTheTrash) {
    settings_->setSyncMode(QNSyncMode::bidirectional);
    writeFile(root() / "Gone/synced.txt", "synced");
    writeFile(root() / "Gone/edited.txt", "before");
    writeFile(root() / "Gone/Sub/old.txt", "old");
    fs::create_directories(root() / "Gone/Empty");
    // Only this folder record is passed to the task; the records below it have to be found from
    // it.
    const auto folder = track("Gone", "p1");
    track("Gone/synced.txt", "d1");
    track("Gone/edited.txt", "d2");
    track("Gone/Sub", "p2");
    track("Gone/Sub/old.txt", "d3");
    track("Gone/Empty", "p3");
    // Written after track, so the file no longer matches its record. Moving this line above the
    // track calls would make the edit part of the synced state, and the file would go to the
    // trash.
    writeFile(root() / "Gone/edited.txt", "edited since the last sync");
    // This file has no record at all, which is enough to keep its parent folders from being
    // trashed whole.
    writeFile(root() / "Gone/Sub/new.txt", "made since the last sync");
    writeFile(root() / "lone.txt", "lone");
    const auto lone = track("lone.txt", "d4");
    writeFile(root() / "lone.txt", "edited after the plan");

    transfers().createDeleteTask(folder);
    transfers().createDeleteTask(lone);

    // Kept: the edits and the new file, with their folders.
    EXPECT_EQ(readFile(root() / "Gone/edited.txt"), "edited since the last sync");
    EXPECT_EQ(readFile(root() / "Gone/Sub/new.txt"), "made since the last sync");
    EXPECT_EQ(readFile(root() / "lone.txt"), "edited after the plan");
    // Gone, into the trash: the unchanged file and folder, and the synced file
    // beside the new one.
    EXPECT_FALSE(fs::exists(root() / "Gone/synced.txt"));
    EXPECT_FALSE(fs::exists(root() / "Gone/Empty"));
    EXPECT_FALSE(fs::exists(root() / "Gone/Sub/old.txt"));
    // Items taken one by one land at the top of the trash under their own names, without the
    // "Gone" folder that held them.
    EXPECT_EQ(readFile(trashBin() / "synced.txt"), "synced");
    EXPECT_TRUE(fs::is_directory(trashBin() / "Empty"));
    // No record is left: what stays goes up as new in the next cycle.
    EXPECT_TRUE(db_->getAllFiles().empty());
    // Every removed path was announced to the watcher first, and the
    // announcements were used up once the task was done.
    EXPECT_TRUE(authorisedWhenTrashed_.contains(key("Gone/synced.txt")));
    EXPECT_TRUE(authorisedWhenTrashed_.contains(key("Gone/Sub/old.txt")));
    // An edited file must not be announced, since an announcement would cover a removal that the
    // task does not make.
    EXPECT_FALSE(authorisedWhenTrashed_.contains(key("Gone/edited.txt")));
    EXPECT_TRUE(QNAuthorizedDeletes(settings_->defaults(), clock_).currentPaths().empty());
    // The count has to return to zero, so a suspension taken during a task must be released by its
    // end.
    EXPECT_EQ(suspensions_, 0);
}

TEST_F(DeleteTaskTest, AnUnchangedFolderGoesWhole) {
    settings_->setSyncMode(QNSyncMode::bidirectional);
    writeFile(root() / "Old/a/b.txt", "b");
    const auto folder = track("Old", "p1");
    track("Old/a", "p2");
    track("Old/a/b.txt", "d1");
    transfers().createDeleteTask(folder);
    // Nothing below "Old" changed, so the folder moves in one step and keeps its inner structure
    // in the trash, unlike the single items of the test above.
    EXPECT_EQ(readFile(trashBin() / "Old/a/b.txt"), "b");
    EXPECT_FALSE(fs::exists(root() / "Old"));
    EXPECT_TRUE(db_->getAllFiles().empty());
    EXPECT_EQ(lastSyncedFile(), "Old");
}

// An unchanged item that cannot go to the trash keeps its record, and so do
// the records below it, so that the next cycle plans its removal again
// instead of uploading it as new; what changed since the sync still loses
// its record to go up as new.
TEST_F(DeleteTaskTest, UnchangedItemsThatCouldNotBeRemovedKeepTheirRecords) {
    settings_->setSyncMode(QNSyncMode::bidirectional);
    writeFile(root() / "Gone/stuck.txt", "stuck");
    writeFile(root() / "Gone/free.txt", "free");
    writeFile(root() / "Gone/edited.txt", "before");
    writeFile(root() / "Gone/Busy/old.txt", "old");
    writeFile(root() / "Whole/a/b.txt", "b");
    writeFile(root() / "lone.txt", "lone");
    const auto gone = track("Gone", "p1");
    track("Gone/stuck.txt", "d1");
    track("Gone/free.txt", "d2");
    track("Gone/edited.txt", "d3");
    track("Gone/Busy", "p2");
    track("Gone/Busy/old.txt", "d4");
    const auto whole = track("Whole", "p3");
    track("Whole/a", "p4");
    track("Whole/a/b.txt", "d5");
    const auto lone = track("lone.txt", "d6");
    writeFile(root() / "Gone/edited.txt", "edited since the last sync");
    // The edited file stops "Gone" from going whole, so its items are tried one by one.
    // "Gone/Busy" and "Whole" are unchanged and are tried as whole folders, so a single refusal
    // covers all that is below each of them.
    for (const char* item : {"Gone/stuck.txt", "Gone/Busy", "Whole", "lone.txt"})
        refuseToTrash(item);

    for (const auto& record : {gone, whole, lone})
        transfers().createDeleteTask(record);

    EXPECT_FALSE(fs::exists(root() / "Gone/free.txt"));
    EXPECT_EQ(readFile(root() / "Gone/edited.txt"), "edited since the last sync");
    const std::vector<std::string> kept{"Gone/stuck.txt", "Gone/Busy", "Gone/Busy/old.txt",
                                        "Whole",          "Whole/a",   "Whole/a/b.txt",
                                        "lone.txt"};
    for (const auto& item : kept) {
        EXPECT_TRUE(fs::exists(root() / item)) << item;
        EXPECT_TRUE(stored(item)) << item;
    }
    // "Gone" loses its record although "Gone/stuck.txt" below it keeps one: the folder stays on
    // disk because of the edit, and so counts as changed.
    for (const char* item : {"Gone", "Gone/free.txt", "Gone/edited.txt"})
        EXPECT_FALSE(stored(item)) << item;
    EXPECT_TRUE(log_.contains("[ERROR] Failed to delete local item: Device or resource busy"));
    EXPECT_EQ(suspensions_, 0);

    // The next cycle plans the same removals again, and now they succeed.
    trashAcceptsAll();
    // Only the top of each kept subtree is passed in; the records of "Gone/Busy/old.txt",
    // "Whole/a" and "Whole/a/b.txt" have to go with it.
    for (const char* item : {"Gone/stuck.txt", "Gone/Busy", "Whole", "lone.txt"}) {
        const auto record = stored(item);
        // A missing record must end the test here, because the next line dereferences it.
        ASSERT_TRUE(record) << item;
        transfers().createDeleteTask(*record);
    }
    for (const auto& item : kept)
        EXPECT_FALSE(fs::exists(root() / item)) << item;
    std::vector<std::string> left;
    for (const auto& record : db_->getAllFiles())
        left.push_back(record.path);
    // Comparing lists instead of testing for emptiness makes a failure print the paths that were
    // left.
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(DeleteTaskTest, TheCaseTable) {
    struct Case {
        const char* what;
        QNSyncMode mode;
        bool present;
        bool linked;
        bool deleteServerCopy;
        bool localGone;
        bool cloudTrashed;
    };
    // The cloud copy is trashed in just one row: the local item is gone, the setting is on and the
    // record is linked. In cloud-only mode a file that is present stays on disk, yet its record is
    // still dropped.
    const Case cases[] = {
        {"cloud-only, present", QNSyncMode::cloudOnly, true, true, true, false, false},
        {"bidirectional, present", QNSyncMode::bidirectional, true, true, true, true, false},
        {"gone, setting on", QNSyncMode::bidirectional, false, true, true, true, true},
        {"gone, setting off", QNSyncMode::cloudOnly, false, true, false, true, false},
        {"gone, not linked", QNSyncMode::bidirectional, false, false, true, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        settings_->setSyncMode(c.mode);
        settings_->setDeleteServerCopy(c.deleteServerCopy);
        const std::string name = "item" + std::to_string(++n) + ".txt";
        const std::string id = "doc" + std::to_string(n);
        document(id, name, "bytes");
        writeFile(root() / name, "bytes");
        // The cloud document is added in every row, so for an unlinked record the check on
        // deletedAt shows that the task does not find it by name.
        const auto record = track(name, c.linked ? std::optional<std::string>(id) : std::nullopt);
        QNAuthorizedDeletes authorised(settings_->defaults(), clock_);
        if (!c.present) {
            fs::remove(root() / name);
            // The two ways of authorising differ in what they leave behind: confirm is the one
            // whose entry the confirmedPaths check below looks for, and both have to be used up by
            // the task.
            if (c.deleteServerCopy)
                authorised.confirm({record}, QNDeletionEffect::cloudTrash);  // by the user
            else
                authorised.authorize(key(name));  // by the agent beforehand
        }
        transfers().createDeleteTask(record);
        // The deletion is settled: its authorisation is used up.
        EXPECT_FALSE(authorised.currentPaths().contains(key(name))) << c.what;
        EXPECT_TRUE(authorised.read().confirmedPaths().empty()) << c.what;
        EXPECT_EQ(!fs::exists(root() / name), c.localGone) << c.what;
        EXPECT_EQ(cloud_->item(id)->doc.deletedAt.has_value(), c.cloudTrashed) << c.what;
        // The recently trashed list must agree with the cloud: an id is noted there exactly when
        // its document was really trashed.
        EXPECT_EQ(transfers().context().recentlyTrashed->isRecentlyTrashed(id, 60), c.cloudTrashed)
            << c.what;
        EXPECT_FALSE(stored(name)) << c.what;
    }
}

TEST_F(DeleteTaskTest, AFailedCloudTrashOfAFolderKeepsItsChildRecords) {
    settings_->setDeleteServerCopy(true);
    project("p1", "F");
    fs::create_directories(root() / "F");
    writeFile(root() / "F/x.txt", "x");
    const auto folder = track("F", "p1");
    track("F/x.txt", "d1");
    // Removed behind the task's back, so the task meets a folder that is already gone and turns to
    // the cloud copy.
    fs::remove_all(root() / "F");
    QNAuthorizedDeletes authorised(settings_->defaults(), clock_);
    authorised.authorize(std::vector<std::string>{key("F"), key("F/x.txt")});
    // The hook runs before the fake store changes anything, so the project is still untrashed when
    // the error reaches the task.
    cloud_->before = [](const std::string& op) {
        if (op == "trashProject")
            throw QNError("APIError", 400, "Cannot trash");
    };
    transfers().createDeleteTask(folder);
    EXPECT_FALSE(stored("F"));
    EXPECT_TRUE(stored("F/x.txt"));
    EXPECT_TRUE(log_.contains("[ERROR] Failed to trash in cloud: F: Cannot trash"));
    // The kept record keeps its authorisation, for the next cycle's attempt;
    // the folder's record went, and its authorisation with it.
    EXPECT_TRUE(authorised.currentPaths().contains(key("F/x.txt")));
    EXPECT_FALSE(authorised.currentPaths().contains(key("F")));
}

TEST_F(DeleteTaskTest, TheDesktopTrashTakesAFileOfTheSyncFolder) {
    writeFile(root() / "to-trash.txt", "x");
    // Calls the trash function directly, without a delete task or its records. A path that does
    // not exist must throw instead of returning false.
    ASSERT_TRUE(qn::desktop_trash::trashItem(root() / "to-trash.txt"));
    EXPECT_FALSE(fs::exists(root() / "to-trash.txt"));
    EXPECT_THROW(qn::desktop_trash::trashItem(root() / "missing.txt"), QNError);
}
