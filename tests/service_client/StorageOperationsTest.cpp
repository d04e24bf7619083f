#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "OperationsFixture.h"
#include "support/LogCapture.h"

using namespace qn::testing;
using nlohmann::json;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr auto kPastReuse = QNStorageFigureCache::kReuse + std::chrono::seconds(1);

// Answers "api/usage" with `body` and records nothing else.
void serveUsage(OperationsFixture& fx, json body, long status = 200) {
    fx.transport->setHandler([body, status](const HttpRequest& request) {
        return pathOf(request.url) == "/api/usage" ? respondJson(status, body)
                                                   : FakeHttpTransport::respond(404);
    });
}

TEST(StorageOperations, TheLimitDefaultsToOneGigabyteWithoutAPlan) {
    OperationsFixture fx;
    struct Case {
        json body;
        int64_t limit;
    };
    const Case cases[] = {
        {usageJson(5, std::nullopt), 1'000'000'000},
        {{{"usage", {{"storage", {{"total", 5}}}}}, {"plan", nullptr}}, 1'000'000'000},
        {{{"usage", {{"storage", {{"total", 5}}}}}, {"plan", json::object()}}, 1'000'000'000},
        {usageJson(5, 2048), 2048},
    };
    for (const Case& c : cases) {
        serveUsage(fx, c.body);
        const QNStorageFigures figures = fx.service->fetchStorageUsage();
        EXPECT_EQ(figures.used, 5) << c.body.dump();
        EXPECT_EQ(figures.limit, c.limit) << c.body.dump();
    }
}

TEST(StorageOperations, AnUploadMayFillTheQuotaExactlyButNotBeyond) {
    OperationsFixture fx;
    LogCapture log;
    struct Case {
        int64_t used, limit, bytes;
        bool refused;
    };
    const Case cases[] = {
        {900, 1000, 100, false},    {900, 1000, 101, true},    {0, 1000, 0, false},
        {kMax - 1, kMax, 1, false}, {kMax - 1, kMax, 2, true}, {1000, 1000, 1, true},
    };
    for (const Case& c : cases) {
        serveUsage(fx, usageJson(c.used, c.limit));
        // Past the reuse of the last case's figures: each case fetches its own.
        fx.clock->advance(kPastReuse);
        try {
            fx.service->checkStorageAvailability(c.bytes);
            EXPECT_FALSE(c.refused) << c.used << "+" << c.bytes;
        } catch (const QNError& error) {
            EXPECT_TRUE(c.refused) << c.used << "+" << c.bytes;
            EXPECT_EQ(error.domain(), "QNAPIService");
            EXPECT_EQ(error.code(), 413);
            EXPECT_EQ(error.description(), "Storage quota exceeded. Cannot upload file.");
        }
    }
    EXPECT_TRUE(log.contains("[ERROR] Storage quota exceeded! Used: 900, Limit: 1000, File: 101"));

    serveUsage(fx, json::object(), 404);
    fx.clock->advance(kPastReuse);
    try {
        fx.service->checkStorageAvailability(1);
        ADD_FAILURE() << "a failed fetch let the upload go";
    } catch (const QNError& error) {
        EXPECT_EQ(error.code(), 404);
    }
}

TEST(StorageOperations, AStorageCheckPostsItsFiguresUnlessThePlanIsUnlimited) {
    OperationsFixture fx;
    LogCapture log;
    serveUsage(fx, usageJson(849, 1000));
    fx.service->checkStorageUsageAndNotify();
    ASSERT_TRUE(fx.waitForPosts(1));
    EXPECT_EQ(fx.posted[0], std::make_pair(int64_t{849}, int64_t{1000}));
    EXPECT_TRUE(fx.presenter->shown.empty());

    // One check finds an unlimited plan, the other no usage at all.
    fx.transport->setHandler([](const HttpRequest&) { return FakeHttpTransport::respond(404); });
    fx.transport->enqueue(respondJson(200, usageJson(kMax, kMax)));
    fx.service->checkStorageUsageAndNotify();
    fx.service->checkStorageUsageAndNotify();
    fx.settle();
    EXPECT_EQ(fx.posted.size(), 1u);
    EXPECT_EQ(log.count("[ERROR] Failed to check storage usage: "), 1u);
}

TEST(StorageOperations, ConstructionChecksWhenAskedAndSignedIn) {
    OperationsFixture fx;
    serveUsage(fx, usageJson(1500, 1000));
    auto checking = fx.makeService(true);
    ASSERT_TRUE(fx.waitForPosts(1));
    ASSERT_EQ(fx.presenter->shown.size(), 1u);
    EXPECT_EQ(fx.presenter->shown[0].style, QNStorageAlert::Style::critical);

    fx.tokens->set(std::nullopt, std::nullopt);
    const size_t before = fx.transport->requestCount();
    auto signedOut = fx.makeService(true);
    fx.settle();
    EXPECT_EQ(fx.transport->requestCount(), before);
}

// Answers "api/usage" with the figures `usage` holds at the time of the
// request, and counts those requests.
struct CountedUsage {
    std::atomic<int64_t> used{0};
    std::atomic<int64_t> limit{1000};
    std::atomic<int> requests{0};

    // While closed, answers wait until it opens.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = true;

    void serveOn(OperationsFixture& fx) {
        fx.transport->setHandler([this](const HttpRequest& request) {
            if (pathOf(request.url) != "/api/usage")
                return FakeHttpTransport::respond(404);
            ++requests;
            std::unique_lock lock(gateMutex);
            gateChanged.wait(lock, [this] { return gateOpen; });
            return respondJson(200, usageJson(used.load(), limit.load()));
        });
    }
    void setGate(bool open) {
        {
            std::lock_guard lock(gateMutex);
            gateOpen = open;
        }
        gateChanged.notify_all();
    }
};

TEST(StorageOperations, RecentFiguresLetUploadsPassButOnlyFreshOnesRefuse) {
    OperationsFixture fx;
    CountedUsage usage;
    usage.used = 900;
    usage.serveOn(fx);

    fx.service->checkStorageAvailability(40);
    fx.service->checkStorageAvailability(40);
    fx.service->checkStorageAvailability(20);
    EXPECT_EQ(usage.requests.load(), 1) << "the first figures and the bytes since let both in";

    // 900 + 100 let in + 1 would not fit; fresh figures say the uploads
    // replaced older content meanwhile, and let it in.
    usage.used = 950;
    fx.service->checkStorageAvailability(1);
    EXPECT_EQ(usage.requests.load(), 2);

    // Fresh figures that do not fit refuse.
    usage.used = 1000;
    EXPECT_THROW(fx.service->checkStorageAvailability(50), QNError);
    EXPECT_EQ(usage.requests.load(), 3);

    // Kept figures that say full are not trusted either: the room came back.
    usage.used = 0;
    fx.service->checkStorageAvailability(1);
    fx.service->checkStorageAvailability(1);
    EXPECT_EQ(usage.requests.load(), 4);

    // Figures past their reuse are fetched again.
    fx.clock->advance(kPastReuse);
    fx.service->checkStorageAvailability(1);
    EXPECT_EQ(usage.requests.load(), 5);
}

TEST(StorageOperations, UploadsCheckingTogetherWithoutFiguresShareOneRequest) {
    OperationsFixture fx;
    CountedUsage usage;
    usage.used = 900;
    usage.setGate(false);
    usage.serveOn(fx);
    std::vector<std::thread> uploads;
    std::atomic<int> refused{0}, started{0};
    for (int i = 0; i < 3; ++i) {
        uploads.emplace_back([&] {
            ++started;
            try {
                fx.service->checkStorageAvailability(30);
            } catch (const QNError&) {
                ++refused;
            }
        });
    }
    // The first answer is held until every upload asked: uploads that did not
    // share it would each have sent a request of their own meanwhile (and
    // end the wait); those that share it wait for it.
    while (started < 3 || usage.requests == 0)
        std::this_thread::yield();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (usage.requests < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    usage.setGate(true);
    for (auto& upload : uploads)
        upload.join();
    EXPECT_EQ(usage.requests.load(), 1);
    EXPECT_EQ(refused.load(), 0);
    // 900 + 90 let in: 20 more do not fit the kept figures; the fresh ones,
    // with the uploads arrived, refuse them.
    usage.used = 990;
    EXPECT_THROW(fx.service->checkStorageAvailability(20), QNError);
    EXPECT_EQ(usage.requests.load(), 2);
}

TEST(StorageOperations, ChecksAskedForWhileHeldRunOnceAtTheLastRelease) {
    OperationsFixture fx;
    CountedUsage usage;
    usage.used = 900;
    usage.serveOn(fx);

    fx.service->holdStorageChecks();
    fx.service->holdStorageChecks();
    for (int i = 0; i < 5; ++i)
        fx.service->checkStorageUsageAndNotify();
    fx.service->releaseStorageChecks();
    fx.settle();
    EXPECT_EQ(usage.requests.load(), 0) << "an inner release runs nothing";
    EXPECT_TRUE(fx.posted.empty());

    fx.service->releaseStorageChecks();
    ASSERT_TRUE(fx.waitForPosts(1));
    fx.settle();
    EXPECT_EQ(usage.requests.load(), 1);
    EXPECT_EQ(fx.posted.size(), 1u);
    EXPECT_EQ(fx.presenter->shown.size(), 1u) << "one warning for the whole batch";

    // A hold released with nothing asked runs nothing; unheld checks run at once.
    fx.service->holdStorageChecks();
    fx.service->releaseStorageChecks();
    fx.service->checkStorageUsageAndNotify();
    ASSERT_TRUE(fx.waitForPosts(2));
    EXPECT_EQ(usage.requests.load(), 2);
}

}  // namespace
