#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "coordination/QNSyncManager.h"
#include "core/store/QNDatabaseManager.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

using namespace qn::testing;
using namespace std::chrono_literals;

namespace {

// A sync manager whose cycle only counts its runs, optionally held up until released.
class CountingSyncManager final : public QNSyncManager {
  public:
    using QNSyncManager::QNSyncManager;

    void sync() override {
        std::unique_lock lock(mutex_);
        ++runs_;
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holdCycles_; });
    }
    bool waitForRuns(int n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return runs_ >= n; });
    }
    int runs() {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    std::thread::id lastThread() {
        std::lock_guard lock(mutex_);
        return threads_.back();
    }
    void holdCycles(bool hold) {
        std::lock_guard lock(mutex_);
        holdCycles_ = hold;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int runs_ = 0;
    bool holdCycles_ = false;
    std::vector<std::thread::id> threads_;
};

QNSyncConstants someConstants() {
    return QNSyncConstants(3, 3, 50, 100, 1.0, 2'000'000'000, 3'000'000'000);
}

}  // namespace

class SyncManagerSeam : public ::testing::Test {
  protected:
    std::shared_ptr<CountingSyncManager> makeManager(bool withJournal = true) {
        return std::make_shared<CountingSyncManager>(QNSyncManagerDependencies{
            .dbManager = database_,
            .journalManager = withJournal ? database_->journalManager() : nullptr,
            .fileManager = QNFileManager::defaultManager(),
            .constants = someConstants(),
        });
    }

    TempHome home_;
    std::shared_ptr<QNDatabaseManager> database_ =
        std::make_shared<QNDatabaseManager>(home_.root() / "db");
};

TEST_F(SyncManagerSeam, RecoveryTriggersASyncOnlyWhenTransfersWereInterrupted) {
    auto idle = makeManager();
    const auto recovery = idle->recoverInterruptedOperations();
    ASSERT_TRUE(recovery);
    recovery->wait();
    std::this_thread::sleep_for(100ms);  // a started cycle would have begun by now
    EXPECT_EQ(idle->runs(), 0);

    database_->journalManager()->beginOperation(QNJournalOperation::upload, "/sync/a", {});
    auto busy = makeManager();
    busy->recoverInterruptedOperations()->wait();
    EXPECT_TRUE(busy->waitForRuns(1));
    EXPECT_TRUE(database_->journalManager()->getInterruptedOperations().empty());
}

TEST_F(SyncManagerSeam, WithoutAJournalThereIsNothingToRecover) {
    database_->journalManager()->beginOperation(QNJournalOperation::upload, "/sync/a", {});
    auto manager = makeManager(false);
    EXPECT_FALSE(manager->recoverInterruptedOperations());
    EXPECT_EQ(database_->journalManager()->getInterruptedOperations().size(), 1u);
}

TEST_F(SyncManagerSeam, TheTriggerStartsACycleInItsOwnTaskAndHoldsTheManagerWeakly) {
    auto manager = makeManager();
    auto trigger = manager->makeSyncTrigger();
    manager->holdCycles(true);

    trigger();  // returns although the cycle is held up

    ASSERT_TRUE(manager->waitForRuns(1));
    EXPECT_NE(manager->lastThread(), std::this_thread::get_id());
    manager->holdCycles(false);

    std::weak_ptr<CountingSyncManager> weak = manager;
    manager.reset();
    for (int i = 0; i < 100 && !weak.expired(); ++i)
        std::this_thread::sleep_for(10ms);  // the finished cycle's task lets go
    ASSERT_TRUE(weak.expired());
    trigger();  // the manager is gone: nothing happens
}

TEST_F(SyncManagerSeam, StopAllOperationsEndsTasksAndForgetsAllButTrashedPaths) {
    auto manager = makeManager();
    std::vector<qn::TaskHandle> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(qn::startTask([](std::stop_token stop) { qn::sleepFor(1h, stop); }));
        manager->taskManager()->addTask(handles.back());
    }
    manager->downloadTracker()->insert("/d");
    manager->uploadTracker()->insert("/u");
    manager->recentDownloads()->mark("/rd");
    manager->recentUploads()->mark("/ru");
    manager->recentlyTrashed()->mark("/t");

    manager->stopAllOperations();

    for (const auto& handle : handles)
        EXPECT_TRUE(handle.isCancelled() && handle.isDone());
    EXPECT_TRUE(manager->taskManager()->cancelAllTasks().empty());
    EXPECT_FALSE(manager->downloadTracker()->contains("/d"));
    EXPECT_FALSE(manager->uploadTracker()->contains("/u"));
    EXPECT_FALSE(manager->recentDownloads()->isRecentlyDownloaded("/rd", 60));
    EXPECT_FALSE(manager->recentUploads()->isRecentlyUploaded("/ru", 60));
    EXPECT_TRUE(manager->recentlyTrashed()->isRecentlyTrashed("/t", 60));
}

TEST_F(SyncManagerSeam, TheContextIsBuiltOnceOnTheManagersOwnObjects) {
    auto manager = makeManager();
    const QNSyncContext& context = manager->syncContext();
    EXPECT_EQ(&context, &manager->syncContext());
    EXPECT_EQ(context.dbManager, database_);
    EXPECT_EQ(context.recentDownloads, manager->recentDownloads());
    EXPECT_EQ(context.recentUploads, manager->recentUploads());
    EXPECT_EQ(context.uploadTracker, manager->uploadTracker());

    context.downloadTracker->insert("/in-flight");
    EXPECT_TRUE(manager->downloadTracker()->contains("/in-flight"));
}

TEST(QNSyncManagerShared, IsOneInstanceWithTheProcessConstants) {
    TempHome home;
    const auto manager = QNSyncManager::shared();
    EXPECT_EQ(manager, QNSyncManager::shared());
    EXPECT_EQ(manager->constants(),
              QNSyncConstants(3, 3, 50, 100, 1.0, 2'000'000'000, 3'000'000'000));
    EXPECT_TRUE(std::filesystem::exists(home.dataHome() / "QNCofferSync" / "QNCofferSync.sqlite"));
}
