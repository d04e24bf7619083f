/*
 * Drives the planner from outside: each test changes the fixture's settings, disk, store or
 * context, asks for a plan and compares its lists. Most tests go through calculateSyncPlan, while
 * the two about local moves hand a raw plan straight to filterPlanForExecution. The reconciler is
 * built before the test body runs, so state set in the body reaches it through the shared objects.
 * Paths in cloud documents are relative to the sync folder, so "/a.txt" pairs with the local
 * "/S/a.txt".
 */
#include <gtest/gtest.h>

#include "PlanningFixture.h"
#include "planning/QNPlanFilter.h"
#include "planning/QNSyncReconciler.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

namespace qn::testing {
namespace {

using S = QNFileStatus;

class ReconcilerTest : public PlanningTest {
  public:
    QNSyncReconciler reconciler{context, settings, disk, clock};

    // The hash "DIR" is what marks a record as a folder here. move("/S/gone1", false) gives a
    // document with id "m/S/gone1" at "/moved/S/gone1", so a test can tell which move a download
    // came from. The last value is the same for every move, so it cannot tell them apart.
    static QNLocalMove move(const std::string& source, bool folder) {
        auto record = makeRecord(source, "r" + source, folder ? "DIR" : "h1");
        return QNLocalMove{record, makeDoc("m" + source, "/moved" + source), "/S/elsewhere"};
    }

    // Keeps the order of the plan, so comparing the result checks the order of moves as well as
    // which ones are left.
    static std::vector<std::string> sourcesOf(const QNSyncPlan& plan) {
        std::vector<std::string> sources;
        for (const auto& m : plan.localMoves)
            sources.push_back(m.record.path);
        return sources;
    }
};

TEST_F(ReconcilerTest, TheSyncModeChoosesTheStrategyAtEveryPlan) {
    const std::vector<CofferDocument> listing = {makeDoc("d1", "/a.txt", "h1")};
    EXPECT_EQ(reconciler.calculateSyncPlan(listing, syncFolder, {}).downloads.size(), 1u);
    // Only the mode changes between the two calls. A strategy picked once at construction would
    // still plan the download.
    settings->mode = QNSyncMode::cloudOnly;
    EXPECT_TRUE(reconciler.calculateSyncPlan(listing, syncFolder, {}).downloads.empty());
}

TEST_F(ReconcilerTest, WithoutRecordsFromTheScanTheDatabaseIsRead) {
    add(makeRecord("/S/new.txt", std::nullopt, "h1", S::pendingUpload));
    // The vector type is spelled out because a bare {} would give an empty optional, the same as
    // std::nullopt. A vector that is present but empty counts as the full set of records, so the
    // stored one is not looked up.
    EXPECT_TRUE(
        reconciler.calculateSyncPlan({}, syncFolder, std::vector<QNFileRecord>{}).uploads.empty());
    EXPECT_EQ(reconciler.calculateSyncPlan({}, syncFolder, std::nullopt).uploads.size(), 1u);
}

TEST_F(ReconcilerTest, DownloadsAlreadyRunningAreDropped) {
    // The tracker holds full local paths: "/Docs/a.txt" from the listing is matched as
    // "/S/Docs/a.txt".
    context.downloadTracker->insert("/S/Docs/a.txt");
    ScopedLogLevel level("debug");
    LogCapture log;
    const auto plan = reconciler.calculateSyncPlan(
        {makeDoc("d1", "/Docs/a.txt", "h1"), makeDoc("d2", "/Docs/b.txt", "h1")}, syncFolder, {});
    EXPECT_EQ(idsOf(plan.downloads), std::vector<std::string>{"d2"});
    EXPECT_TRUE(log.contains("[DEBUG] Filtered download (already in progress): a.txt"));
    EXPECT_TRUE(log.contains("[INFO] Filtered 1 downloads that are already in progress"));

    // Without clearing, the summary line of the first plan would still be counted. With nothing
    // filtered, no summary is written at all.
    log.clear();
    reconciler.calculateSyncPlan({makeDoc("d2", "/Docs/b.txt", "h1")}, syncFolder, {});
    EXPECT_EQ(log.count("downloads that are already in progress"), 0u);
}

// An item the back end refused three times (a name it does not take, for
// one) is planned for no upload until it changes, in either mode.
TEST_F(ReconcilerTest, QuarantinedItemsAreNotPlannedForUpload) {
    auto failing = [&](const std::string& path, std::optional<std::string> remoteId,
                       int64_t failures) {
        auto record = makeRecord(path, std::move(remoteId), "h1", S::pendingUpload);
        record.failureCount = failures;
        return add(record);
    };
    // Two failures still allow an upload, three or more do not, and having a remote id makes no
    // difference: "/S/linked.txt" differs from its document (h1 against h0) and is still held
    // back. A hex escape takes in every hex digit that follows, so the character after \x1B must
    // not be one.
    const std::vector<QNFileRecord> records = {
        failing("/S/new\x1B.txt", std::nullopt, 3), failing("/S/twice.txt", std::nullopt, 2),
        failing("/S/linked.txt", "d1", 4), failing("/S/Folder\x07", std::nullopt, 3)};
    for (const auto mode : {QNSyncMode::bidirectional, QNSyncMode::cloudOnly}) {
        settings->mode = mode;
        const auto plan =
            reconciler.calculateSyncPlan({makeDoc("d1", "/linked.txt", "h0")}, syncFolder, records);
        std::vector<std::string> uploads;
        for (const auto& upload : plan.uploads)
            uploads.push_back(upload.path);
        EXPECT_EQ(uploads, std::vector<std::string>{"/S/twice.txt"});
    }
}

TEST_F(ReconcilerTest, LocalMovesAreOrderedAndPruned) {
    struct Case {
        const char* what;
        std::vector<QNLocalMove> moves;
        std::vector<std::string> kept;
    };
    // The kept lists show the rule: shallower paths come first, then whatever lies under a moving
    // folder is dropped. In the first case "/S/A/B/c.txt" precedes "/S/A" in the input, yet the
    // folder still claims it. "/S/AB/c" starts with the text "/S/A" but not with "/S/A/", so it
    // stays.
    const std::vector<Case> cases = {
        {"a move inside a moving folder is dropped",
         {move("/S/A/B/c.txt", false), move("/S/A", true), move("/S/X/y", false)},
         {"/S/A", "/S/X/y"}},
        {"a folder does not claim a sibling with a longer name",
         {move("/S/A", true), move("/S/AB/c", false)},
         {"/S/A", "/S/AB/c"}},
        {"a file record claims nothing",
         {move("/S/A", false), move("/S/A/c", false)},
         {"/S/A", "/S/A/c"}},
        {"a sub-folder of a moving folder is dropped with its children",
         {move("/S/A", true), move("/S/A/B", true), move("/S/A/B/c", false)},
         {"/S/A"}},
        {"equal depths keep their order",
         {move("/S/b", false), move("/S/a", false), move("/S/c", false)},
         {"/S/b", "/S/a", "/S/c"}},
    };
    for (const auto& c : cases) {
        QNSyncPlan raw;
        raw.localMoves = c.moves;
        // The sources must exist on the disk, since a move with a missing source leaves localMoves
        // and becomes a download. The disk is not emptied between cases, so paths of earlier cases
        // remain.
        for (const auto& m : c.moves) {
            if (m.record.hash == "DIR")
                disk->addFolder(m.record.path);
            else
                disk->addFile(m.record.path, "h1");
        }
        EXPECT_EQ(sourcesOf(filterPlanForExecution(raw, syncFolder, nullptr, *disk)), c.kept)
            << c.what;
    }
}

TEST_F(ReconcilerTest, AMoveWhoseSourceVanishedBecomesADownloadAfterTheOthers) {
    QNSyncPlan raw;
    raw.downloads = {makeDoc("d1", "/one.txt")};
    raw.localMoves = {move("/S/gone1", false), move("/S/here", false), move("/S/gone2", false)};
    raw.uploads = {makeRecord("/S/u.txt", std::nullopt)};
    raw.remoteMoves = {QNRemoteMove{makeRecord("/S/deep/x", "x"), "p"}};
    // Only this source exists. The other two moves are appended to the downloads in their own
    // order, behind "d1".
    disk->addFile("/S/here", "h1");
    DownloadTracker tracker;
    tracker.insert("/S/moved/S/gone1");  // tracked, but converted moves are not tested
    const auto plan = filterPlanForExecution(raw, syncFolder, &tracker, *disk);
    EXPECT_EQ(idsOf(plan.downloads), (std::vector<std::string>{"d1", "m/S/gone1", "m/S/gone2"}));
    EXPECT_EQ(sourcesOf(plan), std::vector<std::string>{"/S/here"});
    // Uploads and remote moves pass through even though this test puts no files for them on the
    // disk.
    EXPECT_EQ(plan.uploads, raw.uploads);
    EXPECT_EQ(plan.remoteMoves.size(), 1u);
}

TEST_F(ReconcilerTest, TheReconciliationFlagIsClearedOnlyByACompletePlan) {
    settings->needsReconciliationValue = true;
    add(makeRecord("/S/a.txt", "d1"));
    // An empty listing would mean deleting the linked "/S/a.txt", which the plan refuses. Such a
    // plan is incomplete, so the flag has to survive it.
    const auto refused = reconciler.calculateSyncPlan({}, syncFolder, std::nullopt);
    ASSERT_TRUE(refused.refusedListingDeletions);
    EXPECT_TRUE(settings->needsReconciliation());

    // The listing now contains "d1", so no deletion is in question and the plan counts as
    // complete.
    reconciler.calculateSyncPlan({makeDoc("d1", "/a.txt", "h1")}, syncFolder, std::nullopt);
    EXPECT_FALSE(settings->needsReconciliation());
}

TEST_F(ReconcilerTest, AnApprovalCarriesOutTheRefusedDeletionsOnce) {
    const auto record = add(makeRecord("/S/a.txt", "d1"));
    EXPECT_TRUE(reconciler.calculateSyncPlan({}, syncFolder, std::nullopt).refusedListingDeletions);
    // The approval is given between two plans and is used up by the next one. The last call
    // repeats the same empty listing and is refused again, so each further deletion needs a new
    // approval.
    reconciler.approveRefusedListingDeletions();
    const auto approved = reconciler.calculateSyncPlan({}, syncFolder, std::nullopt);
    EXPECT_FALSE(approved.refusedListingDeletions);
    ASSERT_EQ(approved.deletions.size(), 1u);
    EXPECT_EQ(approved.deletions.front().id, record.id);
    EXPECT_TRUE(reconciler.calculateSyncPlan({}, syncFolder, std::nullopt).refusedListingDeletions);
}

}  // namespace
}  // namespace qn::testing
