/*
 * Feeds path updates by hand into QNNetworkMonitor and checks what its subscribers and the log
 * receive. The source calls the monitor's handler directly, but the monitor deals with each update
 * later on the main queue, so the tests push, drain the queue and only then look at the results.
 * Updates that leave the connected state as it was are logged without being published. A last test
 * posts through NotificationCenter and checks the notification names.
 */
#include <gtest/gtest.h>

#include "core/model/QNNotificationNames.h"
#include "core/system/QNNetworkMonitor.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"

using qn::testing::LogCapture;

namespace {

// A path source the test drives by hand.
class ManualPathSource final : public QNNetworkPathSource {
  public:
    explicit ManualPathSource(QNNetworkPathStatus initial) : initial_(initial) {}
    // Reports the initial status from inside start, so a first update is already waiting on the
    // main queue once the monitor is built.
    void start(Handler handler) override {
        handler_ = std::move(handler);
        handler_(initial_);
    }
    // Runs the handler on the calling thread, which lets a test deliver updates from elsewhere. It
    // needs start to have stored a handler first.
    void push(QNNetworkPathStatus status) { handler_(status); }
    const Handler& handler() const { return handler_; }

  private:
    QNNetworkPathStatus initial_;
    Handler handler_;
};

// Puts a marker behind everything already queued and runs the queue until the marker is reached,
// so updates posted earlier have been handled by then. The five seconds keep a stuck queue from
// hanging the tests.
void drainMainQueue() {
    bool done = false;
    qn::MainQueue::post([&] { done = true; });
    qn::MainQueue::runUntil([&] { return done; }, std::chrono::seconds(5));
}

}  // namespace

TEST(NetworkMonitor, PublishesOnlyChangesAndLogsEveryUpdate) {
    qn::testing::ScopedLogLevel level("info");
    LogCapture log;
    auto owned = std::make_unique<ManualPathSource>(QNNetworkPathStatus::satisfied);
    // Taken before ownership moves into the monitor. The pointer may be used only while the
    // monitor lives.
    auto* source = owned.get();
    QNNetworkMonitor monitor(std::move(owned));
    std::vector<bool> published;
    // With false the subscriber is not handed the current value on joining, so the list holds
    // changes only.
    auto subscription = monitor.isConnectedPublisher().subscribe(
        [&](const bool& v) { published.push_back(v); }, false);
    // Handles the initial update. It is satisfied and the monitor already starts out as connected,
    // so nothing is published.
    drainMainQueue();
    EXPECT_TRUE(monitor.isConnected());

    source->push(QNNetworkPathStatus::unsatisfied);
    // requiresConnection counts as not connected and follows another such state. The four updates,
    // initial one included, therefore publish just false and true.
    source->push(QNNetworkPathStatus::requiresConnection);
    source->push(QNNetworkPathStatus::satisfied);
    drainMainQueue();
    EXPECT_EQ(published, (std::vector<bool>{false, true}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[INFO] [QNNetworkMonitor] Initializing...",
                  "[INFO] [QNNetworkMonitor] Monitor started.",
                  "[INFO] [QNNetworkMonitor] Raw Path Update. Status: Satisfied",
                  "[INFO] [QNNetworkMonitor] State is same as before (true), ignoring.",
                  "[INFO] [QNNetworkMonitor] Raw Path Update. Status: Unsatisfied",
                  "[INFO] [QNNetworkMonitor] State changed! Publishing: false",
                  "[INFO] [QNNetworkMonitor] Raw Path Update. Status: Unsatisfied",
                  "[INFO] [QNNetworkMonitor] State is same as before (false), ignoring.",
                  "[INFO] [QNNetworkMonitor] Raw Path Update. Status: Satisfied",
                  "[INFO] [QNNetworkMonitor] State changed! Publishing: true",
              }));
}

TEST(NetworkMonitor, UpdatesFromAnotherThreadArriveOnTheMainQueue) {
    LogCapture quiet;
    auto owned = std::make_unique<ManualPathSource>(QNNetworkPathStatus::unsatisfied);
    auto* source = owned.get();
    QNNetworkMonitor monitor(std::move(owned));
    // The initial unsatisfied update is still queued here. It is handled during the drain, which
    // is why false is published before the true from the other thread.
    EXPECT_TRUE(monitor.isConnected()) << "true until the first update is handled";
    std::vector<bool> published;
    bool allOnMain = true;
    auto subscription = monitor.isConnectedPublisher().subscribe(
        [&](const bool& v) {
            allOnMain = allOnMain && qn::MainQueue::isMainThread();
            published.push_back(v);
        },
        false);
    // Joining before the drain makes sure that the update is queued ahead of the drain's marker.
    std::thread([&] { source->push(QNNetworkPathStatus::satisfied); }).join();
    drainMainQueue();
    EXPECT_EQ(published, (std::vector<bool>{false, true})) << "in the order of the updates";
    EXPECT_TRUE(allOnMain);
}

// Updates still queued when the monitor goes, and updates a source delivers
// after that, are neither logged nor published.
TEST(NetworkMonitor, UpdatesAfterTheMonitorIsGoneAreIgnored) {
    qn::testing::ScopedLogLevel level("info");
    LogCapture log;
    auto owned = std::make_unique<ManualPathSource>(QNNetworkPathStatus::unsatisfied);
    auto* source = owned.get();
    std::vector<bool> published;
    QNNetworkPathSource::Handler keptHandler;
    qn::Subscription subscription;  // outlives the monitor
    {
        QNNetworkMonitor monitor(std::move(owned));
        subscription = monitor.isConnectedPublisher().subscribe(
            [&](const bool& v) { published.push_back(v); }, false);
        // A copy is needed because the source, and the handler stored in it, are destroyed with
        // the monitor at the end of this block.
        keptHandler = source->handler();  // a source that outlives its monitor
        // Only queued at this point: the block ends before the queue runs, so the update outlives
        // its monitor.
        source->push(QNNetworkPathStatus::satisfied);
    }
    keptHandler(QNNetworkPathStatus::unsatisfied);
    // Gives leftover updates their chance to run. Without the drain an empty list would prove
    // nothing.
    drainMainQueue();
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(log.count("Raw Path Update"), 0u);
    EXPECT_EQ(log.count("State"), 0u);
}

TEST(NotificationNames, ReachEveryObserver) {
    EXPECT_STREQ(QNNotificationName::authStatusChanged, "com.qnsyncapp.authStatusChanged");
    EXPECT_STREQ(QNNotificationName::authSessionExpired, "QNAuthSessionExpired");
    EXPECT_STREQ(QNNotificationName::syncDidEncounterNameConflict,
                 "QNSyncManager.syncDidEncounterNameConflict");
    // One observer registers with the constant and the other with the same text spelled out. Both
    // must be reached by one post, so names are matched by content and not by address.
    qn::NotificationCenter center;
    int seen = 0;
    auto a = center.addObserver(QNNotificationName::cofferFolderRecreated,
                                [&](const qn::Notification&) { ++seen; });
    auto b = center.addObserver("com.qnsyncapp.cofferFolderRecreated",
                                [&](const qn::Notification&) { ++seen; });
    center.post(QNNotificationName::cofferFolderRecreated);
    EXPECT_EQ(seen, 2);
}
