// Another device's version arriving at the moment each check of the transfer
// tasks guards: between the listing a plan was made from and the task, at
// the update call, during the upload's poll, at the trash call. Whatever the
// moment, the other version is never written over or deleted: it goes to the
// user's conflict policy, or stays in Coffer.
#include "transfers/TransferFixture.h"

namespace fs = std::filesystem;
using namespace qn::testing;

namespace {

constexpr const char* kTheirTime = "2024-06-01T12:00:00.000Z";
// The time of the documents of the test's cloud (cloudDocumentAt).
constexpr const char* kTimeBefore = "2024-03-02T08:09:10.500Z";

class VersionCheckTest : public TransferTest {
  protected:
    // `name` synced as "v0" (document "d-<file name>") and edited here since.
    QNFileRecord syncedThenEdited(const std::string& name,
                                  const std::optional<std::string>& parent = std::nullopt) {
        const std::string edit = "mine";
        const std::string id = "d-" + std::filesystem::path(name).filename().string();
        document(id, name, "v0", parent);
        writeFile(root() / name, "v0");
        QNFileRecord record = track(name, id);
        writeFile(root() / name, edit);
        record.status = QNFileStatus::pendingUpload;
        db_->saveOrUpdate(record);
        return record;
    }
    // Runs `action` at the `nth` call of `operation`.
    void at(const std::string& operation, int nth, std::function<void()> action) {
        auto seen = std::make_shared<int>(0);
        cloud_->before = [=](const std::string& op) {
            if (op == operation && ++*seen == nth)
                action();
        };
    }
    std::string contents(const std::string& id) {
        cloud_->getDocumentDetails(id);  // lets a waiting upload be accepted
        return cloud_->item(id)->contents;
    }
};

}  // namespace

// Each case lets another device's version arrive at one moment of the upload
// of a local edit; the edit then meets it as a conflict, and the other
// version stays what the document holds.
TEST_F(VersionCheckTest, AnUploadNeverWritesOverAVersionThatArrivesAfterThePlan) {
    struct Case {
        const char* what;
        const char* operation;
        int nth;
        bool accepted;
        int updates;  // update calls made
        int sends;    // bytes sent
        // The document's time after: never this file's. A version landing as
        // the update call opens the upload had its own time written over by
        // the call: the time the document showed before the call comes back.
        const char* time = kTheirTime;
    };
    const Case cases[] = {
        // The read before writing anything.
        {"a version lands before the task reads the document", "getDocumentDetails", 1, true, 0, 0},
        {"another device's upload awaits acceptance as it reads", "getDocumentDetails", 1, false, 0,
         0},
        // The update call's answer (the call and the putting back of its time).
        {"a version lands as the update call opens the upload", "updateDocument", 1, true, 2, 0,
         kTimeBefore},
        {"another device's upload awaits acceptance at the update call", "updateDocument", 1, false,
         2, 0, kTimeBefore},
        // The poll: the document's time is no longer the one this upload wrote.
        {"another device's version replaces this one before it is accepted", "getDocumentDetails",
         2, false, 1, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "r" + std::to_string(++n) + ".txt";
        const std::string id = "d-" + name;
        const auto record = syncedThenEdited(name);
        const size_t before = conflicts().size();
        const int updates = cloud_->calls("updateDocument");
        const int sends = cloud_->calls("uploadToPresignedURL");
        at(c.operation, c.nth,
           [&] { cloud_->anotherDeviceSends(id, "theirs " + name, kTheirTime, c.accepted); });
        transfers().createUploadTask(record, 0, {});
        cloud_->before = nullptr;

        ASSERT_EQ(conflicts().size(), before + 1);
        EXPECT_EQ(conflicts().back().type, QNConflictType::versionConflict);
        EXPECT_EQ(cloud_->calls("updateDocument") - updates, c.updates)
            << "written before it looked";
        EXPECT_EQ(cloud_->calls("uploadToPresignedURL") - sends, c.sends);
        EXPECT_EQ(contents(id), "theirs " + name);
        EXPECT_EQ(cloud_->item(id)->doc.updatedAt, c.time)
            << "the time the update call wrote stays";
        EXPECT_EQ(conflicts().back().remoteDoc.updatedAt, c.time);
        EXPECT_EQ(stored(name)->status, QNFileStatus::conflicted);
        EXPECT_EQ(readFile(root() / name), "mine");
    }
    EXPECT_EQ(log_.count("INTEGRITY"), 0u) << "another device's version is no damage";
}

// The file saved again while its upload awaited acceptance: what was sent is
// recorded as synced (nothing was damaged, and it is no other device's), and
// the newer save goes up after it without a conflict with itself.
TEST_F(VersionCheckTest, ASaveDuringThePollIsSentNextWithoutAConflictWithItself) {
    const auto record = syncedThenEdited("s.txt");
    at("getDocumentDetails", 2, [&] { writeFile(root() / "s.txt", "saved again, longer"); });
    transfers().createUploadTask(record, 0, {});
    cloud_->before = nullptr;
    EXPECT_EQ(stored("s.txt")->status, QNFileStatus::synced);
    EXPECT_EQ(stored("s.txt")->lastSyncedHash, md5Hex("mine"));

    auto next = *stored("s.txt");
    next.status = QNFileStatus::pendingUpload;
    db_->saveOrUpdate(next);
    transfers().createUploadTask(next, 0, {});
    EXPECT_EQ(contents("d-s.txt"), "saved again, longer");
    EXPECT_TRUE(conflicts().empty());
    EXPECT_EQ(log_.count("INTEGRITY"), 0u);
}

// A file deleted here whose document another device changes: at the read,
// at the trash call, or with its upload still awaiting acceptance. The
// document stays in Coffer (with the other version); the record goes, so the
// next two-way cycle brings it down.
TEST_F(VersionCheckTest, ADeletionNeverTrashesAVersionThatArrivesAfterThePlan) {
    settings_->setDeleteServerCopy(true);
    struct Case {
        const char* what;
        const char* operation;
        bool accepted;
        int trashCalls;
    };
    const Case cases[] = {
        {"a version lands before the task reads the document", "getDocumentDetails", true, 0},
        {"another device's upload awaits acceptance as it reads", "getDocumentDetails", false, 0},
        {"a version lands as the document goes to the trash", "trashDocument", true, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "g" + std::to_string(++n) + ".txt";
        const std::string id = "d-" + name;
        document(id, name, "v0");
        writeFile(root() / name, "v0");
        const auto record = track(name, id);
        fs::remove(root() / name);
        const int trashCalls = cloud_->calls("trashDocument");
        at(c.operation, 1,
           [&] { cloud_->anotherDeviceSends(id, "theirs " + name, kTheirTime, c.accepted); });
        transfers().createDeleteTask(record);
        cloud_->before = nullptr;

        EXPECT_EQ(cloud_->calls("trashDocument") - trashCalls, c.trashCalls);
        EXPECT_FALSE(cloud_->item(id)->doc.deletedAt);
        EXPECT_EQ(contents(id), "theirs " + name);
        EXPECT_FALSE(stored(name));
    }
}

// A folder deleted here while another device changed a file in it, before
// the task or as the folder goes to the trash, or added one: what changed
// stays in Coffer with the folders above it, the rest goes to the trash, and
// the records of all of it go (two-way sync brings the kept items down).
TEST_F(VersionCheckTest, AFolderDeletionKeepsWhatChangedInItInTheCloud) {
    settings_->setDeleteServerCopy(true);
    struct Case {
        const char* what;
        const char* operation;  // when the other device acts; none: before the task
        bool adds;              // it adds a new file instead of changing one
    };
    const Case cases[] = {
        {"changed before the task", nullptr, false},
        {"changed as the folder goes to the trash", "trashProject", false},
        {"a new file before the task", nullptr, true},
        {"nothing changed", "none", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string box = "Box" + std::to_string(++n);
        const std::string prefix = "c" + std::to_string(n) + "-";
        project(prefix + "box", box);
        project(prefix + "sub", box + "/Sub", prefix + "box");
        document(prefix + "a", box + "/a.txt", "a", prefix + "box");
        document(prefix + "b", box + "/Sub/b.txt", "b", prefix + "sub");
        document(prefix + "c", box + "/Sub/c.txt", "c", prefix + "sub");
        writeFile(root() / box / "a.txt", "a");
        writeFile(root() / box / "Sub/b.txt", "b");
        writeFile(root() / box / "Sub/c.txt", "c");
        const auto folder = track(box, prefix + "box");
        track(box + "/Sub", prefix + "sub");
        track(box + "/a.txt", prefix + "a");
        track(box + "/Sub/b.txt", prefix + "b");
        track(box + "/Sub/c.txt", prefix + "c");
        fs::remove_all(root() / box);
        const std::string changedId = c.adds ? prefix + "new" : prefix + "c";
        const auto change = [&] {
            if (c.adds)
                document(changedId, box + "/Sub/new.txt", "new elsewhere", prefix + "sub");
            else
                cloud_->anotherDeviceSends(changedId, "c, edited elsewhere", kTheirTime);
        };
        const bool changes = std::string(c.operation ? c.operation : "") != "none";
        if (!c.operation)
            change();
        else if (changes)
            at(c.operation, 1, change);
        transfers().createDeleteTask(folder);
        cloud_->before = nullptr;

        const auto trashed = [&](const std::string& id) {
            return cloud_->item(prefix + id)->doc.deletedAt.has_value();
        };
        if (changes) {
            EXPECT_FALSE(trashed("box") || trashed("sub")) << "the folders above it stay";
            EXPECT_FALSE(cloud_->item(changedId)->doc.deletedAt);
            EXPECT_TRUE(trashed("a") && trashed("b")) << "the rest goes";
            if (!c.adds) {
                EXPECT_EQ(contents(changedId), "c, edited elsewhere");
            }
        } else {
            EXPECT_TRUE(trashed("box")) << "the folder goes whole";
        }
        for (const char* relative : {"", "/Sub", "/a.txt", "/Sub/b.txt", "/Sub/c.txt"})
            EXPECT_FALSE(stored(box + relative)) << relative;
    }
}

// Another device moves the folder to the trash while a file's content goes
// into it: the document moves into its folder made anew, instead of being
// recorded as synced in a folder no one sees.
TEST_F(VersionCheckTest, AFileSentIntoAFolderTrashedMeanwhileMovesIntoItsFolderMadeAnew) {
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "an edit" : "a new file");
        const std::string box = edit ? "EditBox" : "NewBox";
        project(box, box);
        fs::create_directories(root() / box);
        track(box, box);
        QNFileRecord record;
        if (edit) {
            record = syncedThenEdited(box + "/f.txt", box);
        } else {
            writeFile(root() / box / "f.txt", "new here");
            record = pending(box + "/f.txt");
        }
        // The first read of the new file is its poll; an edit's is the read before.
        at("getDocumentDetails", edit ? 2 : 1, [&] { cloud_->trashProject(box, true); });
        transfers().createUploadTask(record, 0, {});
        cloud_->before = nullptr;

        const auto saved = stored(box + "/f.txt").value();
        EXPECT_EQ(saved.status, QNFileStatus::synced);
        const auto doc = cloud_->item(*saved.remoteId)->doc;
        ASSERT_TRUE(doc.parentId);
        EXPECT_NE(*doc.parentId, box);
        EXPECT_FALSE(cloud_->item(*doc.parentId)->doc.deletedAt);
        EXPECT_EQ(cloud_->item(*doc.parentId)->doc.name, box);
        EXPECT_EQ(stored(box)->remoteId, doc.parentId);
        EXPECT_EQ(contents(*saved.remoteId), edit ? "mine" : "new here");
    }
}
