#include "core/StoreTestSupport.h"
#include "platform/Dates.h"
#include "support/CloudItems.h"
#include "transfers/TransferFixture.h"

namespace fs = std::filesystem;
using namespace qn::testing;

namespace {

QNError apiError(int64_t status, const std::string& message) {
    QNErrorDetails details;
    details.status = status;
    return QNError("APIError", status, message, details);
}

}  // namespace

using UploadTaskTest = TransferTest;

TEST_F(UploadTaskTest, ANewFileIsCreatedSentVerifiedAndRecorded) {
    writeFile(root() / "Docs/note.txt", "hello");
    const auto record = pending("Docs/note.txt");
    transfers().createUploadTask(record, 0, {});

    const auto saved = stored("Docs/note.txt").value();
    ASSERT_TRUE(saved.remoteId);
    const auto item = cloud_->item(*saved.remoteId).value();
    EXPECT_EQ(item.contents, "hello");
    EXPECT_EQ(saved.status, QNFileStatus::synced);
    EXPECT_EQ(saved.hash, md5Hex("hello"));
    EXPECT_EQ(saved.lastSyncedHash, md5Hex("hello"));
    EXPECT_EQ(saved.failureCount, 0);
    // The parent folder became a project with a record, and holds the document.
    const auto folder = stored("Docs").value();
    EXPECT_EQ(item.doc.parentId, folder.remoteId);
    EXPECT_EQ(lastSyncedFile(), "note.txt");
    EXPECT_TRUE(db_->journalManager()->getInterruptedOperations().empty());
    EXPECT_EQ(suspensions_, 0);
    // A user following the file in the log sees its upload end.
    EXPECT_TRUE(log_.contains("[INFO] Upload finished: " + (root() / "Docs/note.txt").string()));
}

TEST_F(UploadTaskTest, SystemConflictAndHiddenItemsAreSkippedAndForgotten) {
    for (const char* relative : {".hidden/a.txt", "x/.secret", "b.txt.conflict", "Icon\r"}) {
        writeFile(root() / relative, "x");
        const auto record = pending(relative);
        transfers().createUploadTask(record, 0, {});
        EXPECT_FALSE(stored(relative)) << relative;
    }
    EXPECT_EQ(cloud_->calls("createDocument"), 0);
}

class DotFolderUploadTest : public TransferTest {
  protected:
    DotFolderUploadTest() { syncFolderName_ = ".config/sync"; }
};

TEST_F(DotFolderUploadTest, ASyncFolderInsideADotFolderStillUploads) {
    writeFile(root() / "plain.txt", "x");
    transfers().createUploadTask(pending("plain.txt"), 0, {});
    EXPECT_EQ(stored("plain.txt")->status, QNFileStatus::synced);
}

TEST_F(UploadTaskTest, QuarantinedAndInFlightItemsAreLeftAlone) {
    writeFile(root() / "q.txt", "x");
    auto record = pending("q.txt");
    record.failureCount = 3;
    db_->saveOrUpdate(record);
    transfers().createUploadTask(record, 0, {});
    EXPECT_EQ(stored("q.txt"), record);

    writeFile(root() / "busy.txt", "x");
    transfers().context().uploadTracker->insert(key("busy.txt"));
    transfers().createUploadTask(pending("busy.txt"), 0, {});
    EXPECT_EQ(cloud_->calls("createDocument"), 0);
}

TEST_F(UploadTaskTest, CountedFailuresKeepTheLinkAndQuarantineAtThree) {
    struct Case {
        const char* what;
        std::function<void(FakeCloud&)> arrange;
        bool linked;  // the create succeeded before the failure
    };
    const Case cases[] = {
        {"500 on create",
         [](FakeCloud& cloud) {
             cloud.before = [](const std::string& op) {
                 if (op == "createDocument" || op == "updateDocument")
                     throw apiError(500, "Server error");
             };
         },
         false},
        {"upload refused",
         [](FakeCloud& cloud) {
             cloud.before = [](const std::string& op) {
                 if (op == "uploadToPresignedURL")
                     throw QNError("FileTransferError", 500, "Upload HTTP 500");
             };
         },
         true},
        {"no upload address",
         [](FakeCloud& cloud) { cloud.uploadAddress = [] { return std::nullopt; }; }, true},
        {"never accepted",
         [](FakeCloud& cloud) { cloud.statusForPoll = [](int) { return "PROCESSING"; }; }, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        cloud_->before = nullptr;
        cloud_->uploadAddress = nullptr;
        cloud_->statusForPoll = nullptr;
        c.arrange(*cloud_);
        const std::string name = "f" + std::to_string(++n) + ".txt";
        writeFile(root() / name, "contents");
        pending(name);
        for (int cycle = 1; cycle <= 3; ++cycle) {
            transfers().createUploadTask(*stored(name), 0, {});
            const auto saved = stored(name).value();
            EXPECT_EQ(saved.failureCount, cycle) << c.what;
            EXPECT_NE(saved.status, QNFileStatus::synced) << c.what;
            EXPECT_EQ(saved.remoteId.has_value(), c.linked) << c.what;
        }
        EXPECT_TRUE(log_.contains("[WARNING] File quarantined after 3 failures: " + name));
        // One document at most: later cycles update the linked one.
        int documents = 0;
        for (const auto& item : cloud_->all())
            documents += item.doc.name == name ? 1 : 0;
        EXPECT_EQ(documents, c.linked ? 1 : 0) << c.what;
        // Quarantined now: the next cycle sends nothing.
        const int creates = cloud_->calls("createDocument") + cloud_->calls("updateDocument");
        transfers().createUploadTask(*stored(name), 0, {});
        EXPECT_EQ(cloud_->calls("createDocument") + cloud_->calls("updateDocument"), creates);
    }
    EXPECT_EQ(pauses().size(), 3 * 10u);  // the never-accepted polls only
}

TEST_F(UploadTaskTest, AnExhaustedQuotaIsCountedAndWarned) {
    cloud_->before = [](const std::string& op) {
        if (op == "uploadToPresignedURL")
            throw QNError("QNAPIService", 413, "Storage quota exceeded. Cannot upload file.");
    };
    writeFile(root() / "big.bin", "bytes");
    transfers().createUploadTask(pending("big.bin"), 0, {});
    EXPECT_EQ(stored("big.bin")->failureCount, 1);
    EXPECT_EQ(quotaWarnings_, 1);
}

TEST_F(UploadTaskTest, APersistingHashMismatchIsACountedFailureOnTheSameDocument) {
    cloud_->serverMd5 = [](const std::string&) { return std::string(32, 'a'); };
    writeFile(root() / "m.txt", "local");
    transfers().createUploadTask(pending("m.txt"), 0, {});
    EXPECT_EQ(cloud_->calls("createDocument"), 1);
    EXPECT_EQ(cloud_->calls("updateDocument"), 3);
    EXPECT_EQ(cloud_->calls("uploadToPresignedURL"), 4);
    EXPECT_EQ(pauses(), (std::vector<int64_t>{2, 4, 8}));
    EXPECT_TRUE(log_.count("INTEGRITY: Upload hash mismatch persisted after retries") == 1);

    // The cloud does not hold the file's bytes: not synced, counted, still linked.
    const auto saved = stored("m.txt").value();
    EXPECT_NE(saved.status, QNFileStatus::synced);
    EXPECT_EQ(saved.failureCount, 1);
    EXPECT_NE(saved.hash, std::string(32, 'a'));
    EXPECT_NE(saved.lastSyncedHash, std::string(32, 'a'));
    ASSERT_TRUE(saved.remoteId);
    EXPECT_TRUE(cloud_->item(*saved.remoteId));
    // Every attempt's journal entry ends failed, the last one too.
    RawDatabase raw(home_.root() / "store" / QNDatabaseManager::kFileName);
    EXPECT_EQ(raw.column("SELECT status FROM qnSyncJournal"),
              std::vector<std::string>(4, "failed"));

    // The next cycle updates the same document; with matching bytes it syncs.
    cloud_->serverMd5 = nullptr;
    transfers().createUploadTask(saved, 0, {});
    EXPECT_EQ(cloud_->calls("createDocument"), 1);
    const auto synced = stored("m.txt").value();
    EXPECT_EQ(synced.remoteId, saved.remoteId);
    EXPECT_EQ(synced.status, QNFileStatus::synced);
    EXPECT_EQ(synced.lastSyncedHash, md5Hex("local"));
}

TEST_F(UploadTaskTest, PendingUploadsRetryWithGrowingPausesThenConflict) {
    // The stuck document is this file's own unfinished upload (linked): it is
    // removed and the retries create anew.
    writeFile(root() / "p.txt", "x");
    cloud_->before = [](const std::string& op) {
        if (op == "createDocument" || op == "updateDocument")
            throw apiError(400, "You have a pending upload for this file");
    };
    CofferDocument stuck;
    stuck.id = "stuck";
    stuck.name = "p.txt";
    stuck.objectType = "document";
    stuck.status = "PENDING";
    cloud_->add(stuck);
    auto linked = pending("p.txt");
    linked.remoteId = "stuck";
    db_->saveOrUpdate(linked);
    transfers().createUploadTask(linked, 0, {});
    EXPECT_EQ(cloud_->calls("deleteDocument"), 1);
    EXPECT_EQ(pauses(), (std::vector<int64_t>{2, 4, 8}));
    EXPECT_EQ(stored("p.txt")->status, QNFileStatus::conflicted);
}

TEST_F(UploadTaskTest, AStuckUploadCleanUpSparesCompleteDocumentsOfOtherDevices) {
    writeFile(root() / "Report.pdf", "mine");
    writeFile(root() / "Report - 2.pdf", "other");
    CofferDocument theirs;
    theirs.id = "a-theirs";
    theirs.name = "Report.pdf";
    theirs.objectType = "document";
    theirs.status = "UPLOADED";
    cloud_->add(theirs, "their complete version");
    bool refused = false;
    cloud_->before = [&](const std::string& op) {
        if (op == "createDocument" && !refused) {
            refused = true;
            throw apiError(400, "You have a pending upload");
        }
    };
    transfers().createUploadTask(pending("Report.pdf"), 0, {});
    EXPECT_EQ(cloud_->calls("deleteDocument"), 0);
    EXPECT_EQ(cloud_->item("a-theirs")->contents, "their complete version");
    // The local file moved to the next free numbered name and went up as new.
    EXPECT_FALSE(fs::exists(root() / "Report.pdf"));
    EXPECT_EQ(readFile(root() / "Report - 3.pdf"), "mine");
    EXPECT_EQ(stored("Report - 3.pdf")->status, QNFileStatus::synced);
    EXPECT_FALSE(stored("Report.pdf"));
}

// Another device's upload under way in the file's way is waited for: not
// removed, not written into, the file not renamed, nothing counted, and the
// refused attempt leaves no journal entry that could pass for an upload of
// this agent's. Once it has waited a day on the service's clock it is taken
// as abandoned (said once) and the file goes up in its place.
TEST_F(UploadTaskTest, AnotherDevicesUnfinishedUploadIsWaitedForUntilAbandoned) {
    cloud_->serverTime = clock_->now() + std::chrono::hours(5);  // this computer runs behind
    CofferDocument theirs = qn::testing::cloudDocumentAt("theirs", "Shared.txt");
    theirs.status = "PENDING";
    theirs.md5 = "";
    theirs.createdAt = qn::dates::formatRfc3339Millis(*cloud_->serverTime - std::chrono::hours(1));
    cloud_->add(theirs);
    writeFile(root() / "Shared.txt", "mine");
    cloud_->before = [this](const std::string& op) {
        if (op == "createDocument" && cloud_->item("theirs"))
            throw apiError(400, "You have a pending upload of \"Shared.txt\" in this folder");
    };
    transfers().createUploadTask(pending("Shared.txt"), 0, {});
    EXPECT_EQ(cloud_->calls("deleteDocument"), 0);
    EXPECT_TRUE(cloud_->item("theirs"));
    EXPECT_TRUE(fs::exists(root() / "Shared.txt"));
    EXPECT_FALSE(fs::exists(root() / "Shared - 2.txt")) << "the file was renamed";
    EXPECT_EQ(stored("Shared.txt")->failureCount, 0);
    EXPECT_EQ(log_.count("another device is still uploading"), 1u);
    EXPECT_TRUE(db_->journalManager()->getUploadEntries(key("Shared.txt")).empty());

    theirs.createdAt = qn::dates::formatRfc3339Millis(*cloud_->serverTime - std::chrono::hours(25));
    cloud_->add(theirs);
    transfers().createUploadTask(*stored("Shared.txt"), 0, {});
    EXPECT_FALSE(cloud_->item("theirs"));
    EXPECT_EQ(stored("Shared.txt")->status, QNFileStatus::synced);
    EXPECT_EQ(cloud_->item(*stored("Shared.txt")->remoteId)->contents, "mine");
    EXPECT_EQ(log_.count("taken as abandoned"), 1u);
}

// An item gone from the folder by the time its upload runs makes nothing in
// the cloud: neither its folders nor a document.
TEST_F(UploadTaskTest, AnItemGoneBeforeItsTaskMakesNothingInTheCloud) {
    writeFile(root() / "New/Deeper/gone.txt", "x");
    const auto record = pending("New/Deeper/gone.txt");
    fs::remove_all(root() / "New");
    transfers().createUploadTask(record, 0, {});
    EXPECT_EQ(cloud_->calls("createProject"), 0);
    EXPECT_EQ(cloud_->calls("createDocument"), 0);
    EXPECT_EQ(log_.count("it is no longer on disk"), 1u);
}

// The document an upload made is kept in its journal entry as soon as the
// answer names it: a later attempt knows it as its own whatever the clocks say.
TEST_F(UploadTaskTest, TheJournalKeepsTheDocumentAnUploadMade) {
    writeFile(root() / "j.txt", "bytes");
    cloud_->before = [](const std::string& op) {
        if (op == "uploadToPresignedURL")
            throw QNError("TransportError", 7, "Could not connect");
    };
    transfers().createUploadTask(pending("j.txt"), 0, {});
    const auto entries = db_->journalManager()->getUploadEntries(key("j.txt"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, QNJournalStatus::failed);
    EXPECT_EQ(entries[0].remoteId, stored("j.txt")->remoteId);
}

// The storage refuses the bytes because another upload of the document was
// opened meanwhile (its address no longer in use, or the document changed):
// a race, tried again, neither a counted failure nor a name collision.
TEST_F(UploadTaskTest, ASupersededUploadAddressIsTriedAgainUncounted) {
    for (const int64_t status : {404, 409}) {
        SCOPED_TRACE(status);
        const std::string name = "s" + std::to_string(status) + ".txt";
        writeFile(root() / name, "bytes");
        bool refused = false;
        cloud_->before = [&](const std::string& op) {
            if (op == "uploadToPresignedURL" && !std::exchange(refused, true))
                throw QNError("FileTransferError", status, "HTTP status " + std::to_string(status));
        };
        transfers().createUploadTask(pending(name), 0, {});
        cloud_->before = nullptr;
        const auto saved = stored(name).value();
        EXPECT_EQ(saved.status, QNFileStatus::synced);
        EXPECT_EQ(saved.failureCount, 0);
        EXPECT_EQ(cloud_->item(*saved.remoteId)->contents, "bytes");
    }
    EXPECT_TRUE(conflicts().empty());
}

TEST_F(UploadTaskTest, CollisionsLinkFoldersAndQueueFileConflictsInBothModes) {
    project("p-shared", "Shared");
    fs::create_directories(root() / "Shared");
    transfers().createUploadTask(pending("Shared"), 0, {});
    EXPECT_EQ(stored("Shared")->remoteId, "p-shared");
    EXPECT_EQ(stored("Shared")->status, QNFileStatus::synced);
    EXPECT_TRUE(conflicts().empty());

    for (auto mode : {QNSyncMode::bidirectional, QNSyncMode::cloudOnly}) {
        settings_->setSyncMode(mode);
        const std::string name = mode == QNSyncMode::cloudOnly ? "c.txt" : "b.txt";
        auto theirs = document("doc-" + name, name, "theirs");
        writeFile(root() / name, "mine");
        transfers().createUploadTask(pending(name), 0, {});
        const auto saved = stored(name).value();
        EXPECT_EQ(saved.status, QNFileStatus::conflicted);
        EXPECT_FALSE(saved.remoteId);
        ASSERT_FALSE(conflicts().empty());
        EXPECT_EQ(conflicts().back().type, QNConflictType::collision);
        EXPECT_EQ(conflicts().back().remoteDoc.id, theirs.id);
        EXPECT_EQ(cloud_->item(theirs.id)->contents, "theirs");
    }
    EXPECT_EQ(conflicts().size(), 2u);
}

// The name taken in the cloud may be on any page of the folder's listing. In
// a cloud folder its sub-folders and its documents are paged each on its
// own: documents behind a page of them are read all the same.
TEST_F(UploadTaskTest, ACollisionBeyondTheFirstPageIsFoundAndQueued) {
    struct Case {
        int folders;
        int fillers;  // documents listed before the taken name
        bool inFolder;
    };
    const Case cases[] = {{0, 99, false}, {0, 100, false}, {0, 250, false},
                          {5, 100, true}, {5, 102, true},  {120, 250, true}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string prefix = "c" + std::to_string(++n) + "-";
        SCOPED_TRACE(prefix + ": " + std::to_string(c.folders) + " folders, " +
                     std::to_string(c.fillers) + " documents before it");
        std::optional<std::string> parent;
        std::string place;
        if (c.inFolder) {
            parent = prefix + "box";
            place = prefix + "Box/";
            project(*parent, prefix + "Box");
            fs::create_directories(root() / place);
            track(prefix + "Box", parent);
            for (int i = 0; i < c.folders; ++i)
                project(prefix + "sub" + std::to_string(1000 + i),
                        place + "sub-" + std::to_string(i), parent);
        }
        for (int i = 0; i < c.fillers; ++i)
            document(prefix + "d" + std::to_string(1000 + i),
                     place + "filler-" + std::to_string(i) + ".txt", "filler", parent);
        const std::string name = place + prefix + "X-report.txt";
        const auto theirs = document(prefix + "theirs", name, "theirs", parent);
        writeFile(root() / name, "mine");
        const size_t before = conflicts().size();
        transfers().createUploadTask(pending(name), 0, {});
        EXPECT_EQ(stored(name)->status, QNFileStatus::conflicted);
        ASSERT_EQ(conflicts().size(), before + 1);
        EXPECT_EQ(conflicts().back().type, QNConflictType::collision);
        EXPECT_EQ(conflicts().back().remoteDoc.id, theirs.id);
        EXPECT_EQ(cloud_->item(theirs.id)->contents, "theirs");
    }
}

TEST_F(UploadTaskTest, AnUnresolvedParentCreatesNothingAtTheTopLevel) {
    struct Case {
        const char* what;
        const char* failing;
    };
    const Case cases[] = {{"listing fails", "fetchCofferDocuments"},
                          {"create refused", "createProject"}};
    for (const auto& c : cases) {
        cloud_->before = [&](const std::string& op) {
            if (op == c.failing)
                throw apiError(500, "Server error");
        };
        const std::string relative = std::string("Deep/") + c.failing + "/file.txt";
        writeFile(root() / relative, "x");
        transfers().createUploadTask(pending(relative), 0, {});
        EXPECT_EQ(cloud_->calls("createDocument"), 0) << c.what;
        EXPECT_EQ(stored(relative)->failureCount, 1) << c.what;
    }
}
