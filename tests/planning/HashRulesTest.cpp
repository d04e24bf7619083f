/*
 * Pins how evaluateExistingFile chooses between no action, download, upload, rename and version
 * conflict for a file at its expected place. The choice rests on the record's current hash, the
 * cloud's hash and the baseline of the last sync, helped by the status, the time difference and
 * the document's name. check runs one case from a cleared store and plan, then compares the plan,
 * the stored record and whether the store was written at all.
 */
#include <gtest/gtest.h>

#include "PlanningFixture.h"
#include "planning/QNBidirectionalSyncStrategy.h"

namespace qn::testing {
namespace {

using S = QNFileStatus;

struct Case {
    const char* what;
    // Current against baseline tells whether the local file changed, and remote against baseline
    // whether the cloud did.
    std::string current;
    std::optional<std::string> remote;
    std::optional<std::string> baseline;
    S status;
    // Counted from the record's own modification time, so 0 means equal times.
    double remoteNewerBy;  // seconds
    const char* docName = "a.txt";
    // Expected:
    size_t downloads = 0;
    // As the record starts there, 1 means its upload was kept and 0 that it was withdrawn.
    size_t uploads = 0;  // the record starts in the uploads
    size_t renames = 0;
    bool versionConflict = false;
    S storedStatus = S::synced;
    // Left empty, it means that the baseline must stay as given, even if the record is written.
    std::optional<std::string> storedBaseline = std::nullopt;
    // False demands that the store is not touched, and storedStatus is then ignored.
    bool written = false;
};

class HashRulesTest : public PlanningTest {
  protected:
    void check(const Case& c) {
        store->clearAll();
        plan = {};
        auto record = makeRecord("/S/a.txt", "d", c.current, c.status, c.baseline);
        // Assigned again so that a row without a baseline really is stored with none, whatever
        // makeRecord fills in.
        record.lastSyncedHash = c.baseline;
        record = add(record);
        const auto doc = [&] {
            // The path stays /a.txt for every row, so rename rows differ in the name alone. The
            // offset is turned into whole milliseconds: 61 seconds become 61000.
            auto d = makeDoc("d", std::string("/") + "a.txt", c.remote,
                             record.lastModified + std::chrono::milliseconds(static_cast<int64_t>(
                                                       c.remoteNewerBy * 1000)));
            d.name = c.docName;
            return d;
        }();
        plan.uploads = {record};
        // Taken after the record was added, so that the setup's own write does not count.
        const auto writesBefore = store->writeCount();
        QNBidirectionalSyncStrategy(tools()).evaluateExistingFile(record, doc, syncFolder, plan,
                                                                  *store, true);
        const auto after = stored(record);
        EXPECT_EQ(plan.downloads.size(), c.downloads) << c.what;
        EXPECT_EQ(plan.uploads.size(), c.uploads) << c.what;
        EXPECT_EQ(plan.remoteRenames.size(), c.renames) << c.what;
        EXPECT_EQ(!plan.conflicts.empty(), c.versionConflict) << c.what;
        EXPECT_EQ(store->writeCount() > writesBefore, c.written) << c.what;
        EXPECT_EQ(after->status, c.written ? c.storedStatus : c.status) << c.what;
        // For example, the row where both sides changed is written but names no stored baseline,
        // so h1 must survive; the pending row with matching content moves from h0 to h1.
        EXPECT_EQ(after->lastSyncedHash,
                  c.written && c.storedBaseline ? c.storedBaseline : c.baseline)
            << c.what;
        if (c.versionConflict) {
            EXPECT_EQ(plan.conflicts.front().type, QNConflictType::versionConflict) << c.what;
            // The planned conflict keeps the status from before, while the stored record has
            // already become conflicted.
            EXPECT_EQ(plan.conflicts.front().localRecord.status, c.status) << c.what;
        }
    }
};

// With h2 locally, h3 in the cloud and baseline h1, both sides changed and a conflict results.
// Without a baseline nobody can tell which side changed, so the status decides: synced downloads,
// either pending status conflicts. The time limit is strict, as 60 seconds do nothing and 61
// download. A local change that would be a plain upload becomes a conflict once the document has
// been renamed too.
TEST_F(HashRulesTest, DecisionTable) {
    const std::vector<Case> cases = {
        // what, current, remote, baseline, status, newer, name, dl, up, ren, conflict, stored,
        // baseline, written
        {"in step: nothing written or planned", "h1", "h1", "h1", S::synced, 0, "a.txt", 0, 0, 0,
         false},
        {"hashes compared trimmed and lower-cased", "H1\n", " h1", "h1", S::synced, 0, "a.txt", 0,
         0, 0, false},
        {"stored baseline in upper case is normalised", "h1", "h1", "H1", S::synced, 0, "a.txt", 0,
         0, 0, false, S::synced, "h1", true},
        {"pending record with matching content becomes synced", "h1", "h1", "h0", S::pendingUpload,
         0, "a.txt", 0, 0, 0, false, S::synced, "h1", true},
        {"equal hashes, remote exactly 60 s newer: no download", "h1", "h1", "h1", S::synced, 60,
         "a.txt", 0, 0, 0, false},
        {"equal hashes, remote 61 s newer: download, no write", "h1", "h1", "h1", S::synced, 61,
         "a.txt", 1, 0, 0, false},
        {"no cloud hash, unchanged and synced: matching", "h1", std::nullopt, "h1", S::synced, 0,
         "a.txt", 0, 0, 0, false},
        {"no cloud hash, pending download, unchanged: no action", "h1", std::nullopt, "h1",
         S::pendingDownload, 0, "a.txt", 0, 1, 0, false},
        {"only the local file changed: one upload", "h2", "h1", "h1", S::pendingUpload, 0, "a.txt",
         0, 1, 0, false},
        {"only the cloud changed, pending download: download", "h1", "h2", "h1", S::pendingDownload,
         30, "a.txt", 1, 0, 0, false},
        {"only the cloud changed, 61 s newer: download", "h1", "h2", "h1", S::synced, 61, "a.txt",
         1, 0, 0, false},
        {"both changed: version conflict", "h2", "h3", "h1", S::pendingUpload, 0, "a.txt", 0, 0, 0,
         true, S::conflicted, std::nullopt, true},
        {"no baseline, synced: download", "h1", "h2", std::nullopt, S::synced, 0, "a.txt", 1, 0, 0,
         false},
        {"no baseline, pending upload: conflict", "h1", "h2", std::nullopt, S::pendingUpload, 0,
         "a.txt", 0, 0, 0, true, S::conflicted, std::nullopt, true},
        {"no baseline, pending download: conflict", "h1", "h2", std::nullopt, S::pendingDownload, 0,
         "a.txt", 0, 0, 0, true, S::conflicted, std::nullopt, true},
        {"renamed in the cloud, unchanged, matching: rename", "h1", "h1", "h1", S::synced, 0,
         "b.txt", 0, 0, 1, false},
        {"renamed in the cloud, changed locally: conflict only", "h2", "h1", "h1", S::pendingUpload,
         0, "b.txt", 0, 0, 0, true, S::conflicted, std::nullopt, true},
    };
    for (const auto& c : cases)
        check(c);
}

// A changed cloud hash without a newer time may be a server catching up;
// that is given one cycle, never more, so a genuine edit still comes down.
TEST_F(HashRulesTest, AStaleLookingCloudHashIsSkippedOnlyOnce) {
    // The cloud hash differs from the baseline, but 30 seconds is within the limit and the record
    // is synced. A pendingDownload record with the same hashes and time is downloaded at once.
    const Case skipped{"first sight: skipped, baseline kept",
                       "h1",
                       "h2",
                       "h1",
                       S::synced,
                       30,
                       "a.txt",
                       0,
                       0,
                       0,
                       false};
    const Case downloaded{"same hash next cycle: downloaded",
                          "h1",
                          "h2",
                          "h1",
                          S::synced,
                          30,
                          "a.txt",
                          1,
                          0,
                          0,
                          false};
    // The allowance belongs to the hash, not the document: h3 has not been seen before and gets
    // its own skipped cycle.
    const Case newHash{"another hash: skipped once again",
                       "h1",
                       "h3",
                       "h1",
                       S::synced,
                       30,
                       "a.txt",
                       0,
                       0,
                       0,
                       false};
    // The order is essential, since each call stands for the next cycle. check builds a new
    // strategy and clears the plan each time, so the skipped hash has to be remembered outside
    // both.
    check(skipped);
    check(downloaded);
    check(newHash);
}

}  // namespace
}  // namespace qn::testing
