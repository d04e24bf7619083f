/*
 * Drives a QNSyncManager through ManagerFixture and checks its visible state and what makes it
 * start a sync. The planner's call count stands for the number of syncs started. Syncs begin
 * asynchronously, so tests wait for that count with pumpUntil, while timer effects appear only
 * when the test advances the timers. stopAllOperations is run off the main queue throughout, with
 * runOffMainQueue reporting whether it completed.
 */
#include <gtest/gtest.h>

#include "ManagerFixture.h"
#include "support/LogCapture.h"

using namespace qn::testing;
using namespace std::chrono_literals;

TEST(SyncManager, StartsIdleWithNothingPending) {
    ManagerFixture fx;
    EXPECT_EQ(fx.manager->syncStatus(), QNSyncStatus::idle());
    EXPECT_EQ(fx.manager->pluginStatus(), PluginStatus::notFound());
    EXPECT_EQ(fx.manager->syncProgress(), 0.0);
    EXPECT_EQ(fx.manager->lastSyncedFile(), std::nullopt);
    EXPECT_FALSE(fx.manager->isPaused());
    EXPECT_FALSE(fx.manager->isWatcherSuspended());
}

TEST(SyncManager, PauseAndResume) {
    ManagerFixture fx;
    LogCapture log;
    // Resuming a manager that is not paused must not even write a log line.
    fx.manager->resume();  // not paused: nothing at all
    EXPECT_TRUE(log.lines().empty());

    fx.manager->togglePause();
    fx.pumpUntil([&] { return fx.manager->syncStatus() == QNSyncStatus::paused(); });
    EXPECT_TRUE(fx.manager->isPaused());

    fx.manager->togglePause();  // leaving the pause starts a sync
    EXPECT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 1; }));
    EXPECT_FALSE(fx.manager->isPaused());

    // Pausing and resuming this way differs from a second togglePause: the pause ends, but no sync
    // follows.
    fx.manager->togglePause();
    fx.manager->resume();
    fx.pumpUntil([&] { return fx.manager->syncStatus() == QNSyncStatus::idle(); });
    EXPECT_FALSE(fx.manager->isPaused());
    EXPECT_TRUE(log.contains("[INFO] Sync manager has been resumed."));
    // Gives a delayed sync time to show up. The count stays at the 1 that came from leaving the
    // first pause.
    fx.timers->advance(1s);
    EXPECT_EQ(fx.planner->calls(), 1) << "resume() starts no sync";
}

TEST(SyncManager, TheSchedulersTriggerDoesNothingWhilePaused) {
    ManagerFixture fx;
    // The scheduler keeps a timer only in bidirectional mode, so the mode is set before start().
    fx.settings->setSyncMode(QNSyncMode::bidirectional);
    fx.manager->start();
    fx.manager->togglePause();
    // A full interval passes during the pause. Its trigger is dropped, not saved up: call 1 comes
    // from the unpause and call 2 from the next interval.
    fx.timers->advance(60s);
    fx.manager->togglePause();
    EXPECT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 1; })) << "only the unpause";
    fx.timers->advance(60s);
    EXPECT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 2; })) << "the timer again";
}

TEST(SyncManager, TheWatcherListensAgainTwoSecondsAfterTheLastRelease) {
    ManagerFixture fx;
    // Suspensions are counted, so two of them need two releases.
    fx.manager->suspendWatcher();
    fx.manager->suspendWatcher();
    EXPECT_TRUE(fx.manager->isWatcherSuspended());
    fx.manager->unsuspendWatcher();
    fx.timers->advance(1s);
    // The last release comes at 1 s, so the watcher listens again at 3 s: still suspended at 2 s
    // and at 2.999 s, free one millisecond later.
    fx.manager->unsuspendWatcher();
    fx.timers->advance(1s);
    EXPECT_TRUE(fx.manager->isWatcherSuspended()) << "the first release took effect alone";
    fx.timers->advance(999ms);
    EXPECT_TRUE(fx.manager->isWatcherSuspended());
    fx.timers->advance(1ms);
    EXPECT_FALSE(fx.manager->isWatcherSuspended());

    fx.manager->unsuspendWatcher();  // a release without a suspension
    fx.manager->suspendWatcher();
    fx.timers->advance(2s);
    EXPECT_FALSE(fx.manager->isWatcherSuspended()) << "the stray release ate this suspension";
}

TEST(SyncManager, SuspensionsFromWorkersAreSeenOnTheMainQueueBeforeTheyReturn) {
    ManagerFixture fx;
    EXPECT_TRUE(runOffMainQueue([&] { fx.manager->suspendWatcher(); }));
    // Checked with no pumping in between, since the suspension has to be in effect by the time the
    // worker's call has returned.
    EXPECT_TRUE(fx.manager->isWatcherSuspended());
}

TEST(SyncManager, StoppingEverythingLeavesItPausedWithNothingPendingAndNoTimer) {
    ManagerFixture fx;
    fx.settings->setSyncMode(QNSyncMode::bidirectional);
    fx.manager->start();
    ASSERT_TRUE(fx.manager->scheduler()->hasTimer());
    // Fills the trackers, marks, progress and conflicts first, so that the checks after the stop
    // cannot pass on values that were empty all along.
    fx.manager->downloadTracker()->insert("/d");
    fx.manager->uploadTracker()->insert("/u");
    fx.manager->recentDownloads()->mark("rd");
    fx.manager->recentUploads()->mark("ru");
    fx.manager->recentlyTrashed()->mark("t");
    fx.manager->updateProgress(1, 2);
    fx.manager->setPendingConflicts(
        {QNConflictEvent(QNFileRecord{}, CofferDocument{}, QNConflictType::collision)});

    LogCapture log;
    EXPECT_TRUE(runOffMainQueue([&] { fx.manager->stopAllOperations(); }));

    EXPECT_FALSE(fx.manager->downloadTracker()->contains("/d"));
    EXPECT_FALSE(fx.manager->uploadTracker()->contains("/u"));
    EXPECT_FALSE(fx.manager->recentDownloads()->isRecentlyDownloaded("rd", 60));
    EXPECT_FALSE(fx.manager->recentUploads()->isRecentlyUploaded("ru", 60));
    // The trash marks outlive the stop, unlike the download and upload marks above.
    EXPECT_TRUE(fx.manager->recentlyTrashed()->isRecentlyTrashed("t", 60));
    EXPECT_EQ(fx.manager->syncStatus(), QNSyncStatus::paused());
    EXPECT_TRUE(fx.manager->isPaused());
    EXPECT_EQ(fx.manager->pendingFilesCount(), 0);
    EXPECT_EQ(fx.manager->pendingConflictsCount(), 0);
    EXPECT_TRUE(fx.manager->pendingConflicts().empty());
    // Progress stood at 1 / 2 = 0.5 before the stop.
    EXPECT_EQ(fx.manager->syncProgress(), 0.0);
    EXPECT_FALSE(fx.manager->scheduler()->hasTimer());
    EXPECT_TRUE(log.contains("[INFO] Stopping all sync operations..."));
    EXPECT_TRUE(log.contains("[INFO] All sync operations stopped and cancelled."));

    // Signing in again resumes the manager, which brings the timer back.
    fx.manager->resume();
    EXPECT_TRUE(fx.manager->scheduler()->hasTimer());
}

// The settings window's Resume leaves a stop as the tray's does: the timer
// comes back, and a sync starts at once.
TEST(SyncManager, LeavingAStopsPauseBringsTheTimerBackAndSyncs) {
    ManagerFixture fx;
    fx.settings->setSyncMode(QNSyncMode::bidirectional);
    fx.manager->start();
    EXPECT_TRUE(runOffMainQueue([&] { fx.manager->stopAllOperations(); }));
    // Makes sure the stop removed the timer; otherwise the check after the toggle would prove
    // nothing.
    ASSERT_FALSE(fx.manager->scheduler()->hasTimer());

    fx.manager->togglePause();
    EXPECT_FALSE(fx.manager->isPaused());
    EXPECT_TRUE(fx.manager->scheduler()->hasTimer());
    EXPECT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 1; }));
    // The first call came from leaving the pause. A second one after a full interval shows that
    // the restored timer really fires.
    fx.timers->advance(60s);
    EXPECT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 2; })) << "the timer's sync";
}

TEST(SyncManager, StoppingCancelsARunningCycleAndWaitsForIt) {
    ManagerFixture fx;
    for (int i = 0; i < 5; ++i)
        fx.planner->plan.downloads.push_back(FakeCloud::documentOf({"d" + std::to_string(i), "x"}));
    // The gate is never opened in this test, so the held downloads can end only through the
    // cancellation.
    fx.operations->closeGate();
    fx.manager->sync();
    ASSERT_TRUE(fx.pumpUntil([&] { return fx.operations->inFlight() == 3; }));
    EXPECT_TRUE(runOffMainQueue([&] { fx.manager->stopAllOperations(); }));
    // Read right after the stop returns: it must have waited for the three running downloads. The
    // other two of the five never started.
    EXPECT_EQ(fx.operations->inFlight(), 0);
    EXPECT_EQ(fx.operations->callsOf("download").size(), 3u);
    EXPECT_EQ(fx.manager->syncStatus(), QNSyncStatus::paused());
    EXPECT_FALSE(fx.manager->isSyncTaskGroupActive());
}

TEST(SyncManager, OnlyAReturnOfTheNetworkStartsASync) {
    ManagerFixture fx;
    LogCapture log;
    // Only a change from false to true counts. Setting true again and losing the connection both
    // leave the planner alone.
    fx.networkConnected->set(true);  // the current value again
    fx.networkConnected->set(false);
    EXPECT_EQ(fx.planner->calls(), 0);
    fx.networkConnected->set(true);
    EXPECT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 1; }));
    EXPECT_EQ(log.count("[INFO] Network connectivity restored. Triggering sync."), 1u);
}

TEST(SyncManager, ProgressIsAFractionOfTheTotal) {
    ManagerFixture fx;
    fx.manager->updateProgress(2, 4);
    EXPECT_EQ(fx.manager->syncProgress(), 0.5);
    // A total of zero gives 0.0 instead of a division by zero.
    fx.manager->updateProgress(3, 0);
    EXPECT_EQ(fx.manager->syncProgress(), 0.0);
}

TEST(SyncManager, RecoveryOfInterruptedTransfersEndsWithASync) {
    ManagerFixture fx;
    // Leaves an upload that was begun but never completed, which is what the journal reports as
    // interrupted.
    fx.db->journalManager()->beginOperation(QNJournalOperation::upload, (fx.folder / "a").string(),
                                            {});
    // Waits for the recovery itself; the sync that follows it is awaited separately by pumping the
    // main loop.
    fx.manager->recoverInterruptedOperations()->wait();
    EXPECT_TRUE(fx.pumpUntil([&] { return fx.planner->calls() == 1; }));
    EXPECT_TRUE(fx.db->journalManager()->getInterruptedOperations().empty());
}

TEST(SyncManager, TheTriggerHoldsTheManagerWeakly) {
    auto fx = std::make_unique<ManagerFixture>();
    auto trigger = fx->manager->makeSyncTrigger();
    std::weak_ptr<QNSyncManager> weak = fx->manager;
    // Drops the fixture's reference while the trigger still exists. The weak pointer expires only
    // if the trigger owns no share of the manager.
    fx->manager.reset();
    EXPECT_TRUE(weak.expired());
    trigger();  // the manager is gone: nothing happens
}

TEST(SyncManager, TheContextIsBuiltOnceOnTheManagersOwnObjects) {
    ManagerFixture fx;
    const QNSyncContext& context = fx.manager->syncContext();
    // The same address twice means that the context is kept and not rebuilt on each call.
    EXPECT_EQ(&context, &fx.manager->syncContext());
    // These compare identity, not content: the context has to share the manager's own objects, or
    // marks set through one would be missed by the other.
    EXPECT_EQ(context.dbManager, fx.db);
    EXPECT_EQ(context.recentDownloads, fx.manager->recentDownloads());
    EXPECT_EQ(context.recentUploads, fx.manager->recentUploads());
    EXPECT_EQ(context.downloadTracker, fx.manager->downloadTracker());
    EXPECT_EQ(context.uploadTracker, fx.manager->uploadTracker());
}
