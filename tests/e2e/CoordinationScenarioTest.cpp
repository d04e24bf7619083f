// Scenarios of the cycle on the whole engine (the reconciler, transfers,
// structure operations) against the local back end: what the cloud listing
// and the sync folder let a cycle do. Deletions go to a trash folder of the
// scenario's own home; a sentinel folder beside the sync folder must never
// change.
#include <gtest/gtest.h>

#include <set>

#include "structure_ops/QNStructureOps.h"
#include "support/LogCapture.h"
#include "support/scenario/Sentinel.h"
#include "support/scenario/SyncScenario.h"
#include "transfers/QNTransfers.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

class CoordinationScenario : public ::testing::Test {
  protected:
    void start(QNSyncMode mode = QNSyncMode::bidirectional, bool deleteServerCopy = false) {
        SyncScenario::Options options;
        options.mode = mode;
        options.deleteServerCopy = deleteServerCopy;
        options.planner = {};  // the reconciler
        options.customise = [this](QNSyncManagerDependencies& deps) {
            deps.transferOperations = [this](QNSyncManagerView& view) {
                QNTransferContext context = QNTransfers::create(view)->context();
                context.trash = [this](const fs::path& item) {
                    fs::create_directories(trash());
                    fs::rename(item, trash() / item.filename());
                    return true;
                };
                return std::make_shared<QNTransfers>(std::move(context));
            };
            deps.structureOperations = [](QNSyncManagerView& view) {
                return QNStructureOps::create(view);
            };
            deps.renamePass = [](QNSyncManagerView& view) { return QNStructureOps::create(view); };
        };
        scenario_ = std::make_unique<SyncScenario>(std::move(options));
        sentinel_.emplace(folder());
    }

    void TearDown() override {
        if (!scenario_)
            return;
        sentinel_->expectUntouched();
    }

    SyncScenario& scenario() { return *scenario_; }
    fs::path folder() { return scenario().syncFolder(); }
    fs::path sentinel() { return sentinel_->folder(); }
    // The desktop trash of this scenario (used only once it runs).
    fs::path trash() { return scenario().scratch() / "trash"; }

    std::unique_ptr<SyncScenario> scenario_;
    std::optional<Sentinel> sentinel_;
};

// The cycle plans on the records its scan returns, and the scan leaves the
// records of new items out of them: a file saved in cloud-only mode (no
// timer) must still reach the cloud in the cycle its save started.
TEST_F(CoordinationScenario, ANewCloudOnlyUserUploadsWhatIsSaved) {
    start(QNSyncMode::cloudOnly);
    writeFile(folder() / "note.txt", "hello");
    fs::create_directories(folder() / "Sub");
    writeFile(folder() / "Sub" / "n.txt", "nested");

    EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    EXPECT_EQ(scenario().remoteTree(), scenario().localTree());
    EXPECT_EQ(scenario().localTree().size(), 3u);
}

// The back end pages a project's sub-projects and documents with one offset;
// read as one list, page 2 would skip 50 folders and 20 documents.
TEST_F(CoordinationScenario, AProjectOf150SubProjectsAnd120DocumentsIsSyncedWhole) {
    start(QNSyncMode::bidirectional, /*deleteServerCopy=*/true);
    const std::string project = scenario().plantFolder("Big");
    for (int i = 0; i < 150; ++i)
        scenario().plantFolder("sub " + std::to_string(i), project);
    for (int i = 0; i < 120; ++i)
        scenario().plantFile("doc " + std::to_string(i) + ".txt", std::to_string(i), project);

    for (int cycle = 0; cycle < 2; ++cycle) {
        EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle()) << "cycle " << cycle;
        const auto local = scenario().localTree();
        EXPECT_EQ(local.size(), 271u) << "cycle " << cycle;
        EXPECT_EQ(scenario().remoteTree(), local) << "cycle " << cycle;
    }
    EXPECT_FALSE(fs::exists(trash()));
}

// Every documents listing fails, past the service client's own retries: the
// cycle ends with an error before planning, so a listing with holes never
// reads as deletions on either side; the next whole listing syncs again.
TEST_F(CoordinationScenario, AFailingDocumentsListingEndsInAnErrorAndDeletesNothing) {
    start(QNSyncMode::bidirectional, /*deleteServerCopy=*/true);
    const std::string project = scenario().plantFolder("Work");
    scenario().plantFile("report.txt", "cloud report", project);
    writeFile(folder() / "Work" / "draft.txt", "local draft");
    ASSERT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    const auto synced = scenario().localTree();
    ASSERT_EQ(scenario().remoteTree(), synced);
    ASSERT_EQ(synced.size(), 3u);

    scenario().addFault({{"path", "/api/coffer/documents"}, {"method", "GET"}, {"status", 503}});
    LogCapture log;
    EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::error("Failed to sync 1 folder(s): /Work"));
    EXPECT_EQ(log.count("[ERROR] Sync incomplete: 1 folder(s) failed to sync: /Work"), 1u);
    EXPECT_EQ(log.count("Executing sync plan"), 0u);
    EXPECT_EQ(scenario().localTree(), synced);
    EXPECT_FALSE(fs::exists(trash()));

    scenario().clearFaults();
    EXPECT_EQ(scenario().remoteTree(), synced);
    writeFile(folder() / "Work" / "after.txt", "after");
    EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    EXPECT_EQ(scenario().remoteTree(), scenario().localTree());
    EXPECT_EQ(scenario().localTree().size(), 4u);
}

// Names another device gave that are no file names here. Nothing lands
// outside the sync folder or aliases another item; the rest syncs, and while
// anything is left out, no deletion runs (a left-out item looks deleted).
TEST_F(CoordinationScenario, HostileCloudNamesStayOutsideAndHoldBackDeletions) {
    start();
    const std::string gone = scenario().plantFile("gone.txt", "soon deleted in the cloud");
    ASSERT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    ASSERT_TRUE(fs::exists(folder() / "gone.txt"));
    scenario().deleteItem(gone);

    const std::string escape = scenario().plantFolder("..");
    scenario().plantFile("x", "escape", escape);
    std::vector<std::string> hostile{escape};
    for (const std::string name : {"../x", "a/b", ".", ""})
        hostile.push_back(scenario().plantFile(name, "hostile"));
    const std::string aliasing = scenario().plantFolder("dir");
    hostile.push_back(scenario().plantFile("../../sentinel/keep.txt", "overwritten", aliasing));
    scenario().plantFile("fine.txt", "ok");

    auto besideTheFolder = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder().parent_path()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const auto before = besideTheFolder();
    LogCapture log;
    EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());

    std::vector<std::string> local;
    for (const auto& entry : scenario().localTree())
        local.push_back(entry.path);
    EXPECT_EQ(local, (std::vector<std::string>{"/dir", "/fine.txt", "/gone.txt"}));
    EXPECT_EQ(readFile(folder() / "fine.txt"), "ok");
    EXPECT_EQ(log.count("[WARNING] Leaving out remote item"), 6u);
    EXPECT_EQ(besideTheFolder(), before);
    EXPECT_FALSE(fs::exists(trash())) << "a deletion ran on an incomplete listing";

    // With the listing whole again, the cloud's deletion reaches the folder.
    for (const auto& id : hostile)
        scenario().deleteItem(id);
    EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    EXPECT_FALSE(fs::exists(folder() / "gone.txt"));
    EXPECT_EQ(scenario().remoteTree(), scenario().localTree());
}

// The sync folder disappears (an unmounted disk, a rename) while its records
// remain: no folder is made, the setting stays, and nothing is deleted on
// either side, even with deleteServerCopy on. Back in place, it syncs on.
TEST_F(CoordinationScenario, ASyncFolderRemovedWhileRecordsExistDeletesNothing) {
    start(QNSyncMode::bidirectional, /*deleteServerCopy=*/true);
    scenario().plantFile("a.txt", "cloud a");
    writeFile(folder() / "Docs" / "b.txt", "local b");
    ASSERT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    const auto synced = scenario().localTree();
    ASSERT_EQ(synced.size(), 3u);
    ASSERT_EQ(scenario().remoteTree(), synced);
    const std::string configured = scenario().settings().configManager()->syncFolderPath();

    const fs::path aside = scenario().scratch() / "unmounted";
    fs::rename(folder(), aside);
    EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::error("Sync folder not set."));
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(scenario().settings().configManager()->syncFolderPath(), configured);
    EXPECT_EQ(scenario().remoteTree(), synced);
    EXPECT_EQ(scenario().database().getAllFiles().size(), 3u);

    fs::rename(aside, folder());
    EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    EXPECT_EQ(scenario().localTree(), synced);
    EXPECT_EQ(scenario().remoteTree(), synced);
}

}  // namespace
