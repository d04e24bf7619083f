#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/TimerScheduler.h"

using namespace std::chrono_literals;
using qn::MainQueue;

TEST(MainQueue, RunsPostedWorkInOrderOnTheMainThread) {
    std::vector<int> order;
    bool onMain = true;
    std::thread([&] {
        for (int i = 0; i < 5; ++i) {
            MainQueue::post([&, i] {
                onMain = onMain && MainQueue::isMainThread();
                order.push_back(i);
            });
        }
    }).join();
    ASSERT_TRUE(MainQueue::runUntil([&] { return order.size() == 5; }, 2s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(onMain);
}

TEST(MainQueue, TimersFireAfterTheirDelayAndCanBeCancelled) {
    bool fired = false, cancelledFired = false;
    int repeats = 0;
    MainQueue::postAfter(20ms, [&] { fired = true; });
    const auto cancelled = MainQueue::postAfter(10ms, [&] { cancelledFired = true; });
    MainQueue::cancelTimer(cancelled);
    MainQueue::addRepeatingTimer(5ms, [&] { return ++repeats < 3; });
    EXPECT_TRUE(MainQueue::runUntil([&] { return fired && repeats == 3; }, 2s));
    MainQueue::runUntil([] { return false; }, 30ms);
    EXPECT_FALSE(cancelledFired);
    EXPECT_EQ(repeats, 3);
}

TEST(MainQueue, IsMainThreadIsFalseOnWorkers) {
    bool worker = true;
    std::thread([&] { worker = MainQueue::isMainThread(); }).join();
    EXPECT_TRUE(MainQueue::isMainThread());
    EXPECT_FALSE(worker);
}

// The main queue's timers share one wake-up: each still fires at its own
// time, equal times in scheduling order, cancelled ones never, and one that
// turns the main loop itself lets the others fire meanwhile.
//
// Every expected order follows from the scheduling order alone (delays that
// never decrease, and a timer scheduled from another due no earlier than the
// ones before it), so a slow machine cannot reorder them.
TEST(MainQueueTimers, FireInDueOrderAndMayTurnTheLoopThemselves) {
    const auto timers = qn::TimerScheduler::mainQueue();
    std::vector<std::string> fired;
    // A far timer first: the shared wake-up must move earlier for the rest.
    const auto far = timers->schedule(10min, [&] { fired.push_back("far"); });
    timers->schedule(0ms, [&] {
        fired.push_back("0");
        timers->schedule(30ms, [&] { fired.push_back("30 from a timer"); });
    });
    bool nestedSawLater = false;
    timers->schedule(5ms, [&] {
        fired.push_back("5 waits");
        nestedSawLater = MainQueue::runUntil([&] { return fired.size() >= 6; }, 10s);
    });
    timers->schedule(10ms, [&] { fired.push_back("10a"); });
    timers->schedule(10ms, [&] { fired.push_back("10b"); });
    const auto cancelled = timers->schedule(20ms, [&] { fired.push_back("cancelled"); });
    timers->schedule(30ms, [&] { fired.push_back("30"); });
    timers->cancel(cancelled);
    timers->cancel(cancelled);  // twice is harmless

    ASSERT_TRUE(MainQueue::runUntil([&] { return fired.size() == 6; }, 10s));
    timers->cancel(far);
    // The cancelled timer was due before the last two, so it would be listed.
    EXPECT_EQ(fired,
              (std::vector<std::string>{"0", "5 waits", "10a", "10b", "30", "30 from a timer"}));
    EXPECT_TRUE(nestedSawLater);
}
