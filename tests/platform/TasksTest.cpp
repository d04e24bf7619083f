/*
 * Checks that tasks can be waited for and cancelled, and that an executor respects its bound and
 * cleans up when destroyed. Cancelling only requests a stop; a task ends early because it passes
 * its stop token to sleepFor, which then returns false.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Tasks.h"

using namespace std::chrono_literals;

TEST(Tasks, StartTaskRunsAndWaitReturnsWhenDone) {
    std::atomic<bool> ran{false};
    auto handle = qn::startTask([&](std::stop_token) { ran = true; });
    handle.wait();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(handle.isDone());
}

TEST(Tasks, CancelInterruptsASleepingTask) {
    std::atomic<bool> completedSleep{true};
    auto handle =
        qn::startTask([&](std::stop_token stop) { completedSleep = qn::sleepFor(60s, stop); });
    // The cancel may come before the task starts to sleep; the result is the same, as sleepFor
    // also returns false for a token already stopped.
    handle.cancel();
    handle.wait();
    EXPECT_FALSE(completedSleep);
    EXPECT_TRUE(handle.isCancelled());
}

TEST(Tasks, SleepForWaitsTheFullTimeWithoutStop) {
    std::stop_source source;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(qn::sleepFor(20ms, source.get_token()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    source.request_stop();
    EXPECT_FALSE(qn::sleepFor(20ms, source.get_token()));
}

TEST(WorkerExecutor, NeverRunsMoreThanItsBound) {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, peak = 0, done = 0;
    bool full = false;
    std::vector<qn::TaskHandle> handles;
    {
        qn::WorkerExecutor executor(3);
        for (int i = 0; i < 12; ++i) {
            handles.push_back(executor.submit([&](std::stop_token) {
                std::unique_lock lock(mutex);
                peak = std::max(peak, ++running);
                // The first bodies wait until the bound is reached, so it
                // is reached whatever the machine's pace; later ones pass.
                full = full || running == 3;
                changed.notify_all();
                // Waiting releases the mutex, which lets the other bodies enter and raise the
                // count to 3. The time limit keeps the test from hanging if the bound is never
                // reached.
                changed.wait_for(lock, 30s, [&] { return full; });
                --running;
                ++done;
            }));
        }
        // The wait must come before the executor leaves its scope, since destruction drops work
        // still queued.
        for (auto& h : handles)
            h.wait();
    }
    EXPECT_EQ(done, 12);
    EXPECT_EQ(peak, 3);
}

TEST(WorkerExecutor, DestructionCancelsRunningAndDropsQueuedWork) {
    std::atomic<int> started{0};
    qn::TaskHandle queued;
    {
        qn::WorkerExecutor executor(1);
        executor.submit([&](std::stop_token stop) {
            ++started;
            qn::sleepFor(60s, stop);
        });
        queued = executor.submit([&](std::stop_token) { ++started; });
        // Without this wait the executor could be destroyed before the first task began, and
        // started might stay 0.
        while (started == 0)
            std::this_thread::yield();
    }
    EXPECT_TRUE(queued.isDone());
    EXPECT_TRUE(queued.isCancelled());
    EXPECT_EQ(started, 1);
}
