#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/MainQueue.h"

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
