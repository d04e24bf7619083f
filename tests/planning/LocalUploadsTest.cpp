/*
 * Follows identifyLocalUploads, the pass that takes local records and decides whether to upload,
 * link to an existing document, delete in the cloud, wait for confirmation or forget. run prepares
 * the documents as a map keyed by expected path, runs the pass on one record and condenses the
 * plan and the stored record into an UploadOutcome. The result also depends on shared fixture
 * state: the settings with their authorised deletions, the upload tracker and the clock.
 */
#include <gtest/gtest.h>

#include "PlanningFixture.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "planning/QNCloudOnlySyncStrategy.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNRemoteListing.h"

namespace qn::testing {
namespace {

using S = QNFileStatus;

// What the pass left for the one record under test.
struct UploadOutcome {
    size_t uploads = 0;
    size_t deletions = 0;
    // Counts deletions held back because the user has not authorised them; they are kept apart
    // from the planned ones.
    size_t awaitingConfirmation = 0;
    bool recordKept = true;
    // Empty both for a record without a link and for one that was forgotten; recordKept tells the
    // two apart.
    std::optional<std::string> remoteId;
    std::optional<std::string> lastSyncedHash;

    bool operator==(const UploadOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const UploadOutcome& o) {
    return out << "{uploads " << o.uploads << ", deletions " << o.deletions << ", awaiting "
               << o.awaitingConfirmation << ", kept " << o.recordKept << ", remoteId "
               << o.remoteId.value_or("-") << ", baseline " << o.lastSyncedHash.value_or("-")
               << "}";
}

class LocalUploadsTest : public PlanningTest {
  protected:
    // Adds to the fixture's plan without clearing it, so a test that calls this twice must reset
    // the plan in between. The record is passed on as given, even if the store holds a newer
    // state.
    UploadOutcome run(const QNFileRecord& record, const std::vector<CofferDocument>& docs,
                      const std::filesystem::path& folder = "/S") {
        QNCloudOnlySyncStrategy strategy(tools());
        const auto listed = qn::planning::listedDocuments(docs, folder);
        // The map is keyed with the text of the same folder that the pass receives, so record
        // paths and document paths are compared from one root.
        strategy.identifyLocalUploads(
            {record}, plan, context,
            qn::planning::mapByExpectedPath(listed, qn::planning::syncRootText(folder)), *settings,
            folder);
        const auto after = record.id ? stored(record) : std::nullopt;
        return UploadOutcome{plan.uploads.size(),
                             plan.deletions.size(),
                             plan.deletionsAwaitingConfirmation.size(),
                             after.has_value(),
                             after ? after->remoteId : std::nullopt,
                             after ? after->lastSyncedHash : std::nullopt};
    }
};

TEST_F(LocalUploadsTest, NothingToWalkChangesNothing) {
    QNCloudOnlySyncStrategy(tools()).identifyLocalUploads({}, plan, context, {}, *settings,
                                                          syncFolder);
    EXPECT_TRUE(plan.uploads.empty() && plan.deletions.empty());
    // Even a harmless rewrite would count here, so an empty pass must leave the store alone.
    EXPECT_EQ(store->writeCount(), 0u);
}

// Each row runs one record through the pass with its own disk state, documents and switches.
TEST_F(LocalUploadsTest, OutcomeTable) {
    struct Case {
        const char* what;
        QNFileRecord record;
        bool onDisk;
        std::vector<CofferDocument> docs;
        UploadOutcome expected;
        // These three switches default to off, so a row names them only where they matter.
        bool deleteServerCopy = false;
        bool authorised = false;
        bool uploading = false;
    };
    const auto linked = makeRecord("/S/a.txt", "d1");
    const auto pending = makeRecord("/S/a.txt", "d1", "h1", S::pendingUpload);
    const auto localOnly = makeRecord("/S/a.txt", std::nullopt);
    const auto localFolder = makeRecord("/S/A", std::nullopt, "DIR");
    const auto conflictedLocal = makeRecord("/S/a.txt", std::nullopt, "h1", S::conflicted);
    // The mixed-case type must still be recognised as a folder's counterpart.
    auto upperProject = makeProject("p", "/A");
    upperProject.objectType = "Project";
    // A running upload stops everything else, even an authorised deletion. For a linked item that
    // is gone, deleteServerCopy with authorisation plans a deletion, without it the record waits,
    // and with the setting off the record is forgotten. A local-only item is linked when a
    // document at its place has the same content: h1 matches H1, and h1 is stored as the baseline.
    // Different content, a missing cloud hash or a project in place of a file leads to an upload.
    // A conflicted local-only record is not linked even on equal hashes.
    const std::vector<Case> cases = {
        {"being uploaded, item gone: nothing",
         linked,
         false,
         {},
         {0, 0, 0, true, "d1", "h1"},
         true,
         true,
         true},
        {"linked item gone, authorised: cloud deletion, record kept",
         linked,
         false,
         {},
         {0, 1, 0, true, "d1", "h1"},
         true,
         true},
        {"linked item gone, not authorised: awaits confirmation, record unchanged",
         linked,
         false,
         {},
         {0, 0, 1, true, "d1", "h1"},
         true,
         false},
        {"linked item gone, no server deletion: record forgotten",
         linked,
         false,
         {},
         {0, 0, 0, false, std::nullopt, std::nullopt}},
        {"local-only item gone (conflicted too): record forgotten",
         conflictedLocal,
         false,
         {},
         {0, 0, 0, false, std::nullopt, std::nullopt}},
        {"conflicted local-only item: nothing",
         conflictedLocal,
         true,
         {makeDoc("d9", "/a.txt", "h1")},
         {0, 0, 0, true, std::nullopt, std::nullopt}},
        {"linked and synced: nothing", linked, true, {}, {0, 0, 0, true, "d1", "h1"}},
        {"linked and pending: upload", pending, true, {}, {1, 0, 0, true, "d1", "h1"}},
        {"local-only, nothing in the cloud there: upload",
         localOnly,
         true,
         {makeDoc("d9", "/b.txt", "h1")},
         {1, 0, 0, true, std::nullopt, std::nullopt}},
        {"local folder where a Project is: linked",
         localFolder,
         true,
         {upperProject},
         {0, 0, 0, true, "p", "DIR"}},
        {"local file where a project is: not linked",
         localOnly,
         true,
         {makeProject("p", "/a.txt")},
         {1, 0, 0, true, std::nullopt, std::nullopt}},
        {"same content, upper-case cloud hash: linked with the lower-case hash",
         localOnly,
         true,
         {makeDoc("d9", "/a.txt", "H1")},
         {0, 0, 0, true, "d9", "h1"}},
        {"other content at the same place: not linked, upload",
         localOnly,
         true,
         {makeDoc("d9", "/a.txt", "h2")},
         {1, 0, 0, true, std::nullopt, std::nullopt}},
        {"cloud document without a hash: not linked",
         localOnly,
         true,
         {makeDoc("d9", "/a.txt")},
         {1, 0, 0, true, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        store->clearAll();
        disk = std::make_shared<FakePlanningFileSystem>();
        // Settings and tracker are replaced as well, so authorisations and running uploads do not
        // leak into the next row. This has to happen before the switches below are applied.
        settings = std::make_shared<FakeSettingsManager>();
        context.uploadTracker = std::make_shared<UploadTracker>();
        plan = {};
        settings->deleteServerCopyValue = c.deleteServerCopy;
        if (c.authorised)
            settings->authorizeDeletion(c.record.path);
        if (c.uploading)
            context.uploadTracker->insert(c.record.path);
        // The second argument decides whether the item also exists on the fake disk.
        const auto record = add(c.record, c.onDisk);
        EXPECT_EQ(run(record, c.docs), c.expected) << c.what;
    }
}

TEST_F(LocalUploadsTest, ADocumentLinkedToAnotherRecordIsNotTakenAgain) {
    // This record already owns d9. The document otherwise fits a.txt in place and content, so
    // without the earlier link it would be adopted instead of a.txt being uploaded.
    add(makeRecord("/S/elsewhere.txt", "d9"));
    const auto record = add(makeRecord("/S/a.txt", std::nullopt));
    EXPECT_EQ(run(record, {makeDoc("d9", "/a.txt", "h1")}),
              (UploadOutcome{1, 0, 0, true, std::nullopt, std::nullopt}));
}

TEST_F(LocalUploadsTest, AStaleRecordWhoseItemTheStoreKnowsElsewhereIsLeftAlone) {
    settings->deleteServerCopyValue = true;
    settings->authorizeDeletion("/S/old.txt");
    auto current = add(makeRecord("/S/new.txt", "d1"));
    // The copy keeps the id of the stored record but names a path where nothing lies, as if the
    // item had been moved after the list was read. Acting on it would delete d1 in the cloud with
    // full authorisation, although its file still exists at /S/new.txt.
    auto stale = current;
    stale.path = "/S/old.txt";
    EXPECT_EQ(run(stale, {}), (UploadOutcome{0, 0, 0, true, "d1", "h1"}));
    EXPECT_EQ(stored(current)->path, "/S/new.txt");
}

// An authorisation counts for ten minutes, and a record the pass forgets uses
// its authorisation up: a new item at the same place is asked about again.
TEST_F(LocalUploadsTest, AuthorisationsExpireAndAreUsedUpByTheRecordsTheyLetGo) {
    const std::set<std::string> none;
    settings->deleteServerCopyValue = true;
    settings->authorizeDeletion("/S/a.txt");
    // Exactly ten minutes is already too late: the deletion waits for confirmation again.
    clock->advance(std::chrono::minutes(10));
    const auto record = add(makeRecord("/S/a.txt", "d1"), false);
    EXPECT_EQ(run(record, {}), (UploadOutcome{0, 0, 1, true, "d1", "h1"}));

    // Turning the clock back makes the same authorisation count once more, which also shows that
    // the expired pass did not remove it.
    clock->set(kNow);
    plan = {};
    EXPECT_EQ(run(record, {}), (UploadOutcome{0, 1, 0, true, "d1", "h1"}));
    // The deletion is planned, not carried out: its authorisation stays.
    EXPECT_EQ(QNAuthorizedDeletes(settings->store, clock).currentPaths(),
              std::set<std::string>{"/S/a.txt"});

    // With the setting off the missing item's record is forgotten instead, and this is the case
    // that uses the authorisation up.
    settings->deleteServerCopyValue = false;
    plan = {};
    EXPECT_EQ(run(record, {}), (UploadOutcome{0, 0, 0, false, std::nullopt, std::nullopt}));
    EXPECT_EQ(QNAuthorizedDeletes(settings->store, clock).currentPaths(), none);
}

TEST_F(LocalUploadsTest, WithoutASyncFolderLocalItemsAreUploaded) {
    const auto record = add(makeRecord("/S/a.txt", std::nullopt));
    // With /S as the folder this document would be linked by place and content. An empty folder
    // gives no root to compare places from, so the file is uploaded.
    EXPECT_EQ(run(record, {makeDoc("d9", "/a.txt", "h1")}, ""),
              (UploadOutcome{1, 0, 0, true, std::nullopt, std::nullopt}));
}

// Only a leading "/data/s" is the sync folder: the same text further down the
// path is part of the item's place.
TEST_F(LocalUploadsTest, TheSyncFolderIsRemovedOnlyAsALeadingPrefix) {
    const auto record = add(makeRecord("/data/s/x/data/s/y.txt", std::nullopt));
    // Removing the folder text everywhere would turn the record's path into /x/y.txt and wrongly
    // match this document, whose hash is the same. An upload shows that the inner part was kept.
    EXPECT_EQ(run(record, {makeDoc("other", "/x/y.txt", "h1")}, "/data/s"),
              (UploadOutcome{1, 0, 0, true, std::nullopt, std::nullopt}));
    plan = {};
    // The place is /x/data/s/y.txt, so this document is linked. The folder is spelled with a
    // trailing /./ and must be normalised before the prefix can match.
    EXPECT_EQ(run(record, {makeDoc("same", "/x/data/s/y.txt", "h1")}, "/data/s/./"),
              (UploadOutcome{0, 0, 0, true, "same", "h1"}));
}

}  // namespace
}  // namespace qn::testing
