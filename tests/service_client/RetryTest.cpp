/*
 * Checks which failures the service tries again, how long it waits in between, and when it
 * refreshes the access token first. Scripted answers go in through the fake transport, while the
 * recording sleeper notes the waits without spending the time. The fixture's random source gives a
 * jitter factor of 1, so the expected waits are exact. Other tests call the wait calculation
 * directly, or replace one collaborator's behaviour to end a call early through cancellation, a
 * failed refresh or missing tokens.
 */
#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "support/LogCapture.h"

using qn::testing::FakeHttpTransport;
using qn::testing::ServiceFixture;

namespace {

const std::string kURL = "https://coffer.example/api/coffer";

HttpResult tooMany(const std::string& retryAfter) {
    HTTPHeaders headers;
    headers.set("Retry-After", retryAfter);
    return FakeHttpTransport::respond(429, "", headers);
}

struct Outcome {
    size_t runs = 0;
    std::vector<double> waits;
    // Empty when the call succeeded in the end.
    std::optional<int64_t> failureCode;
    size_t refreshes = 0;
};

// Sends one GET through the retry wrapper; the refresh endpoint always succeeds.
Outcome run(std::vector<HttpResult> answers) {
    ServiceFixture f;
    std::deque<HttpResult> script(answers.begin(), answers.end());
    std::mutex mutex;
    f.transport->setHandler([&](const HttpRequest& request) {
        // Answered before the script is touched, so a refresh does not use up an answer meant for
        // the call itself.
        if (request.url.ends_with("/api/auth/refresh-token"))
            return f.refreshAnswer("access-2");
        std::lock_guard lock(mutex);
        // Once the script is used up the call succeeds, so the number of scripted failures decides
        // how many retries a case needs.
        if (script.empty())
            return FakeHttpTransport::respond(200, "{}");
        auto next = std::move(script.front());
        script.pop_front();
        return next;
    });
    Outcome outcome;
    try {
        f.service->performRequestAndDecode<nlohmann::json>(kURL, HTTPMethod::GET, {});
    } catch (const QNError& error) {
        outcome.failureCode = error.code();
    }
    // Counted by URL, which keeps refresh requests out of the number of runs.
    outcome.runs = f.requestsTo("/api/coffer");
    outcome.refreshes = f.requestsTo("/api/auth/refresh-token");
    outcome.waits = f.sleeper->waits();
    return outcome;
}

std::vector<HttpResult> repeated(long status, int times) {
    return std::vector<HttpResult>(static_cast<size_t>(times), FakeHttpTransport::respond(status));
}

}  // namespace

TEST(Retry, RetriesOnlyWhatTheBackEndOrAFreshTokenMayCure) {
    using W = std::vector<double>;
    struct Case {
        const char* name;
        std::vector<HttpResult> answers;
        size_t runs;
        W waits;
        std::optional<int64_t> failure;
        size_t refreshes;
    };
    // A call gets at most six runs, the first and five retries, and the base wait doubles from 0.5
    // to 8 seconds. Six 500 answers therefore fail, while five 503 answers still end in success. A
    // 429 hint replaces the base wait, with -3 raised to 0. Each 401 or 403 that is retried costs
    // one refresh. The failure code is the HTTP status, even for a 200 that cannot be decoded, and
    // -1 when there was no answer.
    const Case cases[] = {
        {"404 is final", {FakeHttpTransport::respond(404)}, 1, {}, 404, 0},
        {"400 is final", {FakeHttpTransport::respond(400)}, 1, {}, 400, 0},
        {"413 is final", {FakeHttpTransport::respond(413)}, 1, {}, 413, 0},
        {"no network is final", {FakeHttpTransport::fail("offline")}, 1, {}, -1, 0},
        {"undecodable 200 is final", {FakeHttpTransport::respond(200, "nope")}, 1, {}, 200, 0},
        {"500 then success", {FakeHttpTransport::respond(500)}, 2, {0.5}, std::nullopt, 0},
        {"599 counts as a server error",
         {FakeHttpTransport::respond(599)},
         2,
         {0.5},
         std::nullopt,
         0},
        {"600 does not", {FakeHttpTransport::respond(600)}, 1, {}, 600, 0},
        {"500 every time", repeated(500, 6), 6, {0.5, 1, 2, 4, 8}, 500, 0},
        {"503 five times then success", repeated(503, 5), 6, {0.5, 1, 2, 4, 8}, std::nullopt, 0},
        {"429 waits as told", {tooMany("7")}, 2, {7}, std::nullopt, 0},
        {"429 with 0", {tooMany("0")}, 2, {0}, std::nullopt, 0},
        {"429 below 0", {tooMany("-3")}, 2, {0}, std::nullopt, 0},
        {"429 without a hint", {FakeHttpTransport::respond(429)}, 2, {0.5}, std::nullopt, 0},
        {"403 refreshes", {FakeHttpTransport::respond(403)}, 2, {0.5}, std::nullopt, 1},
        {"401 twice refreshes twice", repeated(401, 2), 3, {0.5, 1}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.answers);
        EXPECT_EQ(outcome.runs, c.runs);
        EXPECT_EQ(outcome.waits, c.waits);
        EXPECT_EQ(outcome.failureCode, c.failure);
        EXPECT_EQ(outcome.refreshes, c.refreshes);
    }
}

TEST(Retry, TheJitterSpansHalfToOneAndAHalfOfTheBaseWait) {
    ServiceFixture f;
    const QNError serverError("APIError", 503, "down");
    // The lowest draw gives a factor of 0.5, so the first wait of 0.5 seconds becomes 0.25.
    f.random->value = 0;
    EXPECT_DOUBLE_EQ(retry_policy::waitSeconds(1, serverError, *f.random), 0.25);
    // The highest draw, 2^53, gives a factor of 1.5, so the fifth wait of 8 seconds becomes 12.
    f.random->value = uint64_t{1} << 53;
    EXPECT_DOUBLE_EQ(retry_policy::waitSeconds(5, serverError, *f.random), 12.0);
    SystemRandomSource real;
    for (int i = 0; i < 1000; ++i) {
        // The third wait has a base of 2 seconds, hence the bounds of 1 and 3.
        const double wait = retry_policy::waitSeconds(3, serverError, real);
        ASSERT_GE(wait, 1.0);
        ASSERT_LE(wait, 3.0);
    }
}

TEST(Retry, LogsOneWarningPerWaitWithTheFailedAttempt) {
    qn::testing::LogCapture log;
    // The hint of 2.25 seconds shows up in the log as 2.2s, one decimal and not rounded up. The
    // attempt number keeps counting across different kinds of failure.
    run({FakeHttpTransport::respond(502), tooMany("2.25"), FakeHttpTransport::respond(400)});
    std::vector<std::string> warnings;
    for (const auto& line : log.lines()) {
        if (line.starts_with("[WARNING]") || line.starts_with("[ERROR] HTTP Status"))
            warnings.push_back(line);
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "[ERROR] HTTP Status: 502",
                            "[WARNING] Request failed with 502. Retrying attempt 1/5 in 0.5s.",
                            "[ERROR] HTTP Status: 429",
                            "[WARNING] Request failed with 429. Retrying attempt 2/5 in 2.2s.",
                            "[ERROR] HTTP Status: 400",  // final: no warning
                        }));
}

TEST(Retry, ACancelledWaitEndsTheCallWithoutAnotherRun) {
    ServiceFixture f;
    f.transport->setHandler([](const HttpRequest&) { return FakeHttpTransport::respond(500); });
    // The sleeper records a wait before it reports the cancellation, so the third one is in the
    // list: three runs, each followed by a wait, and no fourth run.
    f.sleeper->cancelAtWait(3);
    EXPECT_THROW(f.service->performRequestWithoutBody(kURL, HTTPMethod::GET, {}),
                 QNCancellationError);
    EXPECT_EQ(f.transport->requestCount(), 3u);
    EXPECT_EQ(f.sleeper->waits().size(), 3u);
}

TEST(Retry, TheRealSleeperWakesWhenTheCallerIsCancelled) {
    SystemSleeper sleeper;
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    // False means the wait was cut short. A sleeper that ignored the token would hold the test for
    // an hour.
    EXPECT_FALSE(sleeper.sleepFor(std::chrono::hours(1), stop.get_token()));
    // A std::thread destroyed while still joinable ends the program.
    canceller.join();
}

TEST(Retry, AFailedRefreshEndsTheCallWithTheRefreshFailure) {
    ServiceFixture f;
    qn::testing::LogCapture log;
    f.transport->setHandler([](const HttpRequest& request) {
        // The call gets a 401, which asks for a refresh, and the refresh gets a 503. An ordinary
        // call would retry a 503, but here it must end the whole call after one refresh request.
        return FakeHttpTransport::respond(request.url.ends_with("/refresh-token") ? 503 : 401);
    });
    try {
        f.service->performRequestAndReturnData(kURL, HTTPMethod::GET, {});
        FAIL() << "the call succeeded";
    } catch (const QNError& error) {
        EXPECT_EQ(error.code(), 503);
        EXPECT_EQ(error.domain(), "APIError");
    }
    EXPECT_EQ(f.requestsTo("/api/coffer"), 1u);
    EXPECT_EQ(f.requestsTo("/api/auth/refresh-token"), 1u);
    // The wait comes before the refresh, so it is recorded although the call is never run again.
    EXPECT_EQ(f.sleeper->waits().size(), 1u);
    EXPECT_TRUE(log.contains("[ERROR] Token refresh failed during retry: HTTP status 503"));
}

TEST(Retry, WithoutAnAccessTokenNothingIsSentAndTheMissingRefreshTokenEndsTheCall) {
    ServiceFixture f;
    // Subscribed before the call, since the notification is posted while it runs.
    qn::testing::NotificationCounter expired(f.center, "QNAuthSessionExpired");
    f.tokens->set(std::nullopt, std::nullopt);
    try {
        f.service->performRequestAndDecode<nlohmann::json>(kURL, HTTPMethod::GET, {});
        FAIL() << "the call succeeded";
    } catch (const QNError& error) {
        EXPECT_EQ(error.domain(), "QNAPIService");
        EXPECT_EQ(error.code(), 401);
        EXPECT_EQ(error.description(), "No refresh token available.");
    }
    EXPECT_EQ(f.transport->requestCount(), 0u);
    // The missing access token is handled like a retryable failure: one wait, then a refresh,
    // which fails for want of a refresh token before anything is sent.
    EXPECT_EQ(f.sleeper->waits().size(), 1u);
    EXPECT_EQ(expired.count(), 1);
}

TEST(Retry, TheRunAfterARefreshCarriesTheNewToken) {
    ServiceFixture f;
    // The three answers are used in order: the refused call, the refresh, then the second run.
    // That is why the new token is looked for at index 2 below.
    f.transport->enqueue(FakeHttpTransport::respond(403));
    f.transport->enqueue(f.refreshAnswer("access-2"));
    f.transport->enqueue(FakeHttpTransport::respond(200, R"({"ok":true})"));
    const auto body = f.service->performRequestAndDecode<nlohmann::json>(kURL, HTTPMethod::GET, {});
    EXPECT_EQ(body, nlohmann::json({{"ok", true}}));
    const auto requests = f.transport->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].headers.value("Authorization"), "Bearer access-1");
    EXPECT_EQ(requests[2].headers.value("Authorization"),
              "Bearer " + f.tokens->lastStored()->accessToken);
    EXPECT_EQ(f.tokens->lastStored()->accessToken, f.accessToken("access-2"));
}

TEST(Retry, ExtremeServerHintsStayWithinWhatAWaitCanHold) {
    EXPECT_EQ(retry_policy::toNanoseconds(-1), std::chrono::nanoseconds::zero());
    EXPECT_EQ(retry_policy::toNanoseconds(0.25), std::chrono::milliseconds(250));
    // A count of nanoseconds in 64 bits ends at about 292 years, so 1e300 seconds must be capped
    // instead of converted. The test asks for more than 200 years and leaves the exact cap open.
    EXPECT_GT(retry_policy::toNanoseconds(1e300), std::chrono::hours(24 * 365 * 200));
    EXPECT_GT(retry_policy::toNanoseconds(std::numeric_limits<double>::infinity()),
              std::chrono::hours(24 * 365 * 200));
    qn::testing::FixedRandom random;
    QNErrorDetails details;
    // NaN fails every ordered comparison and could slip past a plain range check. The hint must be
    // ignored, which leaves the first base wait of 0.5 seconds at a factor of 1.
    details.retryAfter = std::nan("");
    const QNError notANumber("APIError", 429, "", details);
    EXPECT_DOUBLE_EQ(retry_policy::waitSeconds(1, notANumber, random), 0.5);
}
