/*
 * Checks how observed values and notifications reach their subscribers, and on which thread. A
 * subscription lasts as long as the object returned for it, so tests keep it in a variable and
 * reset it to stop delivery. Where delivery goes through the main queue, the test has to run that
 * queue before it can see the result.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/Published.h"

using namespace std::chrono_literals;

TEST(Published, DeliversCurrentValueAndChangesInOrder) {
    qn::Published<int> value(1);
    std::vector<int> seen;
    // Subscribing delivers the current value at once, which is the leading 1 in the result;
    // without duplicate removal both sets of 2 follow.
    auto sub = value.subscribe([&](const int& v) { seen.push_back(v); });
    value.set(2);
    value.set(2);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2}));
    sub.reset();
    value.set(3);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(value.get(), 3);
}

TEST(Published, RemoveDuplicatesSkipsEqualValues) {
    qn::Published<bool> flag(true, /*removeDuplicates=*/true);
    std::vector<bool> seen;
    // The false turns off the first delivery, but the current value still counts for comparison:
    // setting true again is skipped.
    auto sub = flag.subscribe([&](const bool& v) { seen.push_back(v); }, false);
    flag.set(true);
    flag.set(false);
    flag.set(false);
    flag.set(true);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

TEST(Published, ChangesFromAWorkerArriveOnTheMainQueue) {
    qn::Published<int> value(0);
    bool onMain = false;
    int last = 0;
    auto sub = value.subscribe(
        [&](const int& v) {
            onMain = qn::MainQueue::isMainThread();
            last = v;
        },
        false);
    std::thread([&] { value.set(7); }).join();
    // The callback runs inside this call on the main thread, so last and onMain need no lock.
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return last == 7; }, 2s));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(value.get(), 7);
}

TEST(NotificationCenter, DeliversOnPostingThreadOrMainQueue) {
    qn::NotificationCenter center;
    std::thread::id direct, main;
    int mainCount = 0;
    auto a = center.addObserver(
        "n", [&](const qn::Notification&) { direct = std::this_thread::get_id(); });
    auto b = center.addObserver(
        "n",
        [&](const qn::Notification& note) {
            main = std::this_thread::get_id();
            mainCount += std::any_cast<int>(note.userInfo.at("k"));
        },
        qn::NotificationCenter::Delivery::mainQueue);
    auto other = center.addObserver("other", [&](const qn::Notification&) { FAIL(); });
    std::thread::id worker;
    std::thread([&] {
        worker = std::this_thread::get_id();
        center.post("n", {{"k", 5}});
    }).join();
    // Direct delivery happens during post, so the value is already there after the join, before
    // the main queue has run.
    EXPECT_EQ(direct, worker);
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return mainCount == 5; }, 2s));
    EXPECT_EQ(main, std::this_thread::get_id());
}

TEST(NotificationCenter, RemovedObserversAreNotCalled) {
    qn::NotificationCenter center;
    int calls = 0;
    auto sub = center.addObserver("n", [&](const qn::Notification&) { ++calls; });
    center.post("n");
    sub.reset();
    center.post("n");
    EXPECT_EQ(calls, 1);
}
