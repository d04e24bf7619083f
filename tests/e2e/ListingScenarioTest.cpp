// Scenarios of the cloud listing and the sync folder, on the whole engine
// against the local back end. The per-item operations are recorded, not
// carried out: these scenarios check what reaches planning and what the plan
// is allowed to do.
#include <gtest/gtest.h>

#include <set>

#include "FullEngine.h"
#include "support/LogCapture.h"
#include "support/scenario/SyncScenario.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// A crude planner for these scenarios (not the engine's): every cloud file
// without a record is downloaded, and every record whose cloud copy is not
// in the listing is deleted, which is what a listing with holes would cost.
class MirrorPlanner final : public QNPlanCalculator {
  public:
    explicit MirrorPlanner(std::shared_ptr<QNDatabaseManagerProtocol> db) : db_(std::move(db)) {}
    QNSyncPlan calculateSyncPlan(const std::vector<CofferDocument>& remote, const fs::path& folder,
                                 const std::vector<QNFileRecord>&) override {
        QNSyncPlan plan;
        std::set<std::string> listed;
        for (const auto& doc : remote) {
            const std::string path = folder.string() + doc.fullPath.value_or("");
            listed.insert(path);
            if (!db_->getFileRecordByPath(path))
                plan.downloads.push_back(doc);
        }
        for (const auto& record : db_->getAllFiles()) {
            if (!listed.contains(record.path))
                plan.deletions.push_back(record);
        }
        return plan;
    }
    void approveRefusedListingDeletions() override {}

  private:
    std::shared_ptr<QNDatabaseManagerProtocol> db_;
};

SyncScenario::Options mirroring() {
    SyncScenario::Options options;
    options.planner = [](const QNSyncContext& context, std::shared_ptr<QNSettingsManagerProtocol>) {
        return std::make_shared<MirrorPlanner>(context.dbManager);
    };
    return options;
}

void addRecord(SyncScenario& scenario, const fs::path& path, const std::string& remoteId) {
    QNFileRecord record;
    record.path = path.string();
    record.remoteId = remoteId;
    record.hash = "0cc175b9c0f1b6a831c399e269772661";
    record.status = QNFileStatus::synced;
    scenario.database().saveOrUpdate(record);
}

}  // namespace

// The back end pages a project's sub-projects and documents with one offset;
// read as one list, page 2 would skip 50 folders and 20 documents.
TEST(ListingScenario, AProjectOf150SubProjectsAnd120DocumentsReachesPlanningWhole) {
    SyncScenario scenario;
    const std::string project = scenario.plantFolder("Big");
    for (int i = 0; i < 150; ++i)
        scenario.plantFolder("sub " + std::to_string(i), project);
    for (int i = 0; i < 120; ++i)
        scenario.plantFile("doc " + std::to_string(i) + ".txt", "x", project);

    EXPECT_EQ(scenario.syncOnce(), QNSyncStatus::idle());

    const auto remote = scenario.planner().lastRemotePaths();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->size(), 271u);
    const std::set<std::string> planned(remote->begin(), remote->end());
    const auto cloud = pathsOf(scenario.remoteTree());
    EXPECT_EQ(cloud.size(), 271u);
    EXPECT_EQ(planned, cloud);
}

TEST(ListingScenario, AFailingDocumentsListingEndsTheCycleWithAnErrorAndDeletesNothing) {
    SyncScenario scenario(mirroring());
    const std::string project = scenario.plantFolder("Work");
    const std::string doc = scenario.plantFile("report.txt", "a", project);
    writeFile(scenario.syncFolder() / "Work" / "report.txt", "a");
    addRecord(scenario, scenario.syncFolder() / "Work", project);
    addRecord(scenario, scenario.syncFolder() / "Work" / "report.txt", doc);

    // Every documents listing fails, past the client's own retries.
    scenario.addFault({{"path", "/api/coffer/documents"}, {"method", "GET"}, {"status", 503}});
    LogCapture log;
    EXPECT_EQ(scenario.syncOnce(), QNSyncStatus::error("Failed to sync 1 folder(s): /Work"));
    EXPECT_FALSE(scenario.planner().lastRemotePaths()) << "a plan was made from a partial listing";
    EXPECT_TRUE(scenario.operations().callsOf("delete").empty());
    EXPECT_TRUE(fs::exists(scenario.syncFolder() / "Work" / "report.txt"));
    EXPECT_EQ(log.count("[ERROR] Sync incomplete: 1 folder(s) failed to sync: /Work"), 1u);

    scenario.clearFaults();
    EXPECT_EQ(scenario.syncOnce(), QNSyncStatus::idle());
    EXPECT_TRUE(scenario.operations().callsOf("delete").empty());
}

// Names planted by another device that are no file names here: the items
// are left out (nothing is planned outside the folder) and, since the
// listing is then not whole, no deletion runs.
TEST(ListingScenario, HostileCloudNamesStayOutAndDeleteNothing) {
    SyncScenario scenario(mirroring());
    const fs::path sentinel = scenario.scratch() / "home" / "sentinel";
    writeFile(sentinel / "keep.txt", "sentinel");
    const std::string escape = scenario.plantFolder("..");
    scenario.plantFile("x", "escape", escape);
    for (const std::string name : {"../x", "a/b", ".", ""})
        scenario.plantFile(name, "hostile");
    scenario.plantFile("fine.txt", "ok");
    // A local file whose record says it was synced, not in the cloud listing.
    writeFile(scenario.syncFolder() / "local.txt", "mine");
    addRecord(scenario, scenario.syncFolder() / "local.txt", "gone-id");

    auto besideTheFolder = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(scenario.syncFolder().parent_path()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const auto before = besideTheFolder();
    LogCapture log;
    EXPECT_EQ(scenario.syncOnce(), QNSyncStatus::idle());

    const auto plan = scenario.planner().lastPlan();
    ASSERT_TRUE(plan);
    std::vector<std::string> downloads;
    for (const auto& doc : plan->downloads)
        downloads.push_back(doc.fullPath.value_or("?"));
    EXPECT_EQ(downloads, std::vector<std::string>{"/fine.txt"});
    EXPECT_EQ(plan->deletions.size(), 1u) << "the planner asked for the deletion";
    EXPECT_TRUE(scenario.operations().callsOf("delete").empty()) << "and it did not run";
    EXPECT_EQ(log.count("[WARNING] Leaving out remote item"), 5u);
    EXPECT_EQ(readFile(sentinel / "keep.txt"), "sentinel");
    EXPECT_EQ(std::distance(fs::directory_iterator(sentinel), fs::directory_iterator()), 1);
    EXPECT_EQ(besideTheFolder(), before);
}

// A sync folder gone while its records remain (an unmounted disk, a rename):
// no folder is made anywhere, the setting stays, nothing is planned.
TEST(ListingScenario, ASyncFolderRemovedWhileRecordsExistStopsTheCycle) {
    SyncScenario scenario(mirroring());
    const std::string doc = scenario.plantFile("a.txt", "a");
    writeFile(scenario.syncFolder() / "a.txt", "a");
    addRecord(scenario, scenario.syncFolder() / "a.txt", doc);
    const std::string configured = scenario.settings().configManager()->syncFolderPath();
    fs::remove_all(scenario.syncFolder());

    EXPECT_EQ(scenario.syncOnce(), QNSyncStatus::error("Sync folder not set."));
    EXPECT_FALSE(fs::exists(scenario.syncFolder()));
    EXPECT_EQ(scenario.settings().configManager()->syncFolderPath(), configured);
    EXPECT_FALSE(scenario.planner().lastRemotePaths());
    EXPECT_TRUE(
        scenario.database().getFileRecordByPath((scenario.syncFolder() / "a.txt").string()));
    EXPECT_TRUE(scenario.operations().calls().empty());
}
