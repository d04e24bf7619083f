/*
 * Checks when QNSyncScheduler asks for a sync, with time moved by hand through ManualTimers.
 * SchedulerFixture counts the calls to performSync, and each test starts the scheduler, then
 * changes the mode, the sign-in value or the clock. Syncs come from a repeating timer that exists
 * only in bidirectional mode, and from authentication notifications, which work without that
 * timer.
 */
#include <gtest/gtest.h>

#include "coordination/QNSyncScheduler.h"
#include "core/config/QNSettingsManager.h"
#include "core/model/QNNotificationNames.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/LogCapture.h"
#include "support/ManualTimers.h"

using namespace qn::testing;
using namespace std::chrono_literals;

namespace {

struct SchedulerFixture {
    // This body runs after the members are initialised, so the scheduler already exists when
    // interval and mode are set. Both are in place before a test calls start().
    explicit SchedulerFixture(QNSyncMode mode, double interval = 60) {
        config->syncIntervalValue = interval;
        settings->setSyncMode(mode);
    }

    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>();
    QNBandwidthThrottler throttler;
    std::shared_ptr<QNSettingsManager> settings = std::make_shared<QNSettingsManager>(
        std::make_shared<InMemoryKeyValueStore>(), config, throttler);
    std::shared_ptr<qn::Published<bool>> signedIn = std::make_shared<qn::Published<bool>>(true);
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    qn::NotificationCenter center;
    int syncs = 0;
    // Declared last because its initialiser uses the settings, the sign-in value, the timers and
    // the notification centre above.
    std::shared_ptr<QNSyncScheduler> scheduler = QNSyncScheduler::create({
        .settingsManager = settings,
        .isAuthenticated = signedIn,
        .constants = QNSyncConstants(3, 3, 50, 100, 1.0, 2'000'000'000, 3'000'000'000),
        .performSync = [this] { ++syncs; },
        .timers = timers,
        .notificationCenter = &center,
    });
};

}  // namespace

TEST(SyncScheduler, CloudOnlyModeHasNoTimer) {
    SchedulerFixture fx(QNSyncMode::cloudOnly);
    LogCapture log;
    fx.scheduler->start();
    EXPECT_FALSE(fx.scheduler->hasTimer());
    EXPECT_TRUE(log.contains("[INFO] Auto Sync timer suspended because Sync Mode is Cloud-Only."));
    // An hour would hold sixty intervals of the default length, so a hidden timer would show in
    // the count.
    fx.timers->advance(1h);
    EXPECT_EQ(fx.syncs, 0);
}

TEST(SyncScheduler, BidirectionalModeSyncsEveryIntervalFromOneIntervalAfterStart) {
    SchedulerFixture fx(QNSyncMode::bidirectional);
    LogCapture log;
    fx.scheduler->start();
    EXPECT_TRUE(log.contains("[INFO] Auto Sync enabled. Scheduling sync every 60 seconds."));
    fx.timers->advance(59s);
    EXPECT_EQ(fx.syncs, 0);
    fx.timers->advance(1s);
    EXPECT_EQ(fx.syncs, 1);
    // The clock goes from 60 s to 180 s, which adds the syncs due at 120 s and 180 s.
    fx.timers->advance(120s);
    EXPECT_EQ(fx.syncs, 3);
}

TEST(SyncScheduler, AnUnusableIntervalFallsBackToSixtySeconds) {
    // NaN is listed separately because every ordered comparison with it is false, so a check such
    // as "interval <= 0" would let it through.
    for (double interval : {0.0, -5.0, std::nan("")}) {
        SchedulerFixture fx(QNSyncMode::bidirectional, interval);
        fx.scheduler->start();
        fx.timers->advance(59s);
        EXPECT_EQ(fx.syncs, 0) << interval;
        fx.timers->advance(1s);
        EXPECT_EQ(fx.syncs, 1) << interval;
    }
}

TEST(SyncScheduler, AnAuthenticationChangeSyncsNowAndAgainLaterWhileSignedIn) {
    // Cloud-only mode has no timer, so each sync counted here comes from the notification.
    SchedulerFixture fx(QNSyncMode::cloudOnly);
    fx.scheduler->start();
    fx.center.post(QNNotificationName::authStatusChanged);  // delivered at once on the main thread
    EXPECT_EQ(fx.syncs, 1);
    // The follow-up sync is due exactly 3 s after the notification: not at 2.999 s, but one
    // millisecond later.
    fx.timers->advance(2999ms);
    EXPECT_EQ(fx.syncs, 1);
    fx.timers->advance(1ms);
    EXPECT_EQ(fx.syncs, 2);

    // While signed out, the same notification causes neither the immediate sync nor the later one.
    fx.signedIn->set(false);
    fx.center.post(QNNotificationName::authStatusChanged);
    fx.timers->advance(10s);
    EXPECT_EQ(fx.syncs, 2);
}

// The timer follows the sync mode, and comes back with a sign-in after a
// stop of all operations removed it.
TEST(SyncScheduler, TheTimerIsRebuiltOnModeChangesAndOnSigningIn) {
    SchedulerFixture fx(QNSyncMode::cloudOnly);
    fx.scheduler->start();
    fx.settings->setSyncMode(QNSyncMode::bidirectional);
    EXPECT_TRUE(fx.scheduler->hasTimer()) << "switching to bidirectional";
    fx.timers->advance(30s);
    // Setting the same mode again at 30 s moves the next sync from 60 s to 90 s. The count is
    // therefore still 0 at 89 s.
    fx.settings->setSyncMode(QNSyncMode::bidirectional);  // a rebuild restarts the interval
    fx.timers->advance(59s);
    EXPECT_EQ(fx.syncs, 0);
    fx.timers->advance(1s);
    EXPECT_EQ(fx.syncs, 1);

    fx.settings->setSyncMode(QNSyncMode::cloudOnly);
    EXPECT_FALSE(fx.scheduler->hasTimer()) << "switching to cloud-only";

    fx.settings->setSyncMode(QNSyncMode::bidirectional);
    fx.signedIn->set(false);
    fx.scheduler->invalidateTimer();  // signing out stops all operations
    // Ten minutes without a timer add nothing to the count.
    fx.timers->advance(10min);
    EXPECT_EQ(fx.syncs, 1);
    fx.signedIn->set(true);
    EXPECT_TRUE(fx.scheduler->hasTimer()) << "signing in again";
    fx.timers->advance(60s);
    // Exactly one more than before: the sign-in value brought the timer back but started no sync
    // by itself.
    EXPECT_EQ(fx.syncs, 2);
}
