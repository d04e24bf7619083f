// Settling a conflict on the folder, the records and the cloud: the winner
// stands on both sides and the loser is kept (in the trash or as a copy).
#include <gtest/gtest.h>

#include "local_changes/QNAuthorizedDeletes.h"
#include "platform/Dates.h"
#include "structure_ops/StructureFixture.h"

using namespace qn::testing;

namespace {

// A test settles its conflict in one of two ways: it queues the event, sets a policy and calls
// presentQueuedConflicts(), or it calls one resolution directly and looks at the result, where
// true means settled.
class ResolutionsTest : public StructureTest {
  protected:
    // a.txt changed on both sides since it was last synced as "original".
    QNConflictEvent editedOnBothSides(const std::string& name = "a.txt",
                                      const std::string& cloudTime = "2024-05-01T09:30:00Z") {
        // The file is written before track(), which hashes it from disk. With the last synced hash
        // then set to that of "original", both the local "local edit" and the cloud's "cloud edit"
        // differ from it, which is what makes this a conflict of versions.
        writeFile(root() / name, "local edit");
        QNFileRecord record = track(name, "d1");
        record.lastSyncedHash = md5Hex("original");
        // One minute before the default cloudTime (09:29 against 09:30), so by time the cloud's
        // version is the newer one.
        record.lastModified = qn::dates::parseRfc3339("2024-05-01T09:29:00Z").value();
        record.status = QNFileStatus::conflicted;
        db_->saveOrUpdate(record);
        CofferDocument doc = document("d1", name, "cloud edit");
        doc.updatedAt = cloudTime;
        cloud_->add(doc, "cloud edit");
        return QNConflictEvent(record, doc, QNConflictType::versionConflict);
    }
    // An empty folder, record store and trash, and a moment later (the same
    // document may be downloaded again).
    void restart() {
        // The cloud is not emptied: its documents and call counts go on through the cases, so a
        // test adds d1 again and compares counts with those before. The trash folder need not be
        // made anew, as toTrash() creates it when needed.
        std::filesystem::remove_all(root());
        std::filesystem::remove_all(trashFiles());
        std::filesystem::create_directories(root());
        db_->clearAll();
        clock_->advance(std::chrono::minutes(1));
    }
    std::string cloudContents(const std::string& id) { return cloud_->item(id)->contents; }
    std::string trashed(const std::string& name) { return readFile(trashFiles() / name); }
};

TEST_F(ResolutionsTest, EachPolicyLeavesTheWinnerOnBothSidesAndKeepsTheLoser) {
    struct Case {
        QNConflictPolicy policy;
        const char* local;                    // a.txt afterwards
        const char* cloud;                    // d1 afterwards
        std::vector<std::string> trash;       // names in the trash
        const char* trashedContents;          // of the one trashed item
        std::optional<std::string> numbered;  // "a - 2.txt" afterwards
    };
    // keepNewest ends like keepCloud because the cloud's time is a minute later. Under keepLocal
    // the loser is the cloud's version, which is first brought down under the free name "a -
    // 2.txt" and goes to the trash under that name. keepBoth trashes nothing: the local version
    // takes the numbered name.
    const Case cases[] = {
        {QNConflictPolicy::keepNewest, "cloud edit", "cloud edit", {"a.txt"}, "local edit", {}},
        {QNConflictPolicy::keepCloud, "cloud edit", "cloud edit", {"a.txt"}, "local edit", {}},
        {QNConflictPolicy::keepLocal, "local edit", "local edit", {"a - 2.txt"}, "cloud edit", {}},
        {QNConflictPolicy::keepBoth, "cloud edit", "cloud edit", {}, "", "local edit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(qn::rawValue(c.policy)));
        restart();
        cloud_->serverTime = clock_->now();
        queue(editedOnBothSides());
        // The policy that counts is the one in force when the queue is presented, not when the
        // conflict was queued.
        settings_->setConflictPolicy(c.policy);

        ops().presentQueuedConflicts();

        EXPECT_EQ(readFile(root() / "a.txt"), c.local);
        EXPECT_EQ(cloudContents("d1"), c.cloud);
        EXPECT_EQ(entries(trashFiles()), c.trash);
        if (!c.trash.empty()) {
            EXPECT_EQ(trashed(c.trash.front()), c.trashedContents);
        }
        if (c.numbered) {
            EXPECT_EQ(readFile(root() / "a - 2.txt"), *c.numbered);
            EXPECT_EQ(stored("a - 2.txt")->status, QNFileStatus::pendingUpload);
            EXPECT_FALSE(stored("a - 2.txt")->remoteId);
        } else {
            // Without a copy to keep, no numbered name may be left in the folder, not even the one
            // keepLocal used on the way to the trash.
            EXPECT_EQ(entries(root()), std::vector<std::string>{"a.txt"});
        }
        const auto record = stored("a.txt");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->status, QNFileStatus::synced);
        EXPECT_EQ(record->remoteId, "d1");
        EXPECT_EQ(record->hash, md5Hex(c.local));
        EXPECT_TRUE(queued().empty());
        // What the resolution threw away was its own deletion, settled: no
        // later deletion at those names goes unasked.
        EXPECT_TRUE(QNAuthorizedDeletes(settings_->defaults(), clock_).currentPaths().empty());
    }
}

TEST_F(ResolutionsTest, WithoutAUsableTrashBothVersionsAreKept) {
    // toTrash() returns false for the one and throws for the other; both have to lead to the same
    // result, a numbered copy instead of a loser in the trash.
    for (Trash trash : {Trash::unsupported, Trash::fails}) {
        for (bool keepCloud : {true, false}) {
            SCOPED_TRACE(std::string(keepCloud ? "keep cloud" : "keep local") +
                         (trash == Trash::fails ? ", trash fails" : ", no trash"));
            restart();
            trash_ = trash;
            const auto event = editedOnBothSides();

            const bool settled = keepCloud ? ops().resolutions().resolveByDownloading(
                                                 event.localRecord, event.remoteDoc)
                                           : ops().resolutions().resolveByUploading(
                                                 event.localRecord, event.remoteDoc, event.type);

            EXPECT_TRUE(settled);
            const std::string winner = keepCloud ? "cloud edit" : "local edit";
            const std::string loser = keepCloud ? "local edit" : "cloud edit";
            EXPECT_EQ(readFile(root() / "a.txt"), winner);
            EXPECT_EQ(readFile(root() / "a - 2.txt"), loser);
            EXPECT_EQ(cloudContents("d1"), winner);
            EXPECT_EQ(stored("a - 2.txt")->status, QNFileStatus::pendingUpload);
            EXPECT_TRUE(entries(trashFiles()).empty());
        }
    }
}

// The local version steps aside only for a cloud version that is fetched,
// verified and ready: when the download fails it stays where it was, and the
// conflict stays for the next cycle.
TEST_F(ResolutionsTest, AResolutionThatTakesTheCloudVersionMovesNothingUntilItIsInPlace) {
    for (const bool keepBoth : {false, true}) {
        SCOPED_TRACE(keepBoth ? "keep both" : "keep cloud");
        restart();
        const auto event = editedOnBothSides();
        // The document can still be read; just the fetch of its content fails, and that has to
        // come before anything local moves.
        cloud_->before = [](const std::string& operation) {
            if (operation == "downloadCofferDocument")
                throw QNError("TransportError", -1001, "The request timed out.");
        };

        auto& resolutions = ops().resolutions();
        EXPECT_FALSE(keepBoth
                         ? resolutions.resolveByKeepingBoth(event.localRecord, event.remoteDoc)
                         : resolutions.resolveByDownloading(event.localRecord, event.remoteDoc));

        EXPECT_EQ(readFile(root() / "a.txt"), "local edit");
        // Neither a numbered copy nor a partial download may show in the sync folder.
        EXPECT_EQ(entries(root()), std::vector<std::string>{"a.txt"});
        EXPECT_TRUE(entries(trashFiles()).empty());
        ASSERT_TRUE(stored("a.txt"));
        EXPECT_EQ(stored("a.txt")->status, QNFileStatus::conflicted);
        EXPECT_EQ(cloudContents("d1"), "cloud edit");
        cloud_->before = nullptr;
    }
}

// A cloud document without content (an upload begun and never finished)
// holds no version: under every policy the local version goes onto it.
TEST_F(ResolutionsTest, ADocumentWithoutContentNeverWins) {
    for (const auto policy : {QNConflictPolicy::keepNewest, QNConflictPolicy::keepCloud,
                              QNConflictPolicy::keepBoth, QNConflictPolicy::keepLocal}) {
        SCOPED_TRACE(std::string(qn::rawValue(policy)));
        restart();
        writeFile(root() / "a.txt", "the only version");
        QNFileRecord record = track("a.txt");
        record.status = QNFileStatus::conflicted;
        db_->saveOrUpdate(record);
        CofferDocument doc = qn::testing::cloudDocumentAt("d1", "a.txt");
        doc.status = "PENDING";
        doc.md5.reset();
        // An hour ahead of the clock, so a choice by time alone would pick the cloud under
        // keepNewest; the missing content has to count for more.
        doc.updatedAt = qn::dates::formatRfc3339Millis(clock_->now() + std::chrono::hours(1));
        cloud_->add(doc);
        cloud_->serverTime = clock_->now();
        // The record has no cloud id yet: the two met by name, and the upload that settles the
        // conflict also links the record to d1.
        queue(QNConflictEvent(record, doc, QNConflictType::collision));
        settings_->setConflictPolicy(policy);

        ops().presentQueuedConflicts();

        EXPECT_EQ(entries(root()), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(readFile(root() / "a.txt"), "the only version");
        EXPECT_TRUE(entries(trashFiles()).empty());
        EXPECT_EQ(cloudContents("d1"), "the only version");
        EXPECT_EQ(stored("a.txt")->remoteId, "d1");
        EXPECT_EQ(stored("a.txt")->status, QNFileStatus::synced);
    }
}

TEST_F(ResolutionsTest, KeepCloudOfADocumentDownloadedAMomentAgoIsNotSettled) {
    const auto event = editedOnBothSides();
    // The tracker is the one the operations use, because the transfers are built once and shared.
    // With d1 marked as just downloaded no fetch takes place, and a resolution that fetched
    // nothing must report false and leave the conflict open.
    transfers().context().recentDownloads->mark("d1");

    EXPECT_FALSE(ops().resolutions().resolveByDownloading(event.localRecord, event.remoteDoc));
    EXPECT_EQ(readFile(root() / "a.txt"), "local edit");
    EXPECT_TRUE(entries(trashFiles()).empty());
    EXPECT_EQ(stored("a.txt")->status, QNFileStatus::conflicted);
}

TEST_F(ResolutionsTest, KeepCloudOfEqualContentsOnlyLinksTheRecord) {
    writeFile(root() / "a.txt", "same");
    // No cloud id is given, so the link checked below has to come from the resolution. Equal
    // hashes mean there is no loser, hence nothing to put in the trash.
    QNFileRecord record = track("a.txt");
    record.status = QNFileStatus::conflicted;
    db_->saveOrUpdate(record);
    const CofferDocument doc = document("d1", "a.txt", "same");

    EXPECT_TRUE(ops().resolutions().resolveByDownloading(record, doc));
    EXPECT_TRUE(entries(trashFiles()).empty());
    EXPECT_EQ(stored("a.txt")->remoteId, "d1");
    EXPECT_EQ(stored("a.txt")->status, QNFileStatus::synced);
}

TEST_F(ResolutionsTest, KeepLocalUploadsNothingWhenTheCloudVersionCannotBeKept) {
    const auto event = editedOnBothSides();
    // The body no longer matches the document's checksum, so the cloud's version cannot be kept
    // locally. Keeping it comes before the upload, since updating first would overwrite the one
    // copy left.
    cloud_->corruptDownload = [](std::string& body) { body = "garbled"; };

    EXPECT_FALSE(
        ops().resolutions().resolveByUploading(event.localRecord, event.remoteDoc, event.type));

    EXPECT_EQ(cloudContents("d1"), "cloud edit");
    EXPECT_EQ(cloud_->calls("updateDocument"), 0);
    EXPECT_EQ(entries(root()), std::vector<std::string>{"a.txt"});
    ASSERT_EQ(statuses().size(), 1u);
    EXPECT_TRUE(statuses()[0].message().starts_with("Failed to replace 'a.txt'. Error: "));
}

// Keeping the local version never writes over a version another device sent
// after the conflict was found: arriving before the resolution reads the
// document (also still awaiting acceptance), or as the update call opens the
// upload. The conflict stays for the next sync, and the time the update call
// wrote is put back.
TEST_F(ResolutionsTest, KeepLocalNeverWritesOverAVersionSentAfterTheConflict) {
    struct Case {
        const char* what;
        const char* operation;
        bool accepted;
        int updates;
    };
    // The last column counts updateDocument calls. Where the other version arrives before the
    // read, the resolution stops without one. Where it arrives during the update there are two:
    // the one that opened the upload and the one that puts the time back.
    const Case cases[] = {
        {"a version lands before the document is read", "getDocumentDetails", true, 0},
        {"another device's upload awaits acceptance then", "getDocumentDetails", false, 0},
        {"a version lands as the update call opens the upload", "updateDocument", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        const auto event = editedOnBothSides();
        // The cloud outlives restart(), so the counts of this case are differences from these.
        const int updates = cloud_->calls("updateDocument");
        const int sends = cloud_->calls("uploadToPresignedURL");
        bool done = false;
        // The hook acts on the first matching call and then stays quiet: && reaches done just for
        // a matching operation, and exchange returns the old false once. Otherwise the second
        // updateDocument, which puts the time back, would bring the other version again.
        cloud_->before = [&](const std::string& op) {
            if (op == c.operation && !std::exchange(done, true))
                cloud_->anotherDeviceSends("d1", "third version", "2024-06-01T12:00:00.000Z",
                                           c.accepted);
        };
        EXPECT_FALSE(
            ops().resolutions().resolveByUploading(event.localRecord, event.remoteDoc, event.type));
        cloud_->before = nullptr;

        EXPECT_EQ(cloud_->calls("updateDocument") - updates, c.updates);
        EXPECT_EQ(cloud_->calls("uploadToPresignedURL"), sends);
        cloud_->getDocumentDetails("d1");
        EXPECT_EQ(cloudContents("d1"), "third version");
        // In the last case d1 ends at 09:30, the time it had when the conflict was found; in the
        // other two nothing was updated and the sender's 12:00 stands.
        EXPECT_EQ(cloud_->item("d1")->doc.updatedAt,
                  c.updates ? "2024-05-01T09:30:00.000Z" : "2024-06-01T12:00:00.000Z");
        EXPECT_EQ(readFile(root() / "a.txt"), "local edit");
    }
}

// The cloud renamed a synced document onto the name of a new local file, whose
// upload then collided with it. Keeping the local version takes the document
// over: the record still linked to it elsewhere gives the link up, and its
// item, when still there, goes up anew.
TEST_F(ResolutionsTest, KeepLocalTakesOverADocumentAnotherRecordStillNames) {
    for (const bool oldItemThere : {true, false}) {
        SCOPED_TRACE(oldItemThere ? "old item there" : "old item gone");
        restart();
        log_.clear();
        writeFile(root() / "a.txt", "original");
        track("a.txt", "d1");
        // Removed after track(), which has to read the item from disk to make its record.
        if (!oldItemThere)
            std::filesystem::remove(root() / "a.txt");
        writeFile(root() / "b.txt", "new local");
        QNFileRecord record = track("b.txt");
        record.status = QNFileStatus::conflicted;
        db_->saveOrUpdate(record);
        // The same id d1 now has the name b.txt, with the contents a.txt was synced with: from
        // here two local paths lay claim to one document.
        const CofferDocument doc = document("d1", "b.txt", "original");

        EXPECT_TRUE(ops().resolutions().resolveByUploading(record, doc, QNConflictType::collision));

        EXPECT_EQ(cloudContents("d1"), "new local");
        ASSERT_TRUE(stored("b.txt"));
        EXPECT_EQ(stored("b.txt")->remoteId, "d1");
        EXPECT_EQ(stored("b.txt")->status, QNFileStatus::synced);
        if (oldItemThere) {
            EXPECT_EQ(readFile(root() / "a.txt"), "original");
            ASSERT_TRUE(stored("a.txt"));
            // With its link gone, a.txt is a new item to the cloud, and its contents, which d1 no
            // longer holds, go up again.
            EXPECT_FALSE(stored("a.txt")->remoteId);
            EXPECT_EQ(stored("a.txt")->status, QNFileStatus::pendingUpload);
        } else {
            EXPECT_FALSE(stored("a.txt"));
        }
        // A step that failed and was made good later would pass the checks above; the log shows
        // it.
        for (const auto& line : log_.lines())
            EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    }
}

TEST_F(ResolutionsTest, AFolderIsLinkedToItsProjectUnderEveryPolicyAndNothingIsDeleted) {
    const auto folder = project("p1", "Shared");
    // A document the local folder lacks: linking the folder must not take its absence for a
    // deletion.
    document("d-other", "Shared/from another device.txt", "only in the cloud", "p1");
    std::filesystem::create_directories(root() / "Shared");
    QNFileRecord record = track("Shared");
    record.status = QNFileStatus::pendingUpload;
    record.lastSyncedHash.reset();
    db_->saveOrUpdate(record);

    auto& resolutions = ops().resolutions();
    // The same unlinked record is passed in each round, though the store already has it linked
    // after the first, so the later resolutions have to cope with an outdated copy.
    for (int policy = 0; policy < 3; ++policy) {
        const bool settled =
            policy == 0 ? resolutions.resolveByUploading(record, folder, QNConflictType::collision)
            : policy == 1 ? resolutions.resolveByDownloading(record, folder)
                          : resolutions.resolveByKeepingBoth(record, folder);
        EXPECT_TRUE(settled) << policy;
        const auto linked = stored("Shared");
        EXPECT_EQ(linked->remoteId, "p1");
        EXPECT_EQ(linked->status, QNFileStatus::synced);
        EXPECT_EQ(linked->lastSyncedHash, "DIR");
    }
    // The counts run over all three rounds; createProject is among them because a second Shared
    // would be as wrong as a deleted one.
    for (const char* operation :
         {"trashProject", "trashDocument", "deleteDocument", "deleteProject", "createProject"})
        EXPECT_EQ(cloud_->calls(operation), 0) << operation;
    EXPECT_TRUE(cloud_->item("d-other"));
    EXPECT_EQ(entries(root()), std::vector<std::string>{"Shared"});
}

TEST_F(ResolutionsTest, KeepBothMovesTheLocalFileToTheFirstFreeNumberedName) {
    struct Case {
        const char* name;
        std::vector<const char*> present;
        const char* aside;
    };
    // The number goes before the last extension, so a.tar.gz becomes "a.tar - 2.gz", and at the
    // end of a name without one. Counting starts at 2 and passes over names that are taken, here
    // "Report - 2.docx".
    const Case cases[] = {{"Report.docx", {"Report - 2.docx"}, "Report - 3.docx"},
                          {"Notes", {}, "Notes - 2"},
                          {"a.tar.gz", {}, "a.tar - 2.gz"}};
    int openDuringDownload = 0;
    // The count is read at the moment of the fetch: 1 means the watcher is suspended once, neither
    // released early nor suspended twice.
    cloud_->before = [&](const std::string& operation) {
        if (operation == "downloadCofferDocument")
            openDuringDownload = suspensions_.load();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        for (const char* name : c.present)
            writeFile(root() / name, "present");
        const auto event = editedOnBothSides(c.name);

        EXPECT_TRUE(ops().resolutions().resolveByKeepingBoth(event.localRecord, event.remoteDoc));

        EXPECT_EQ(readFile(root() / c.aside), "local edit");
        EXPECT_EQ(readFile(root() / c.name), "cloud edit");
        const auto moved = stored(c.aside);
        ASSERT_TRUE(moved);
        // The local file gives up d1, which stays with the cloud's version at the old name;
        // otherwise both records would name one document.
        EXPECT_FALSE(moved->remoteId);
        EXPECT_EQ(moved->status, QNFileStatus::pendingUpload);
        EXPECT_EQ(moved->hash, md5Hex("local edit"));
        EXPECT_EQ(stored(c.name)->remoteId, "d1");
        // The download's suspension spans the fetch and the move aside.
        EXPECT_EQ(openDuringDownload, 1);
    }
}

// Nothing is left to step aside when the local file is already gone: the
// cloud's version takes the place, and nothing fails.
TEST_F(ResolutionsTest, KeepBothOfALocalFileAlreadyGoneBringsTheCloudVersion) {
    auto event = editedOnBothSides("local name.txt");
    std::filesystem::remove(root() / "local name.txt");

    EXPECT_TRUE(ops().resolutions().resolveByKeepingBoth(event.localRecord, event.remoteDoc));

    EXPECT_EQ(readFile(root() / "local name.txt"), "cloud edit");
    EXPECT_EQ(entries(root()), std::vector<std::string>{"local name.txt"});
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(stored("local name.txt")->status, QNFileStatus::synced);
}

// Another device moved d1 onto F/a.txt, where a new file of the user's
// stands (its upload met d1 there too): two items, not two versions.
TEST_F(ResolutionsTest, ADocumentMovedOntoANewLocalFileKeepsBothItemsUnderEveryPolicy) {
    for (auto policy : {QNConflictPolicy::keepNewest, QNConflictPolicy::keepCloud,
                        QNConflictPolicy::keepLocal, QNConflictPolicy::keepBoth}) {
        SCOPED_TRACE(std::string(qn::rawValue(policy)));
        restart();
        cloud_->serverTime = clock_->now();
        writeFile(root() / "a.txt", "cloud");
        const QNFileRecord linked = track("a.txt", "d1");
        writeFile(root() / "F/a.txt", "mine");
        QNFileRecord mine = track("F/a.txt");
        mine.status = QNFileStatus::conflicted;
        db_->saveOrUpdate(mine);
        // A rename keeps the inode while a download would put another file there, so this number
        // tells the two apart later.
        const auto inode = QNHasher::metadata(root() / "a.txt")->inode;
        const CofferDocument moved = document("d1", "F/a.txt", "cloud");
        CofferDocument match = moved;
        match.fullPath.reset();
        // Both events speak of d1, one for each record. The first needs F/a.txt free for the move,
        // the second has "mine" standing there; settling one must not undo the other.
        queue(QNConflictEvent(linked, moved, QNConflictType::collision));
        queue(QNConflictEvent(mine, match, QNConflictType::collision));
        settings_->setConflictPolicy(policy);

        ops().presentQueuedConflicts();

        EXPECT_EQ(entries(root()), std::vector<std::string>{"F"});
        // entries() sorts by byte, and the space comes before the dot, so the numbered name is
        // first.
        EXPECT_EQ(entries(root() / "F"), (std::vector<std::string>{"a - 2.txt", "a.txt"}));
        EXPECT_EQ(readFile(root() / "F/a - 2.txt"), "mine");
        EXPECT_EQ(QNHasher::metadata(root() / "F/a.txt")->inode, inode) << "moved, not fetched";
        EXPECT_EQ(stored("F/a.txt")->remoteId, "d1");
        EXPECT_EQ(stored("F/a.txt")->status, QNFileStatus::synced);
        EXPECT_FALSE(stored("F/a - 2.txt")->remoteId);
        EXPECT_EQ(stored("F/a - 2.txt")->status, QNFileStatus::pendingUpload);
        EXPECT_FALSE(stored("a.txt"));
        EXPECT_EQ(cloudContents("d1"), "cloud");
        EXPECT_TRUE(entries(trashFiles()).empty());
    }
}

TEST_F(ResolutionsTest, AnItemInTheWayThatTheCloudKnowsIsNeverMovedAside) {
    writeFile(root() / "a.txt", "cloud");
    const QNFileRecord linked = track("a.txt", "d1");
    writeFile(root() / "F/a.txt", "other");
    // The link to d2 is the difference from the test before: this file is a cloud item itself, not
    // a new one, so it may not be renamed to make room. The record's link is enough for that; the
    // test puts no d2 into the cloud.
    track("F/a.txt", "d2");
    queue(QNConflictEvent(linked, document("d1", "F/a.txt", "cloud"), QNConflictType::collision));
    settings_->setConflictPolicy(QNConflictPolicy::keepCloud);

    ops().presentQueuedConflicts();

    EXPECT_EQ(readFile(root() / "a.txt"), "cloud");
    EXPECT_EQ(readFile(root() / "F/a.txt"), "other");
    EXPECT_EQ(entries(root() / "F"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(stored("a.txt")->remoteId, "d1");
    EXPECT_TRUE(entries(trashFiles()).empty());
}

}  // namespace
