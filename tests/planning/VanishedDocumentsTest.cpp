/*
 * Runs the vanished-documents pass over a fake disk rooted at /S and a record store, then checks
 * which records moved, lost their link or were forgotten, and which entered the plan as deletions,
 * uploads, confirmations to ask for or a refused listing. A test links records to items on disk,
 * changes the disk or the listing, calls runPass, and reads the records again from the store.
 * Disk, store, plan and settings are shared through the fixture, so the table tests reset what
 * they use before linking the items of the next row.
 */
#include <gtest/gtest.h>

#include "PlanningFixture.h"
#include "local_changes/QNItemIdentity.h"
#include "planning/QNRemoteListing.h"
#include "planning/QNVanishedDocuments.h"

namespace qn::testing {
namespace {

using S = QNFileStatus;

// The helpers look up disk, store and plan when they are called, so a test may replace them
// between rows, but must do so before it links the row's items.
class VanishedDocumentsTest : public PlanningTest {
  public:
    // A linked file record whose identity is that of the file put on disk.
    QNFileRecord linkedFile(const std::string& path, const std::string& id,
                            const std::string& hash = "h1") {
        auto& metadata = disk->addFile(path, hash);
        // The inode sets the birth time, so two items with different inodes also differ in age:
        // inode 5 is born 1005 hours before kNow. It has to be set before takeIdentity reads the
        // metadata into the record.
        metadata.birthTime = kNow - std::chrono::hours(1000 + metadata.inode);
        auto record = makeRecord(path, id, hash);
        takeIdentity(record, metadata);
        return store->add(record);
    }

    QNFileRecord linkedFolder(const std::string& path, const std::string& id) {
        auto& metadata = disk->addFolder(path);
        metadata.birthTime = kNow - std::chrono::hours(1000 + metadata.inode);
        // A folder has no content hash; its record carries the fixed text DIR in that place.
        auto record = makeRecord(path, id, "DIR");
        takeIdentity(record, metadata);
        return store->add(record);
    }

    // Moves an item on the fake disk, keeping its identity.
    void moveOnDisk(const std::string& from, const std::string& to) {
        // An empty result means the move worked. An ASSERT leaves only this helper when it fails,
        // so the calling test would still run on.
        ASSERT_EQ(disk->moveItem("/S", from, to), std::nullopt);
    }

    // The two flags act at different places: approved goes into the tools, allowRemoteDelete into
    // the pass itself. The plan is not cleared here, so a second call in one test adds to what the
    // first one left.
    void runPass(const std::vector<CofferDocument>& listing, bool allowRemoteDelete,
                 bool approved = false) {
        const auto toolsForPass = tools(approved);
        QNVanishedDocumentsPass(toolsForPass, context, *settings, syncFolder)
            .processDeletionsAndDiscrepancies(store->getAllFiles(),
                                              qn::planning::listedDocuments(listing, syncFolder),
                                              plan, allowRemoteDelete);
    }
};

// The document d1 stays listed at /a.txt in each row and only the disk changes, so the outcome
// depends on where the item can be found again and on whether a cloud deletion is allowed and
// authorised.
TEST_F(VanishedDocumentsTest, ListedDocumentWhoseItemLeftItsPath) {
    struct Case {
        const char* what;
        std::function<void(VanishedDocumentsTest&)> change;
        bool allowRemoteDelete;
        // Consent given for this one path before the pass; it turns a deletion that would wait for
        // the user into a planned one.
        bool authorised;
        std::optional<std::string> storedPath;  // none: record removed
        // Compared only if the record is still there, so its value has no effect in rows that
        // expect the record to be removed.
        S storedStatus;
        size_t deletions;
        size_t awaiting;
    };
    const std::vector<Case> cases = {
        {"still in place: nothing", [](auto&) {}, true, false, "/S/a.txt", S::synced, 0, 0},
        {"renamed, one link: record follows by identity",
         [](auto& t) { t.moveOnDisk("/S/a.txt", "/S/b.txt"); }, true, false, "/S/b.txt",
         S::pendingUpload, 0, 0},
        {"moved into a hidden folder: left the synced folder, record forgotten",
         [](auto& t) { t.moveOnDisk("/S/a.txt", "/S/.hidden/a.txt"); }, false, false, std::nullopt,
         S::synced, 0, 0},
        {"renamed with a second hard link: the first equal content is taken",
         [](auto& t) {
             // The copy has the recorded hash h1 and a name that sorts before b.txt. Following the
             // identity would lead to /S/b.txt, so ending at /S/0-copy.txt proves that the content
             // search decided.
             t.disk->addFile("/S/0-copy.txt", "h1");
             t.moveOnDisk("/S/a.txt", "/S/b.txt");
             // This must come after the move, as the item is looked up by its new path. With a
             // link count of 2 the identity no longer settles which item the record belongs to.
             const_cast<QNFileMetadata&>(t.disk->item("/S/b.txt")->metadata).linkCount = 2;
         },
         true, false, "/S/0-copy.txt", S::pendingUpload, 0, 0},
        {"gone, no server deletion: record forgotten", [](auto& t) { t.disk->remove("/S/a.txt"); },
         false, false, std::nullopt, S::synced, 0, 0},
        {"gone, authorised: cloud deletion", [](auto& t) { t.disk->remove("/S/a.txt"); }, true,
         true, "/S/a.txt", S::synced, 1, 0},
        {"gone, not authorised: awaits confirmation", [](auto& t) { t.disk->remove("/S/a.txt"); },
         true, false, "/S/a.txt", S::synced, 0, 1},
    };
    for (const auto& c : cases) {
        store->clearAll();
        disk = std::make_shared<FakePlanningFileSystem>();
        // New settings for each row, or the consent given in one row would also authorise the
        // deletion in the next.
        settings = std::make_shared<FakeSettingsManager>();
        plan = {};
        if (c.authorised)
            settings->authorizeDeletion("/S/a.txt");
        const auto record = linkedFile("/S/a.txt", "d1");
        c.change(*this);
        runPass({makeDoc("d1", "/a.txt", "h1")}, c.allowRemoteDelete);
        // The local record is a copy from before the pass; the store has to be asked again to see
        // a new path, a new status or a removal.
        const auto after = stored(record);
        EXPECT_EQ(after ? std::optional(after->path) : std::nullopt, c.storedPath) << c.what;
        if (after) {
            EXPECT_EQ(after->status, c.storedStatus) << c.what;
        }
        EXPECT_EQ(plan.deletions.size(), c.deletions) << c.what;
        EXPECT_EQ(plan.deletionsAwaitingConfirmation.size(), c.awaiting) << c.what;
    }
}

// An item of the same content that another record links to its own document
// is another item, not the one that went: the record stays and its deletion
// waits for the user.
TEST_F(VanishedDocumentsTest, TheSameContentSyncedElsewhereIsAnotherItem) {
    const auto record = linkedFile("/S/a.txt", "d1");
    const auto copy = linkedFile("/S/copy.txt", "d2");
    disk->remove("/S/a.txt");
    // Server deletion is allowed but was not authorised for this path, which is why it ends up
    // awaiting confirmation and not in the deletions.
    runPass({makeDoc("d1", "/a.txt", "h1"), makeDoc("d2", "/copy.txt", "h1")}, true);
    EXPECT_EQ(stored(record)->path, "/S/a.txt");
    EXPECT_EQ(stored(copy)->path, "/S/copy.txt");
    EXPECT_EQ(plan.deletionsAwaitingConfirmation.size(), 1u);
    EXPECT_TRUE(plan.deletions.empty() && plan.uploads.empty());
}

// The scan met the moved item first and recorded it as new: the linked
// record follows the item and takes that record's place, and the item is
// uploaded once, onto its document.
TEST_F(VanishedDocumentsTest, AMovedItemRecordedAnewByTheScanKeepsItsLink) {
    const auto record = linkedFile("/S/a.txt", "d1");
    moveOnDisk("/S/a.txt", "/S/b.txt");
    auto fresh = makeRecord("/S/b.txt", std::nullopt, "h1");
    fresh.status = S::pendingUpload;
    // The record is replaced by what the store returns, so that the upload queued next and the
    // later lookup both refer to the stored one.
    fresh = store->add(fresh);
    plan.uploads.push_back(fresh);
    runPass({makeDoc("d1", "/a.txt", "h1")}, true);
    EXPECT_EQ(stored(record)->path, "/S/b.txt");
    EXPECT_EQ(stored(record)->remoteId, "d1");
    EXPECT_FALSE(stored(fresh));
    // The queued upload has to go together with the fresh record, or the plan would name a record
    // that is no longer in the store.
    EXPECT_TRUE(plan.uploads.empty());
    EXPECT_TRUE(plan.deletions.empty() && plan.deletionsAwaitingConfirmation.empty());
}

// The folder counterpart of the hidden-folder row above: although the identity is unchanged, the
// record does not follow the item to a place outside what is synced.
TEST_F(VanishedDocumentsTest, AFolderMovedIntoAHiddenFolderIsNotFound) {
    const auto folder = linkedFolder("/S/A", "p1");
    moveOnDisk("/S/A", "/S/.hidden/A");
    runPass({makeProject("p1", "/A")}, false);
    EXPECT_FALSE(stored(folder));
}

TEST_F(VanishedDocumentsTest, ADottedPathIsStandardisedWhenItsFolderIsGone) {
    disk->addFile("/S/a.txt", "h5");  // not the recorded content: no search finds it
    // The record is added directly, without an item's identity, and /S/gone is not on the disk.
    // Only shortening the text of the path, where gone and .. cancel out, can lead to /S/a.txt.
    const auto record = store->add(makeRecord("/S/gone/../a.txt", "d1"));
    runPass({makeDoc("d1", "/a.txt", "h1")}, true);
    EXPECT_EQ(stored(record)->path, "/S/a.txt");
    // Correcting the spelling of a path is not a change of the item, so nothing is marked for
    // upload even though the hash on disk is h5.
    EXPECT_EQ(stored(record)->status, S::synced);
    EXPECT_TRUE(plan.deletions.empty() && plan.deletionsAwaitingConfirmation.empty());
}

// The cloud document is gone: only an item that holds nothing the cloud did
// not have may go; anything else is kept and uploaded again.
TEST_F(VanishedDocumentsTest, UnlistedDocumentTable) {
    struct Case {
        const char* what;
        std::function<void(VanishedDocumentsTest&)> change;
        std::vector<CofferDocument> listing;
        size_t deletions;
        size_t uploads;
        // A planned deletion leaves the record and its link in place, hence d1. A changed item
        // loses its link, so that its upload is not tied to the vanished document.
        std::optional<std::string> storedRemoteId;
        bool recordKept;
    };
    // This document and its linked file are present in each row, because an empty listing would be
    // refused as a whole before any single document was judged.
    const auto keep = makeDoc("k", "/keep.txt", "hk");
    // The first row writes the hash as H1 to show that letter case does not prevent re-linking. In
    // the last row the first document of that name lies in /B, so the second, which is in the
    // right place, is not considered and the item is deleted.
    const std::vector<Case> cases = {
        {"replaced by a new document at the same place: re-linked",
         [](auto&) {},
         {keep, makeDoc("new", "/a.txt", "H1")},
         0,
         0,
         "new",
         true},
        {"new document of the same name elsewhere: unchanged item deleted",
         [](auto&) {},
         {keep, makeDoc("new", "/B/a.txt", "h1")},
         1,
         0,
         "d1",
         true},
        {"unchanged item: deleted", [](auto&) {}, {keep}, 1, 0, "d1", true},
        {"changed item: kept and uploaded again",
         [](auto& t) { t.disk->addFile("/S/a.txt", "h2"); },
         {keep},
         0,
         1,
         std::nullopt,
         true},
        {"item gone too: record forgotten",
         [](auto& t) { t.disk->remove("/S/a.txt"); },
         {keep},
         0,
         0,
         std::nullopt,
         false},
        {"two documents of that name: only the first listed can re-link",
         [](auto&) {},
         {keep, makeDoc("first", "/B/a.txt", "h1"), makeDoc("second", "/a.txt", "h1")},
         1,
         0,
         "d1",
         true},
    };
    for (const auto& c : cases) {
        store->clearAll();
        disk = std::make_shared<FakePlanningFileSystem>();
        plan = {};
        linkedFile("/S/keep.txt", "k", "hk");
        const auto record = linkedFile("/S/a.txt", "d1");
        c.change(*this);
        // Server deletions are off here, yet deletions are still planned: in this table they
        // concern the local item, whose document is already gone from the cloud.
        runPass(c.listing, false);
        const auto after = stored(record);
        EXPECT_EQ(plan.deletions.size(), c.deletions) << c.what;
        EXPECT_EQ(plan.uploads.size(), c.uploads) << c.what;
        EXPECT_EQ(after.has_value(), c.recordKept) << c.what;
        if (after) {
            EXPECT_EQ(after->remoteId, c.storedRemoteId) << c.what;
        }
    }
}

TEST_F(VanishedDocumentsTest, AnUnlistedFolderGoesOnlyWhenAllBelowItIsTrackedAndUnchanged) {
    struct Case {
        const char* what;
        std::optional<std::string> untracked;
        std::vector<std::string> deleted;
        std::vector<std::string> uploaded;
    };
    const std::vector<Case> cases = {
        {"all tracked and unchanged", std::nullopt, {"/S/A", "/S/A/x.txt", "/S/A/B"}, {}},
        {"a new file in a sub-folder", "/S/A/B/new.txt", {"/S/A/x.txt"}, {"/S/A", "/S/A/B"}},
        {"a hidden file the scan never records", "/S/A/.notes", {"/S/A/x.txt", "/S/A/B"}, {"/S/A"}},
    };
    const auto pathsOf = [](const std::vector<QNFileRecord>& records) {
        std::vector<std::string> paths;
        for (const auto& record : records)
            paths.push_back(record.path);
        // Sorted so that the comparison does not depend on the order in which the pass fills the
        // plan.
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    // Each case is copied, because its list of deletions is sorted in place below and the table is
    // const.
    for (auto c : cases) {
        store->clearAll();
        disk = std::make_shared<FakePlanningFileSystem>();
        plan = {};
        linkedFile("/S/keep.txt", "k", "hk");
        linkedFolder("/S/A", "p1");
        linkedFile("/S/A/x.txt", "d2", "h2");
        linkedFolder("/S/A/B", "p2");
        // The file gets no record, which is what makes it untracked for the pass.
        if (c.untracked)
            disk->addFile(*c.untracked, "h9");
        runPass({makeDoc("k", "/keep.txt", "hk")}, false);
        std::sort(c.deleted.begin(), c.deleted.end());
        EXPECT_EQ(pathsOf(plan.deletions), c.deleted) << c.what;
        EXPECT_EQ(pathsOf(plan.uploads), c.uploaded) << c.what;
    }
}

// Apart from an empty listing, two limits must both be passed for a refusal: more than 20 missing
// and more than half of the linked records. 21 of 40 passes both; 20 of 30 fails the first and 21
// of 42 is exactly half. The empty listing is refused with as few as 3 records.
TEST_F(VanishedDocumentsTest, AListingThatWouldRemoveTooMuchIsRefusedWhole) {
    struct Case {
        const char* what;
        size_t linked;
        size_t listed;
        std::optional<QNListingRefusalReason> refusal;
    };
    using R = QNListingRefusalReason;
    const std::vector<Case> cases = {
        {"empty listing", 3, 0, R::emptyListing},
        {"21 of 40 missing", 40, 19, R::tooManyVanished},
        {"20 of 30 missing: not more than 20", 30, 10, std::nullopt},
        {"21 of 42 missing: not more than half", 42, 21, std::nullopt},
    };
    for (const auto& c : cases) {
        store->clearAll();
        disk = std::make_shared<FakePlanningFileSystem>();
        plan = {};
        std::vector<CofferDocument> listing;
        for (size_t i = 0; i < c.linked; ++i) {
            const auto id = "d" + std::to_string(i);
            linkedFile("/S/f" + std::to_string(i) + ".txt", id);
            // The first documents up to the listed count appear in the listing; the remaining ones
            // are those that vanished.
            if (i < c.listed)
                listing.push_back(makeDoc(id, "/f" + std::to_string(i) + ".txt", "h1"));
        }
        const auto before = store->getAllFiles();
        runPass(listing, true);
        // An ASSERT, since the checks below read the refusal's fields and need it to be present.
        ASSERT_EQ(plan.refusedListingDeletions.has_value(), c.refusal.has_value()) << c.what;
        if (!c.refusal) {
            EXPECT_EQ(plan.deletions.size(), c.linked - c.listed) << c.what;
            continue;
        }
        EXPECT_EQ(plan.refusedListingDeletions->reason, *c.refusal) << c.what;
        EXPECT_EQ(plan.refusedListingDeletions->linkedCount, c.linked) << c.what;
        EXPECT_EQ(plan.refusedListingDeletions->records.size(), c.linked - c.listed) << c.what;
        EXPECT_TRUE(plan.deletions.empty()) << c.what;
        // A refusal must leave the store exactly as it was, including records whose documents are
        // missing.
        EXPECT_EQ(store->getAllFiles(), before) << c.what;

        // The refused pass planned no deletions, so the same plan can be used again and the count
        // comes from this pass alone. Approval lifts both kinds of refusal, even for the empty
        // listing.
        runPass(listing, true, /*approved=*/true);
        EXPECT_EQ(plan.deletions.size(), c.linked - c.listed) << c.what << " (approved)";
    }
}

}  // namespace
}  // namespace qn::testing
