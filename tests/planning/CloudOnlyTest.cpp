/*
 * Checks the plan that QNCloudOnlySyncStrategy builds from a cloud listing and the stored records
 * when files go up and do not come down. Tests seed the store, and usually the fake disk, through
 * add, pass hand-made documents to planFor, then inspect the returned plan. Planning also changes
 * the store, so several tests read their records back with stored. Where a record is forgotten,
 * the disk is checked to show that its file stayed.
 */
#include <gtest/gtest.h>

#include "PlanningFixture.h"
#include "planning/QNCloudOnlySyncStrategy.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

namespace qn::testing {
namespace {

using S = QNFileStatus;

class CloudOnlyTest : public PlanningTest {
  public:
    // The records are read from the store at the moment of the call, so a test must add them
    // first.
    QNSyncPlan planFor(const std::vector<CofferDocument>& listing) {
        return QNCloudOnlySyncStrategy(tools()).generatePlan(listing, store->getAllFiles(),
                                                             syncFolder, context, *settings);
    }
};

TEST_F(CloudOnlyTest, NothingComesDown) {
    add(makeRecord("/S/a.txt", "d1", "h1"), false);  // gone locally, no server deletion
    // d1 has lost its file and d2 has no record, the two situations that would call for a download
    // if files came down.
    const auto result = planFor({makeDoc("d1", "/a.txt", "h1"), makeDoc("d2", "/b.txt", "h2")});
    EXPECT_TRUE(result.downloads.empty() && result.localMoves.empty() && result.conflicts.empty());
}

TEST_F(CloudOnlyTest, AConflictedItemWhoseDocumentIsListedIsUploadedOnce) {
    // Current hash h2, baseline h1 and cloud hash h3 all differ, yet this mode resolves the
    // conflict in favour of the local file.
    const auto record = add(makeRecord("/S/a.txt", "d1", "h2", S::conflicted, "h1"));
    const auto result = planFor({makeDoc("d1", "/a.txt", "h3")});
    EXPECT_EQ(stored(record)->status, S::pendingUpload);
    // The record turns pendingUpload during this same pass, which must not enter it a second time.
    ASSERT_EQ(result.uploads.size(), 1u);
    EXPECT_EQ(result.uploads.front().id, record.id);
}

TEST_F(CloudOnlyTest, RecordsOfDocumentsGoneFromTheCloudAreForgottenAndTheirFilesKept) {
    // This document keeps the listing from being empty, which would be refused instead of
    // unlinking records.
    const auto keep = add(makeRecord("/S/keep.txt", "k"));
    const auto conflicted = add(makeRecord("/S/c.txt", "gone1", "h2", S::conflicted, "h1"));
    const auto pending = add(makeRecord("/S/p.txt", "gone2", "h2", S::pendingUpload, "h1"));
    auto trashed = makeDoc("gone2", "/p.txt", "h1");
    // A listed but trashed document counts as gone, just like gone1, which is not listed.
    trashed.status = "trashed";
    const auto result = planFor({makeDoc("k", "/keep.txt", "h1"), trashed});
    EXPECT_FALSE(stored(conflicted));
    EXPECT_FALSE(stored(pending));
    EXPECT_TRUE(stored(keep));
    EXPECT_TRUE(result.uploads.empty());
    EXPECT_TRUE(disk->has("/S/c.txt") && disk->has("/S/p.txt"));
}

TEST_F(CloudOnlyTest, AnEmptyListingUnlinksNothingAndIsReported) {
    const auto a = add(makeRecord("/S/a.txt", "d1"));
    const auto b = add(makeRecord("/S/b.txt", "d2"));
    const auto result = planFor({});
    ASSERT_TRUE(result.refusedListingDeletions);
    EXPECT_EQ(result.refusedListingDeletions->reason, QNListingRefusalReason::emptyListing);
    EXPECT_EQ(result.refusedListingDeletions->records.size(), 2u);
    EXPECT_EQ(stored(a), a);
    EXPECT_EQ(stored(b), b);

    // Only the argument to tools differs from the refused call: with true, the same empty listing
    // forgets both records.
    const auto approved =
        QNCloudOnlySyncStrategy(tools(true))
            .generatePlan({}, store->getAllFiles(), syncFolder, context, *settings);
    EXPECT_FALSE(approved.refusedListingDeletions);
    EXPECT_TRUE(store->getAllFiles().empty());
    EXPECT_TRUE(disk->has("/S/a.txt") && disk->has("/S/b.txt"));
}

// Pushing local files is what this mode is for, also right after a change of user.
TEST_F(CloudOnlyTest, NewLocalFilesAreUploadedWhileReconciliationIsPending) {
    settings->needsReconciliationValue = true;
    const auto fresh = add(makeRecord("/S/fresh.txt", std::nullopt, "h1", S::pendingUpload));
    const auto known = add(makeRecord("/S/known.txt", std::nullopt, "h2", S::pendingUpload));
    // The document has the place and hash h2 of known.txt, so that record is linked to d and only
    // fresh.txt goes up.
    const auto result = planFor({makeDoc("d", "/known.txt", "h2")});
    ASSERT_EQ(result.uploads.size(), 1u);
    EXPECT_EQ(result.uploads.front().id, fresh.id);
    EXPECT_TRUE(disk->has("/S/fresh.txt"));
    EXPECT_EQ(stored(known)->remoteId, "d");
}

TEST_F(CloudOnlyTest, ListingCountsAreLogged) {
    ScopedLogLevel debug("debug");
    LogCapture log;
    // Two of the three documents share id a, hence 3 received, 2 unique and 1 removed.
    planFor({makeDoc("a", "/a.txt", "h1", kNow - std::chrono::hours(2)),
             makeDoc("a", "/a.txt", "h1", kNow - std::chrono::hours(1)), makeDoc("b", "/b.txt")});
    EXPECT_TRUE(log.contains("[DEBUG] [CloudOnly] Received 3 remote documents for processing"));
    EXPECT_TRUE(log.contains("[DEBUG] [CloudOnly] After deduplication: 2 unique remote documents"));
    EXPECT_TRUE(
        log.contains("[WARNING] [CloudOnly] Deduplication removed 1 duplicate/deleted documents"));
}

}  // namespace
}  // namespace qn::testing
