/*
 * Runs the bidirectional strategy directly, with an empty record list, on cloud documents whose
 * local place is already taken. Planning here is not a pure calculation: it also links or creates
 * records in the store and may rename a file on the disk. The tests therefore check the returned
 * plan first and then the store and the disk. The outcome depends on whether the contents match,
 * how recently either side changed and whether the local file can be moved away.
 */
#include <gtest/gtest.h>

#include "PlanningFixture.h"
#include "planning/QNBidirectionalSyncStrategy.h"

namespace qn::testing {
namespace {

using S = QNFileStatus;

// A cloud document without a record meets a local item at its place. The
// scan has usually recorded the item already (a record the plan is not
// handed in this cycle).
class UnlinkedItemTest : public PlanningTest {
  public:
    // A new strategy is built for every call, so it works with the disk the fixture holds at that
    // moment. The outcome table relies on this when it swaps the disk for each row.
    QNSyncPlan planFor(const std::vector<CofferDocument>& listing) {
        return QNBidirectionalSyncStrategy(tools()).generatePlan(listing, {}, syncFolder, context,
                                                                 *settings);
    }
    std::optional<QNFileRecord> at(const std::string& path) {
        return store->getFileRecordByPath(path);
    }
};

TEST_F(UnlinkedItemTest, AFolderForAProjectIsAdopted) {
    disk->addFolder("/S/A");
    auto plan = planFor({makeProject("p", "/A")});
    EXPECT_TRUE(plan.downloads.empty() && plan.conflicts.empty());
    const auto record = at("/S/A");
    // Nothing was stored for this folder beforehand, so the record found here was made by the plan
    // itself.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->remoteId, "p");
    EXPECT_EQ(record->hash, "DIR");
    // Both hashes are set to the same value, so the adopted folder does not look changed since its
    // last sync.
    EXPECT_EQ(record->lastSyncedHash, "DIR");
    EXPECT_EQ(record->status, S::synced);
    EXPECT_FALSE(record->inode);

    // An existing record at the place is re-linked; its own fields stay.
    auto existing = *record;
    existing.remoteId = "other";
    existing.hash = "DIR";
    // A time that differs from the stored one shows whether the record is re-linked or rebuilt: a
    // rebuilt record would lose it.
    existing.lastModified = kNow - std::chrono::hours(5);
    store->add(existing);
    planFor({makeProject("p2", "/A")});
    EXPECT_EQ(at("/S/A")->remoteId, "p2");
    EXPECT_EQ(at("/S/A")->lastModified, existing.lastModified);
}

TEST_F(UnlinkedItemTest, OutcomeTable) {
    struct Case {
        const char* what;
        // Both ages are seconds counted back from kNow, so a larger number means an older change.
        double localAgeSeconds;
        double cloudAgeSeconds;
        std::string localHash;
        std::optional<std::string> cloudHash;
        bool scanRecord;  // the scan recorded the local item already
        // When set, moving a file on the fake disk fails with this message. The local file then
        // stays where it is and no download is planned that could overwrite it.
        std::optional<std::string> moveFailure;
        std::vector<std::string> alreadyAside;
        // Expected:
        size_t downloads;
        std::optional<QNConflictType> conflict;
        std::string asideName;  // empty: the item stays in place
        // Read only when asideName is empty. In the rows that set the file aside, this value and
        // the next are placeholders, since no record may remain at the old path.
        S recordStatus;         // of the record at the document's place, when one is left
        std::optional<std::string> recordRemoteId;
    };
    const double hour = 3600;
    const double week = 7 * 24 * hour;
    using C = QNConflictType;
    // The hashes are compared first, ignoring case, so "h1" and "H1" match and the item is adopted
    // whatever its age. Otherwise either side being younger than an hour makes a collision: 3599
    // seconds is recent, 3600 is not. When both are old enough, the local file gives way to the
    // cloud version under the first free name: with "a.txt.conflicted" and "a.txt.conflicted 2"
    // taken, it becomes "a.txt.conflicted 3".
    const std::vector<Case> cases = {
        {"same content (upper-case cloud hash): adopted",
         week,
         week,
         "h1",
         "H1",
         true,
         std::nullopt,
         {},
         0,
         std::nullopt,
         "",
         S::synced,
         "d"},
        {"other content, local edit 10 minutes ago: collision",
         600,
         week,
         "h1",
         "h2",
         true,
         std::nullopt,
         {},
         0,
         C::collision,
         "",
         S::conflicted,
         "d"},
        {"other content, no scan record yet: collision record made",
         600,
         week,
         "h1",
         "h2",
         false,
         std::nullopt,
         {},
         0,
         C::collision,
         "",
         S::conflicted,
         "d"},
        {"other content, local 3599 s old: still recent",
         hour - 1,
         week,
         "h1",
         "h2",
         true,
         std::nullopt,
         {},
         0,
         C::collision,
         "",
         S::conflicted,
         "d"},
        {"other content, cloud 3599 s old: still recent",
         week,
         hour - 1,
         "h1",
         "h2",
         true,
         std::nullopt,
         {},
         0,
         C::collision,
         "",
         S::conflicted,
         "d"},
        {"other content, both exactly 3600 s old: set aside, cloud version comes down",
         hour,
         hour,
         "h1",
         "h2",
         true,
         std::nullopt,
         {},
         1,
         std::nullopt,
         "a.txt.conflicted",
         S::synced,
         std::nullopt},
        {"two set-aside names taken: the third",
         week,
         week,
         "h1",
         "h2",
         true,
         std::nullopt,
         {"a.txt.conflicted", "a.txt.conflicted 2"},
         1,
         std::nullopt,
         "a.txt.conflicted 3",
         S::synced,
         std::nullopt},
        {"cloud document without hash: never adopted",
         week,
         week,
         "h1",
         std::nullopt,
         true,
         std::nullopt,
         {},
         1,
         std::nullopt,
         "a.txt.conflicted",
         S::synced,
         std::nullopt},
        {"setting aside fails: collision, nothing downloaded",
         week,
         week,
         "h1",
         "h2",
         true,
         "Permission denied",
         {},
         0,
         C::collision,
         "",
         S::conflicted,
         "d"},
    };
    for (const auto& c : cases) {
        // All rows use the same path, so a record or file left from the row before would change
        // the outcome.
        store->clearAll();
        disk = std::make_shared<FakePlanningFileSystem>();
        disk->moveFailure = c.moveFailure;
        disk->addFile("/S/a.txt", c.localHash,
                      kNow - std::chrono::seconds(static_cast<int64_t>(c.localAgeSeconds)));
        // These files get the hash h0, unlike the local file's h1, so the digest check below would
        // notice if the wrong file were found under the expected name.
        for (const auto& name : c.alreadyAside)
            disk->addFile("/S/" + name, "h0");
        // Kept to compare ids later. It stays empty in the row without a scan record, where the
        // plan has to create one.
        std::optional<QNFileRecord> scanned;
        if (c.scanRecord)
            scanned =
                store->add(makeRecord("/S/a.txt", std::nullopt, c.localHash, S::pendingUpload));
        const auto doc =
            makeDoc("d", "/a.txt", c.cloudHash,
                    kNow - std::chrono::seconds(static_cast<int64_t>(c.cloudAgeSeconds)));
        const auto result = planFor({doc});

        EXPECT_EQ(result.downloads.size(), c.downloads) << c.what;
        EXPECT_EQ(
            result.conflicts.empty() ? std::nullopt : std::optional(result.conflicts.front().type),
            c.conflict)
            << c.what;
        // The local file is never uploaded in these rows, even where its scan record is waiting
        // for upload.
        EXPECT_TRUE(result.uploads.empty()) << c.what;
        if (c.asideName.empty()) {
            // A failed ASSERT leaves the whole test, so the remaining rows are not run. It guards
            // the lines below, which dereference the record.
            ASSERT_TRUE(disk->has("/S/a.txt")) << c.what;
            const auto record = at("/S/a.txt");
            ASSERT_TRUE(record) << c.what;
            EXPECT_EQ(record->status, c.recordStatus) << c.what;
            EXPECT_EQ(record->remoteId, c.recordRemoteId) << c.what;
            if (scanned) {
                EXPECT_EQ(record->id, scanned->id) << c.what << ": the scan's record is reused";
            }
            if (c.conflict) {
                EXPECT_EQ(result.conflicts.front().localRecord.id, record->id) << c.what;
                // The two sides never agreed on a content, so a conflicted record must not claim a
                // last synced hash.
                EXPECT_FALSE(record->lastSyncedHash) << c.what;
            }
        } else {
            // Only the plan is made here and the download is not carried out, so the place is
            // empty after the move.
            EXPECT_FALSE(disk->has("/S/a.txt")) << c.what;
            EXPECT_EQ(disk->item("/S/" + c.asideName)->digest, c.localHash) << c.what;
            const auto aside = at("/S/" + c.asideName);
            ASSERT_TRUE(aside) << c.what;
            // The file that was set aside loses its tie to the document, whose id belongs to the
            // version coming down.
            EXPECT_EQ(aside->remoteId, std::nullopt) << c.what;
            EXPECT_EQ(aside->status, S::synced) << c.what;
            EXPECT_FALSE(at("/S/a.txt")) << c.what << ": the old record is removed";
        }
    }
}

}  // namespace
}  // namespace qn::testing
