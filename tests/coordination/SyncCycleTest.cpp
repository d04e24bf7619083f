#include <gtest/gtest.h>
#include <sqlite3.h>

#include "ManagerFixture.h"
#include "core/StoreTestSupport.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

QNFileRecord recordAt(const fs::path& path) {
    QNFileRecord record;
    record.path = path.string();
    record.hash = "0123";
    return record;
}

CofferDocument cloudDoc(const std::string& name) {
    return FakeCloud::documentOf({"id-" + name, name});
}

}  // namespace

// Every way a cycle can end, with what it publishes and logs.
TEST(SyncCycle, WaysOut) {
    struct Case {
        const char* name;
        std::function<void(ManagerFixture&)> setup;
        QNSyncStatus status;
        std::string logLine;  // a line that must be logged (as a prefix)
        bool planned;
    };
    const Case cases[] = {
        {"no network", [](ManagerFixture& fx) { fx.network = false; }, QNSyncStatus::idle(),
         "[INFO] Sync skipped: No network connectivity.", false},
        {"session not valid", [](ManagerFixture& fx) { fx.cloud->sessionInvalid = true; },
         QNSyncStatus::error("Authentication failed: No session found"), "", false},
        {"paused",
         [](ManagerFixture& fx) {
             fx.manager->togglePause();
             fx.pumpUntil([&] { return fx.manager->syncStatus() == QNSyncStatus::paused(); });
         },
         QNSyncStatus::paused(), "", false},
        {"signed out", [](ManagerFixture& fx) { fx.signedIn->set(false); }, QNSyncStatus::idle(),
         "", false},
        {"folder missing with records below it",
         [](ManagerFixture& fx) {
             fs::remove_all(fx.folder);
             auto record = recordAt(fx.folder / "kept.txt");
             fx.db->saveOrUpdate(record);
         },
         QNSyncStatus::error("Sync folder not set."),
         "[ERROR] [CofferFolderRecovery] Not recreating", false},
        // Planned on part of the records, every unread item would look new.
        {"records unreadable by the scan",
         [](ManagerFixture& fx) {
             fx.local->scanFailure =
                 QNError("Sync", -5, "Cannot read the file records: disk I/O error");
         },
         QNSyncStatus::error("Sync failed: Cannot read the file records: disk I/O error"),
         "[ERROR] Sync failed: Cannot read the file records: disk I/O error", false},
        {"records unreadable by the rename pass",
         [](ManagerFixture& fx) {
             sqlite3* raw = nullptr;
             sqlite3_open(fx.db->databasePath().c_str(), &raw);
             sqlite3_exec(raw, "DROP TABLE qnFileRecord", nullptr, nullptr, nullptr);
             sqlite3_close(raw);
         },
         QNSyncStatus::error("Sync failed: Cannot read the file records: no such table: "
                             "qnFileRecord"),
         "[ERROR] Sync failed: Cannot read the file records: no such table", false},
        {"root listing failed", [](ManagerFixture& fx) { fx.cloud->failNext("root", 1); },
         QNSyncStatus::error("Sync failed: Listing root@0 failed"),
         "[ERROR] Sync failed: Listing root@0 failed", false},
        {"one folder failed",
         [](ManagerFixture& fx) {
             fx.cloud->add({"a", "A", true});
             fx.cloud->failNext("folders(a)", 3);
         },
         QNSyncStatus::error("Failed to sync 1 folder(s): /A"),
         "[ERROR] Sync incomplete: 1 folder(s) failed to sync: /A", false},
        {"three folders failed",
         [](ManagerFixture& fx) {
             for (const char* id : {"a", "b", "c"}) {
                 fx.cloud->add({id, std::string(1, char(std::toupper(id[0]))), true});
                 fx.cloud->failNext(std::string("folders(") + id + ")", 3);
             }
         },
         QNSyncStatus::error("Failed to sync 3 folder(s): /A and 2 more"),
         "[ERROR] Sync incomplete: 3 folder(s) failed to sync: /A, /B, /C", false},
        {"plan executed", [](ManagerFixture&) {}, QNSyncStatus::idle(),
         "[INFO] Executing sync plan: 0 downloads, 0 uploads, 0 deletions", true},
    };
    for (const Case& c : cases) {
        ManagerFixture fx;
        c.setup(fx);
        LogCapture log;
        fx.syncOnce();
        EXPECT_EQ(fx.manager->syncStatus(), c.status)
            << c.name << ": " << fx.manager->syncStatus().message();
        if (!c.logLine.empty()) {
            EXPECT_GE(log.count(c.logLine), 1u) << c.name;
        }
        EXPECT_EQ(fx.planner->calls(), c.planned ? 1 : 0) << c.name;
    }
}

TEST(SyncCycle, AnExecutedPlanEndsIdleWithNothingPending) {
    ManagerFixture fx;
    fx.planner->plan.downloads = {cloudDoc("a"), cloudDoc("b")};
    fx.syncOnce();
    EXPECT_EQ(fx.manager->syncStatus(), QNSyncStatus::idle());
    EXPECT_EQ(fx.manager->pendingFilesCount(), 0);
    EXPECT_EQ(fx.manager->syncProgress(), 1.0);
    EXPECT_EQ(fx.operations->callsOf("download").size(), 2u);
}

// Every cycle removes the journal's entries that ended more than a day ago
// (an upload waiting for another device's adds one per cycle); the recent
// ones stay as the evidence of this agent's own uploads.
TEST(SyncCycle, ACycleRemovesJournalEntriesThatEndedADayAgo) {
    ManagerFixture fx;
    const int64_t recent =
        *fx.db->journalManager()->beginOperation(QNJournalOperation::upload, "/new", {}).id;
    fx.db->journalManager()->failOperation(recent, "the answer never came");
    RawDatabase(fx.home.root() / "db" / QNDatabaseManager::kFileName)
        .exec(
            "INSERT INTO qnSyncJournal (operationType, filePath, status, startedAt, "
            "completedAt) VALUES ('upload', '/old', 'failed', '2000-01-01 00:00:00.000', "
            "'2000-01-01 00:00:00.000')");
    fx.syncOnce();
    EXPECT_EQ(RawDatabase(fx.home.root() / "db" / QNDatabaseManager::kFileName)
                  .column("SELECT filePath FROM qnSyncJournal"),
              std::vector<std::string>{"/new"});
}

TEST(SyncCycle, RootItemsInTheTrashAreFilteredAndTheRestFlattened) {
    ManagerFixture fx;
    FakeCloud::Item trashed("t", "Trashed");
    trashed.status = "Trashed";
    FakeCloud::Item gone("g", "Gone");
    gone.deletedAt = "2025-01-01T00:00:00Z";
    fx.cloud->add(trashed);
    fx.cloud->add(gone);
    fx.cloud->add({"k", "Kept", true});
    fx.cloud->add({"in", "inside.txt", false, "k"});
    ScopedLogLevel debug("debug");
    LogCapture log;
    fx.syncOnce();
    std::vector<std::string> paths;
    for (const auto& doc : fx.planner->lastRemote())
        paths.push_back(doc.fullPath.value_or("?"));
    EXPECT_EQ(paths, (std::vector<std::string>{"/Kept", "/Kept/inside.txt"}));
    EXPECT_TRUE(log.contains(
        "[DEBUG] Step 2: Root fetch complete. Got 3 root items (2 trashed/deleted filtered)"));
    EXPECT_TRUE(
        log.contains("[DEBUG] Step 4: Flattening complete. Total items after flattening: 2"));
    EXPECT_TRUE(log.contains("[DEBUG]  Files: 1, Folders: 1"));
}

TEST(SyncCycle, ThePlanIsLoggedWithSamplesOfTenNames) {
    ManagerFixture fx;
    for (int i = 0; i < 12; ++i)
        fx.planner->plan.downloads.push_back(cloudDoc("n" + std::to_string(i)));
    fx.planner->plan.uploads.push_back(recordAt(fx.folder / "sub" / "up.txt"));
    ScopedLogLevel debug("debug");
    LogCapture log;
    fx.syncOnce();
    EXPECT_TRUE(
        log.contains("[DEBUG] Step 6: Sync plan ready - Downloads: 12, Uploads: 1, Conflicts: 0"));
    EXPECT_TRUE(log.contains(
        "[DEBUG]  Downloads sample: n0, n1, n2, n3, n4, n5, n6, n7, n8, n9 ... and 2 more"));
    EXPECT_TRUE(log.contains("[DEBUG]  Uploads sample: up.txt"));
}

// An idle agent runs such a cycle every minute: at the default level it
// leaves the plan's one summary line, whatever the number of folders and pages.
TEST(SyncCycle, ACycleWithNothingToDoWritesOneLineAtTheDefaultLevel) {
    ManagerFixture fx;
    fx.cloud->addMany("folder", 3, true, std::nullopt);
    fx.cloud->addMany("file", 250, false, "folder0");
    ScopedLogLevel info("info");
    fx.syncOnce();  // the first cycle also clears the reconciliation flag, once
    LogCapture log;
    fx.syncOnce();
    ASSERT_EQ(fx.manager->syncStatus(), QNSyncStatus::idle());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[INFO] Executing sync plan: 0 downloads, 0 uploads, 0 deletions, 0 conflicts, "
                  "0 renames, 0 local moves, 0 remote moves, 0 trash ops"}));
}

// The scan takes the records the rename pass read only while they are the
// store's whole content: not after a rename was pushed, nor after any other
// write since they were read.
TEST(SyncCycle, TheScanIsHandedTheRenamePassRecordsOnlyWhenNothingWroteSince) {
    struct Case {
        const char* name;
        std::function<void(ManagerFixture&)> setup;
        std::optional<size_t> handed;
    };
    const Case cases[] = {
        {"nothing changed", [](ManagerFixture&) {}, 2},
        {"a rename was pushed",
         [](ManagerFixture& fx) {
             fx.local->renames = {{"/s/f.txt", "/s/g.txt", false, false}};
         },
         std::nullopt},
        {"another write meanwhile",
         [](ManagerFixture& fx) {
             fx.local->whileDetectingRenames = [&fx] {
                 auto record = recordAt(fx.folder / "written-meanwhile.txt");
                 fx.db->saveOrUpdate(record);
             };
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        ManagerFixture fx;
        for (const char* name : {"a.txt", "b.txt"}) {
            auto record = recordAt(fx.folder / name);
            fx.db->saveOrUpdate(record);
        }
        c.setup(fx);
        fx.syncOnce();
        EXPECT_EQ(fx.local->handedRecords, c.handed) << c.name;
    }
}

TEST(SyncCycle, DetectedRenamesArePushedBeforeTheScanByTheirKind) {
    ManagerFixture fx;
    fx.local->renames = {{"/s/dir", "/s/dir2", true, false},
                         {"/s/f.txt", "/s/g.txt", false, false},
                         {"/s/a/file.txt", "/s/b/file.txt", false, true},
                         {"/s/a/sub", "/s/b/sub", true, true}};
    fx.syncOnce();
    EXPECT_EQ(
        fx.operations->calls(),
        (std::vector<std::string>{"folderRename:/s/dir->/s/dir2", "fileRename:/s/f.txt->/s/g.txt",
                                  "folderMove:/s/a/file.txt->/s/b/file.txt",
                                  "folderMove:/s/a/sub->/s/b/sub", "conflicts"}));
}

// The scan stores the records of items it met first but leaves them out of
// the map it returns; planning still gets them, and the map's own records
// as the scan left them.
TEST(SyncCycle, PlanningGetsTheRecordsTheScanCreatedBesideItsMap) {
    ManagerFixture fx;
    auto stored = [&](const std::string& name, QNFileStatus status, const std::string& hash) {
        QNFileRecord record = recordAt(fx.folder / name);
        record.status = status;
        record.hash = hash;
        fx.db->saveOrUpdate(record);
        return record;
    };
    const auto synced = stored("synced.txt", QNFileStatus::synced, "s");
    auto edited = stored("edited.txt", QNFileStatus::pendingUpload, "old");
    stored("new.txt", QNFileStatus::pendingUpload, "n");
    edited.hash = "scanned";  // the scan's newer view, not yet what the store holds
    fx.local->records = {{synced.path, synced}, {edited.path, edited}};

    fx.syncOnce();

    std::map<std::string, std::string> planned;  // file name -> hash
    for (const auto& record : fx.planner->lastRecords())
        planned[fs::path(record.path).filename().string()] = record.hash;
    EXPECT_EQ(planned, (std::map<std::string, std::string>{
                           {"edited.txt", "scanned"}, {"new.txt", "n"}, {"synced.txt", "s"}}));
}

// An item left out of the cloud listing (a name that is no file name) looks
// deleted in the cloud, so a cycle that left one out holds back every
// deletion that may stem from it: those of records whose cloud item is not
// listed. A record whose cloud item is listed was not left out.
TEST(SyncCycle, ACycleThatLeftACloudItemOutHoldsBackDeletionsOfUnlistedItems) {
    for (const bool hostile : {true, false}) {
        ManagerFixture fx;
        if (hostile)
            fx.cloud->add({"h", "..", true});
        fx.cloud->add({"ok", "ok.txt"});
        fx.cloud->add({"listed", "deleted here.txt"});
        QNFileRecord listed = recordAt(fx.folder / "deleted here.txt");
        listed.remoteId = "listed";
        QNFileRecord unlisted = recordAt(fx.folder / "gone there.txt");
        unlisted.remoteId = "not in the listing";
        fx.planner->plan.deletions = {recordAt(fx.folder / "local-only.txt"), unlisted, listed};
        fx.planner->plan.downloads = {cloudDoc("ok.txt")};
        LogCapture log;
        fx.syncOnce();
        std::vector<std::string> deleted;
        for (const auto& call : fx.operations->callsOf("delete"))
            deleted.push_back(fs::path(call).filename().string());
        std::sort(deleted.begin(), deleted.end());
        const std::vector<std::string> expected =
            hostile
                ? std::vector<std::string>{"deleted here.txt"}
                : std::vector<std::string>{"deleted here.txt", "gone there.txt", "local-only.txt"};
        EXPECT_EQ(deleted, expected);
        EXPECT_EQ(fx.operations->callsOf("download").size(), 1u) << "the rest still runs";
        EXPECT_EQ(log.count("cloud item(s) were left out of this sync (/..); 2 of the plan's 3 "
                            "deletion(s) will not run."),
                  hostile ? 1u : 0u);
    }
}

// A request that finds a cycle running is not lost: exactly one more cycle
// follows, however many requests came meanwhile.
TEST(SyncCycle, RequestsDuringACycleRunOneMoreCycleAfterIt) {
    ManagerFixture fx;
    fx.planner->hold(true);
    fx.manager->sync();
    ASSERT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 1; }));
    LogCapture log;
    for (int i = 0; i < 3; ++i)  // each returns at once: the running cycle holds the flag
        EXPECT_TRUE(runOffMainQueue([&] { fx.manager->performSync(); }));
    fx.planner->releaseOne();
    ASSERT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 2; }));
    EXPECT_EQ(log.count("[INFO] Running the sync requested while the last one ran."), 1u);
    fx.planner->hold(false);
    // A request of our own now (possibly noted by the ending cycle) gives one more.
    fx.manager->sync();
    EXPECT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 3; }));
}

TEST(SyncCycle, AnIncrementalBatchDuringACycleAlsoRunsOneMoreCycle) {
    ManagerFixture fx;
    fx.planner->hold(true);
    fx.manager->sync();
    ASSERT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 1; }));
    ScopedLogLevel debug("debug");
    LogCapture log;
    const std::string saved = (fx.folder / "saved.txt").string();
    writeFile(saved, "new");
    fx.manager->syncChangedPaths({saved});
    ASSERT_TRUE(fx.pumpUntil([&] {
        return log.contains("[DEBUG] Incremental sync skipped: full sync already in progress.");
    }));
    fx.planner->hold(false);
    EXPECT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 2; }));
}

TEST(SyncCycle, AStopForgetsTheRequestsMadeDuringTheCycle) {
    ManagerFixture fx;
    fx.planner->plan.downloads = {cloudDoc("held")};
    fx.operations->closeGate();
    fx.manager->sync();
    ASSERT_TRUE(fx.pumpUntil([&] { return fx.operations->inFlight() == 1; }));
    EXPECT_TRUE(runOffMainQueue([&] { fx.manager->performSync(); }));  // noted
    EXPECT_TRUE(runOffMainQueue([&] { fx.manager->stopAllOperations(); }));
    // The cycle's check, the executor's re-check and the noted request's.
    EXPECT_EQ(fx.networkChecks, 3);
    fx.syncOnce();  // a cycle of our own (it returns at the pause)
    EXPECT_EQ(fx.networkChecks, 4) << "the noted request ran after the stop";
    EXPECT_EQ(fx.manager->syncStatus(), QNSyncStatus::paused());
}

// An execution that never reached its transfers ends the cycle (it does
// not stay "syncing") and drops the conflicts it queued; the
// reconciliation flag stays set until a plan has really run.
TEST(SyncCycle, AnExecutionStoppedByTheNetworkEndsIdleAndKeepsTheReconciliationFlag) {
    ManagerFixture fx;
    fx.settings->setNeedsReconciliation(true);
    fx.planner->plan.downloads = {cloudDoc("a")};
    fx.planner->plan.conflicts.emplace_back(recordAt(fx.folder / "c"), cloudDoc("c"),
                                            QNConflictType::versionConflict);
    fx.answerNetworkChecks({true, false});  // the cycle's check, then the executor's
    LogCapture log;
    fx.syncOnce();
    EXPECT_EQ(fx.manager->syncStatus(), QNSyncStatus::idle());
    EXPECT_EQ(fx.manager->pendingFilesCount(), 0);
    EXPECT_EQ(fx.manager->pendingConflictsCount(), 0);
    EXPECT_TRUE(fx.manager->pendingConflicts().empty());
    EXPECT_TRUE(fx.settings->needsReconciliation());
    EXPECT_EQ(log.count("Reconciliation complete"), 0u);

    fx.syncOnce();
    EXPECT_FALSE(fx.settings->needsReconciliation());
    EXPECT_EQ(log.count("[INFO] Reconciliation complete. Flag cleared."), 1u);
    fx.syncOnce();
    EXPECT_EQ(log.count("[INFO] Reconciliation complete. Flag cleared."), 1u);
}

TEST(SyncCycle, ACancelledExecutionKeepsTheReconciliationFlag) {
    ManagerFixture fx;
    fx.settings->setNeedsReconciliation(true);
    fx.planner->plan.downloads = {cloudDoc("held")};
    fx.operations->closeGate();
    fx.manager->sync();
    ASSERT_TRUE(fx.pumpUntil([&] { return fx.operations->inFlight() == 1; }));
    EXPECT_TRUE(runOffMainQueue([&] { fx.manager->stopAllOperations(); }));
    EXPECT_TRUE(fx.settings->needsReconciliation());
}

// What planning would not decide alone reaches the interface with every plan
// (and goes again with a plan without it); an approval goes to planning.
TEST(SyncCycle, WhatPlanningHeldBackIsPublishedAndTheApprovalReachesIt) {
    ManagerFixture fx;
    QNRefusedListingDeletions refused;
    refused.reason = QNListingRefusalReason::tooManyVanished;
    refused.records = {recordAt(fx.folder / "a.txt")};
    fx.planner->plan.refusedListingDeletions = refused;
    fx.planner->plan.deletionsAwaitingConfirmation = {recordAt(fx.folder / "b.txt")};
    fx.syncOnce();
    EXPECT_EQ(fx.manager->refusedListingDeletionsPublisher().get(), refused);
    EXPECT_EQ(fx.manager->deletionsAwaitingConfirmationPublisher().get().size(), 1u);

    EXPECT_TRUE(runOffMainQueue([&] { fx.manager->approveRefusedListingDeletions(); }));
    EXPECT_EQ(fx.planner->approvals, 1);

    fx.planner->plan = {};
    fx.syncOnce();
    EXPECT_EQ(fx.manager->refusedListingDeletionsPublisher().get(), std::nullopt);
    EXPECT_TRUE(fx.manager->deletionsAwaitingConfirmationPublisher().get().empty());
}
