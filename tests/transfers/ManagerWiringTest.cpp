#include "coordination/QNSyncManager.h"
#include "core/system/QNFileManager.h"
#include "support/MainLoopPump.h"
#include "support/ManualTimers.h"
#include "transfers/TransferFixture.h"

namespace fs = std::filesystem;
using namespace qn::testing;
using namespace std::chrono_literals;

// The sync manager hands its plan's items to the transfer tasks built on its
// own view: trackers, published name and watcher suspension are the manager's.
class ManagerWiringTest : public TransferTest {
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
        deps.networkCheck = [] { return true; };
        // The watcher's release waits for time the test moves on itself.
        deps.timers = timers_;
        deps.transferOperations = [](QNSyncManagerView& view) { return QNTransfers::create(view); };
        return QNSyncManager::create(std::move(deps));
    }

    std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
};

TEST_F(ManagerWiringTest, TheManagersItemsRunThroughTheTransferTasks) {
    auto manager = makeManager();
    const auto doc = document("d1", "Folder/from-cloud.txt", "cloud");
    writeFile(root() / "to-cloud.txt", "local");
    const auto record = pending("to-cloud.txt");
    ASSERT_TRUE(runOffMainQueue([&] {
        manager->createDownloadTask(doc, {});
        manager->createUploadTask(record, 0, {});
    }));
    EXPECT_EQ(readFile(root() / "Folder/from-cloud.txt"), "cloud");
    EXPECT_EQ(stored("to-cloud.txt")->status, QNFileStatus::synced);
    EXPECT_TRUE(pumpMainQueueUntil([&] { return manager->lastSyncedFile() == "to-cloud.txt"; }));
    EXPECT_TRUE(manager->isWatcherSuspended());
    EXPECT_FALSE(manager->downloadTracker()->contains(key("Folder/from-cloud.txt")));
    // Time moves on past the delay until every release has reached the main
    // queue: the watcher then listens again.
    EXPECT_TRUE(pumpMainQueueUntil([&] {
        timers_->advance(2s);
        return !manager->isWatcherSuspended();
    }));
    manager.reset();
}
