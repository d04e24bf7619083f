#include <gtest/gtest.h>

#include <thread>

#include "core/config/QNSettingsManager.h"
#include "core/system/QNBandwidthThrottler.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/ManualClock.h"

using namespace std::chrono_literals;
using qn::testing::ManualClock;

namespace {

// Sleeps by moving the manual clock, recording each pause; `duringPause`
// runs inside each pause (as another thread's work would).
struct ThrottlerFixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::vector<double> pauses;
    std::function<void()> duringPause;
    QNBandwidthThrottler throttler{clock,
                                   [this](std::chrono::nanoseconds d, const std::stop_token& s) {
                                       if (s.stop_requested())
                                           return false;
                                       pauses.push_back(std::chrono::duration<double>(d).count());
                                       clock->advance(d);
                                       if (duringPause)
                                           duringPause();
                                       return true;
                                   }};
};

}  // namespace

TEST(BandwidthThrottler, UnlimitedOrEmptyRequestsReturnAtOnce) {
    ThrottlerFixture f;
    f.throttler.requestTokens(1'000'000);
    f.throttler.setBytesPerSecond(-5);
    f.throttler.requestTokens(1'000'000);
    f.throttler.setBytesPerSecond(1000);
    f.throttler.requestTokens(0);
    f.throttler.requestTokens(-10);
    EXPECT_TRUE(f.pauses.empty());
}

TEST(BandwidthThrottler, RequestsBeyondTheBucketArePacedByTheRate) {
    ThrottlerFixture f;
    f.throttler.setBytesPerSecond(1000);
    f.throttler.requestTokens(1000);
    EXPECT_TRUE(f.pauses.empty()) << "a full bucket grants one second's worth at once";

    f.throttler.setBytesPerSecond(1000);
    f.throttler.requestTokens(2500);
    ASSERT_EQ(f.pauses.size(), 2u);
    EXPECT_DOUBLE_EQ(f.pauses[0], 1.0);
    EXPECT_DOUBLE_EQ(f.pauses[1], 0.5);
}

TEST(BandwidthThrottler, ShortWaitsAreAtLeastTenMilliseconds) {
    ThrottlerFixture f;
    f.throttler.setBytesPerSecond(1000);
    f.throttler.requestTokens(1000);
    f.throttler.requestTokens(2);
    ASSERT_FALSE(f.pauses.empty());
    EXPECT_DOUBLE_EQ(f.pauses[0], 0.01);
}

// Four threads drawing at once get no more between them than one bucket
// allows: its second's worth at the start, then the rate for the time that
// passed (each pause moves the shared clock on).
TEST(BandwidthThrottler, ConcurrentRequestsShareOneBucket) {
    auto clock = std::make_shared<ManualClock>();
    QNBandwidthThrottler throttler{clock, [&](std::chrono::nanoseconds d, const std::stop_token&) {
                                       clock->advance(d);
                                       return true;
                                   }};
    throttler.setBytesPerSecond(1000);
    const auto start = clock->now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                throttler.requestTokens(100);
        });
    }
    for (auto& t : threads)
        t.join();
    // 20,000 bytes granted: 1,000 from the full bucket, the rest at 1,000 per second.
    const double elapsed = std::chrono::duration<double>(clock->now() - start).count();
    EXPECT_GE(elapsed, 19.0 - 1e-6);
}

TEST(BandwidthThrottler, StopEndsTheWait) {
    ThrottlerFixture f;
    f.throttler.setBytesPerSecond(10);
    std::stop_source stop;
    stop.request_stop();
    f.throttler.requestTokens(1000, stop.get_token());
    EXPECT_TRUE(f.pauses.empty());
}

// A request reads the rate once: a change while it waits neither speeds it
// up nor slows it down; the bucket is refilled to the new rate at once.
TEST(BandwidthThrottler, AWaitingRequestKeepsTheRateItStartedWith) {
    for (int64_t newRate : {100, 100'000, 0}) {
        ThrottlerFixture f;
        f.throttler.setBytesPerSecond(1000);
        f.duringPause = [&] {
            f.duringPause = nullptr;
            f.throttler.setBytesPerSecond(newRate);
        };
        f.throttler.requestTokens(2500);
        EXPECT_EQ(f.pauses, (std::vector<double>{1.0, 0.5})) << "changed to " << newRate;
    }
}

TEST(BandwidthThrottler, AChangeOfRateRefillsTheBucketAtOnce) {
    ThrottlerFixture f;
    f.throttler.setBytesPerSecond(1000);
    f.throttler.requestTokens(1000);  // empties the bucket
    f.throttler.setBytesPerSecond(5000);
    f.throttler.requestTokens(5000);
    EXPECT_TRUE(f.pauses.empty());
}

// Transfers draw the allowance chunk by chunk, each chunk a request of its
// own: a running transfer follows a changed setting from its next chunk.
TEST(BandwidthThrottler, ARunningTransferFollowsTheSettingFromItsNextChunk) {
    ThrottlerFixture f;
    auto store = std::make_shared<qn::testing::InMemoryKeyValueStore>();
    store->set(int64_t(1000), "qnBandwidthLimitBytesPerSecond");
    QNSettingsManager settings(store, std::make_shared<qn::testing::FakeConfig>(), f.throttler);
    ASSERT_EQ(f.throttler.bytesPerSecond(), 1000);

    auto pausedFor = [&](auto chunkOfTransfer) {
        const size_t before = f.pauses.size();
        chunkOfTransfer();
        double total = 0;
        for (size_t i = before; i < f.pauses.size(); ++i)
            total += f.pauses[i];
        return total;
    };
    f.throttler.requestTokens(1000);  // the full bucket
    EXPECT_DOUBLE_EQ(pausedFor([&] { f.throttler.requestTokens(1000); }), 1.0);
    settings.setBandwidthLimitBytesPerSecond(4000);
    EXPECT_DOUBLE_EQ(pausedFor([&] { f.throttler.requestTokens(4000); }), 0.0) << "refilled";
    EXPECT_DOUBLE_EQ(pausedFor([&] { f.throttler.requestTokens(2000); }), 0.5);
    settings.setBandwidthLimitBytesPerSecond(0);
    EXPECT_DOUBLE_EQ(pausedFor([&] { f.throttler.requestTokens(1'000'000); }), 0.0) << "unlimited";
}
