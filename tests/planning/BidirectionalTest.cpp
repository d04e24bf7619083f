#include <gtest/gtest.h>

#include "PlanningFixture.h"
#include "planning/QNBidirectionalSyncStrategy.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

namespace qn::testing {
namespace {

using S = QNFileStatus;

class BidirectionalTest : public PlanningTest {
  public:
    QNSyncPlan planFor(const std::vector<CofferDocument>& listing,
                       std::optional<std::vector<QNFileRecord>> records = std::nullopt) {
        return QNBidirectionalSyncStrategy(tools()).generatePlan(
            listing, records ? *records : store->getAllFiles(), syncFolder, context, *settings);
    }
};

// The counts come with every cycle: debug detail, nothing at the default level.
TEST_F(BidirectionalTest, AnEmptyListingWithoutRecordsLogsZeroCountsAtDebugLevel) {
    ScopedLogLevel level("info");
    LogCapture log;
    const auto result = planFor({});
    EXPECT_TRUE(result.downloads.empty() && result.uploads.empty() && result.conflicts.empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{});

    level.setWord("debug");
    planFor({});
    for (const char* line :
         {"[DEBUG] [Bidirectional] Received 0 remote documents for processing",
          "[DEBUG] [Bidirectional] After deduplication: 0 unique remote documents",
          "[DEBUG] [Bidirectional] Final plan: 0 downloads, 0 uploads, 0 local moves",
          "[DEBUG] [Bidirectional] Remote items processed: 0 files, 0 folders"})
        EXPECT_TRUE(log.contains(line)) << line;
}

TEST_F(BidirectionalTest, DocumentsOfItemsBeingDeletedArePassedOver) {
    settings->deleteServerCopyValue = true;
    settings->authorizeDeletion("/S/A");
    add(makeRecord("/S/A", "pA", "DIR"), false);  // deleted locally, authorised
    add(makeRecord("/S/gone.txt", "dG"), false);  // deleted locally, not yet confirmed
    auto child = makeDoc("dC", "/elsewhere/c.txt", "h1");
    child.parentId = "pA";
    const auto result = planFor({makeProject("pA", "/A"), makeDoc("dX", "/A/x.txt", "h1"), child,
                                 makeDoc("dG", "/gone.txt", "h1"), makeDoc("dB", "/AB.txt", "h1")});
    EXPECT_EQ(result.deletions.size(), 1u);
    EXPECT_EQ(result.deletionsAwaitingConfirmation.size(), 1u);
    EXPECT_EQ(idsOf(result.downloads), std::vector<std::string>{"dB"});
}

// A document whose upload was begun or sent but never accepted has no
// content: it is no cloud version. It is never downloaded, never stands
// against a local file (no conflict, nothing set aside). A file linked to it
// goes onto it, unless that file is synced and unchanged: then another device
// is sending a new version, and nothing overwrites it. An unlinked file at its
// place is planned for upload, unlinked.
TEST_F(BidirectionalTest, ADocumentWithoutContentIsNeverACloudVersion) {
    struct Case {
        const char* what;
        std::string status;
        bool fileThere;
        std::optional<S> recordStatus;  // none: the scan has not recorded the file
        bool linked;
        size_t uploads;
        bool unchangedSinceSync = false;
    };
    const Case cases[] = {
        {"pending, nothing here: nothing", "PENDING", false, std::nullopt, false, 0},
        // Whether it is this agent's own upload cut short or another device's
        // under way, the upload decides from the journal.
        {"pending, a new file here: uploaded, not linked", "PENDING", true, S::pendingUpload, false,
         1},
        {"processing, a file linked to it: its upload resumes", "processing", true, S::synced, true,
         1},
        {"pending, the linked record left conflicted earlier: its upload resumes", "PENDING", true,
         S::conflicted, true, 1},
        {"processing, a synced unchanged file linked to it: another device's version, waited for",
         "PROCESSING", true, S::synced, true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store->clearAll();
        disk = std::make_shared<FakePlanningFileSystem>();
        plan = {};
        std::optional<QNFileRecord> record;
        if (c.recordStatus) {
            auto made =
                makeRecord("/S/a.txt", c.linked ? std::optional<std::string>("d1") : std::nullopt,
                           "h-local", *c.recordStatus);
            if (c.unchangedSinceSync)
                made.lastSyncedHash = made.hash;
            else
                made.lastSyncedHash.reset();
            record = add(made, c.fileThere);
        } else if (c.fileThere) {
            disk->addFile("/S/a.txt", "h-local");
        }
        auto doc = makeDoc("d1", "/a.txt", std::nullopt, kNow - std::chrono::minutes(1));
        doc.status = c.status;

        LogCapture log;
        const auto result = planFor({doc});
        EXPECT_FALSE(log.contains("not scheduled for download")) << "left alone on purpose";

        EXPECT_TRUE(result.downloads.empty());
        EXPECT_TRUE(result.conflicts.empty());
        EXPECT_TRUE(result.localMoves.empty());
        ASSERT_EQ(result.uploads.size(), c.uploads);
        if (c.uploads > 0 && !c.linked) {
            EXPECT_FALSE(result.uploads[0].remoteId);
            EXPECT_FALSE(stored(*record)->remoteId);
        } else if (c.uploads > 0) {
            EXPECT_EQ(result.uploads[0].remoteId, "d1");
            EXPECT_EQ(stored(*record)->remoteId, "d1");
            EXPECT_EQ(stored(*record)->status, S::pendingUpload);
        }
        EXPECT_TRUE(disk->exists("/S/a.txt") == c.fileThere);
        EXPECT_FALSE(disk->exists("/S/a.txt.conflicted"));
    }
}

TEST_F(BidirectionalTest, AConflictedRecordIsRaisedAgainEachCycleAndNotUploaded) {
    const auto record = add(makeRecord("/S/a.txt", "d1", "h2", S::conflicted, "h1"));
    for (int cycle = 0; cycle < 2; ++cycle) {
        QNSyncPlan result = planFor({makeDoc("d1", "/a.txt", "h3")});
        ASSERT_EQ(result.conflicts.size(), 1u);
        EXPECT_EQ(result.conflicts.front().type, QNConflictType::versionConflict);
        EXPECT_EQ(result.conflicts.front().localRecord, record);
        EXPECT_TRUE(result.uploads.empty());
        EXPECT_EQ(stored(record), record);
    }
}

TEST_F(BidirectionalTest, ANewCloudDocumentIsDownloadedUnlessItsDownloadJustBegan) {
    const auto doc = makeDoc("d1", "/a.txt", "h1");
    const auto folder = makeProject("p1", "/F");
    context.recentDownloads->mark("d1");
    clock->advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(idsOf(planFor({doc, folder}).downloads), std::vector<std::string>{"p1"});
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(idsOf(planFor({doc, folder}).downloads), (std::vector<std::string>{"d1", "p1"}));
    EXPECT_TRUE(store->getAllFiles().empty()) << "nothing is recorded before the download";
    EXPECT_TRUE(planFor({makeDoc("d2", "../x.txt", "h1")}).downloads.empty());
}

// Right after a change of user (and at first launch) local files the cloud
// does not know are the user's files: they are uploaded, never removed.
TEST_F(BidirectionalTest, LocalOnlyFilesAreUploadedWhileReconciliationIsPending) {
    settings->needsReconciliationValue = true;
    const auto fresh = add(makeRecord("/S/fresh.txt", std::nullopt, "h1", S::pendingUpload));
    const auto result = planFor({});
    ASSERT_EQ(result.uploads.size(), 1u);
    EXPECT_EQ(result.uploads.front().id, fresh.id);
    EXPECT_TRUE(disk->has("/S/fresh.txt"));
    EXPECT_TRUE(stored(fresh));
}

TEST_F(BidirectionalTest, CloudFilesNeitherPlannedNorRecordedAreListedInAWarning) {
    std::vector<CofferDocument> listing;
    for (int i = 0; i < 7; ++i) {
        const auto name = "f" + std::to_string(i) + ".txt";
        disk->addFile("/S/" + name, "h1");  // adopted by content: no download, no passed record
        listing.push_back(makeDoc("d" + std::to_string(i), "/" + name, "h1"));
    }
    listing[6].fullPath.reset();
    LogCapture log;
    planFor(listing, std::vector<QNFileRecord>{});
    EXPECT_TRUE(log.contains(
        "[WARNING] [Bidirectional] ⚠️ 7 remote files are not scheduled for download and not in "
        "local DB:"));
    EXPECT_EQ(log.count("[WARNING]   - "), 5u);
    EXPECT_TRUE(log.contains("[WARNING]   - f0.txt (ID: d0, Path: /f0.txt)"));

    log.clear();
    listing = {listing[6]};
    planFor(listing, std::vector<QNFileRecord>{});
    EXPECT_TRUE(log.contains("[WARNING]   - f6.txt (ID: d6, Path: N/A)"));
}

TEST_F(BidirectionalTest, DuplicateDocumentsAreReported) {
    LogCapture log;
    planFor({makeDoc("d1", "/a.txt", "h1", kNow - std::chrono::hours(2)),
             makeDoc("d1", "/a.txt", "h2", kNow - std::chrono::hours(1))});
    EXPECT_TRUE(log.contains(
        "[WARNING] [Bidirectional] Deduplication removed 1 duplicate/deleted documents"));
}

}  // namespace
}  // namespace qn::testing
