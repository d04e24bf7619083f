// The sync manager reaches the structure operations and the rename pass built
// on its own view: its conflict queue, published status and name, and
// watcher suspension are the ones they use.
#include "coordination/QNSyncManager.h"
#include "core/system/QNFileManager.h"
#include "structure_ops/StructureFixture.h"
#include "support/MainLoopPump.h"
#include "support/ManualTimers.h"

namespace fs = std::filesystem;
using namespace qn::testing;
using namespace std::chrono_literals;

namespace {

class ManagerWiringTest : public StructureTest {
  protected:
    std::shared_ptr<QNSyncManager> makeManager() {
        QNSyncManagerDependencies deps(
            QNSyncConstants(3, 3, 50, 100, 1.0, 2'000'000'000, 3'000'000'000));
        deps.apiService = cloud_;
        deps.isAuthenticated = std::make_shared<qn::Published<bool>>(true);
        deps.dbManager = db_;
        deps.journalManager = db_->journalManager();
        deps.settingsManager = settings_;
        deps.fileManager = QNFileManager::defaultManager();
        // A sync the operations ask for is counted and goes no further: its
        // cycle would publish a status of its own over the one under test.
        deps.networkCheck = [this] {
            ++syncsAsked_;
            return false;
        };
        deps.timers = timers_;
        deps.transferOperations = [](QNSyncManagerView& view) { return QNTransfers::create(view); };
        deps.structureOperations = [](QNSyncManagerView& view) {
            return QNStructureOps::create(view);
        };
        deps.renamePass = [](QNSyncManagerView& view) { return QNStructureOps::create(view); };
        return QNSyncManager::create(std::move(deps));
    }

    // The manager's tasks hold it: they end before the folder and store go.
    static void release(std::shared_ptr<QNSyncManager>& manager) {
        EXPECT_TRUE(pumpMainQueueUntil([&] { return manager.use_count() <= 1; }));
        manager.reset();
    }

    std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
    std::atomic<int> syncsAsked_{0};
};

TEST_F(ManagerWiringTest, TheManagersConflictsAndStructureItemsReachTheOperations) {
    auto manager = makeManager();
    writeFile(root() / "a.txt", "local");
    const auto record = track("a.txt", "d1");
    const auto doc = document("d1", "a.txt", "cloud");
    writeFile(root() / "gone.txt", "x");
    const auto gone = track("gone.txt", "d2");
    fs::remove(root() / "gone.txt");
    settings_->setConflictPolicy(QNConflictPolicy::keepBoth);

    ASSERT_TRUE(runOffMainQueue([&] {
        manager->setPendingConflicts(
            {QNConflictEvent(record, doc, QNConflictType::versionConflict),
             QNConflictEvent(gone, document("d2", "gone.txt", "y"), QNConflictType::collision)});
        manager->presentQueuedConflicts();
    }));

    EXPECT_EQ(readFile(root() / "a - 2.txt"), "local");
    EXPECT_EQ(readFile(root() / "a.txt"), "cloud");
    EXPECT_EQ(readFile(root() / "gone.txt"), "y");
    EXPECT_TRUE(pumpMainQueueUntil([&] { return manager->pendingConflictsCount() == 0; }));
    EXPECT_TRUE(manager->isWatcherSuspended());
    EXPECT_TRUE(pumpMainQueueUntil([&] { return syncsAsked_ > 0; }))
        << "resolving the queue asks the manager for a sync";

    ASSERT_TRUE(runOffMainQueue(
        [&] { manager->performRemoteRename(*stored("a.txt"), document("d1", "b.txt", "cloud")); }));
    EXPECT_EQ(readFile(root() / "b.txt"), "cloud");
    EXPECT_TRUE(pumpMainQueueUntil([&] { return manager->lastSyncedFile() == "b.txt"; }));
    EXPECT_TRUE(manager->isWatcherSuspended());
    // Time moves on past the delay until every release has reached the main
    // queue: the watcher then listens again.
    EXPECT_TRUE(pumpMainQueueUntil([&] {
        timers_->advance(2s);
        return !manager->isWatcherSuspended();
    }));
    release(manager);
}

}  // namespace
