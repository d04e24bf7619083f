/*
 * Checks when a token is refreshed, who shares the request and what a failure does to the session.
 * A check reads the stored expiry and may start a refresh; it is set off by a direct call, the
 * timer, a wake-up or the application becoming active. Time moves only when a test advances the
 * manual timers, so waits of seconds or minutes are stepped through exactly. The fake service
 * answers from a queue of outcomes and can be held at a gate, which lets a test act while a
 * request is in flight. Results arrive later, so until has to come before the checks.
 */
#include <gtest/gtest.h>

#include "AuthenticatorFixture.h"

using namespace std::chrono_literals;
using qn::testing::AuthenticatorFixture;

namespace {

QNError httpError(int64_t status, const std::string& text) {
    return QNError("APIError", status, text);
}

}  // namespace

TEST(TokenRefresh, TheCheckRefreshesOnlyWithinThreeHundredSecondsOfExpiry) {
    struct Case {
        const char* name;
        // Counted from now to the expiry; a negative value puts the expiry in the past.
        double secondsLeft;
        bool signedIn;
        bool refreshes;
    };
    // The limit is inclusive: 300 s left refreshes and 301 s does not. The signed-out row has only
    // 10 s left, so it is the sign-in state alone that holds its refresh back.
    const Case cases[] = {
        {"exactly 300 s left", 300, true, true},
        {"301 s left", 301, true, false},
        {"already expired", -30, true, true},
        {"signed out", 10, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthenticatorFixture f;
        f.signIn("u1", c.secondsLeft);
        // Set after signIn, so that the signed-out row differs from the others in this flag and
        // its time left, not in how it was prepared.
        f.authenticator->isAuthenticated.set(c.signedIn);
        qn::testing::LogCapture log;
        f.authenticator->checkAndRefreshTokenIfNeeded();
        if (c.refreshes) {
            ASSERT_TRUE(f.until([&] {
                return log.contains(
                    "[INFO] Proactive token refresh successful. New token acquired.");
            }));
            EXPECT_EQ(f.service->refreshes, 1);
        } else {
            // A wrongly started refresh would show up only after some queued work, so the queue is
            // emptied before zero is believed.
            f.drain();
            EXPECT_EQ(f.service->refreshes, 0);
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST(TokenRefresh, TheTimerTheWakeAndTheActivationEachRunOneCheck) {
    AuthenticatorFixture f;
    f.signIn("u1", 3600);
    // Starting again replaces the timer and the observers.
    const int reads = f.tokens->expiryReads;
    f.authenticator->startTokenRefreshTimer();
    // Starting runs a check at once. It has to read the 3600 s expiry before 200 s is stored
    // below, or it would begin a refresh of its own and upset the counts.
    ASSERT_TRUE(f.until([&] { return f.tokens->expiryReads > reads; }));
    EXPECT_EQ(f.timers->pending(), 1u);
    EXPECT_TRUE(f.authenticator->hasTokenRefreshTimer());
    EXPECT_EQ(f.wake->observers(), 1u);

    // With 200 s left the next check has a reason to refresh. The expiry is put back like this
    // before each trigger, since a finished refresh has stored a new pair.
    f.tokens->store()->set(qn::testing::tokenFor("u1"), "r", f.clock->now() + 200s);
    // The period is 60 s: nothing may happen after 59 s, and the one second that follows completes
    // it.
    f.timers->advance(59s);
    f.drain();
    EXPECT_EQ(f.service->refreshes, 0);
    f.timers->advance(1s);
    // Waiting for isLoading as well makes sure the refresh is over. A trigger that came while it
    // was running would join it instead of adding one to the count.
    ASSERT_TRUE(
        f.until([&] { return f.service->refreshes == 1 && !f.authenticator->isLoading.get(); }));
    // The timer goes on: one more check a minute later.
    f.tokens->store()->set(qn::testing::tokenFor("u1"), "r", f.clock->now() + 200s);
    f.timers->advance(60s);
    ASSERT_TRUE(
        f.until([&] { return f.service->refreshes == 2 && !f.authenticator->isLoading.get(); }));

    f.tokens->store()->set(qn::testing::tokenFor("u1"), "r", f.clock->now() + 200s);
    f.wake->wake();
    ASSERT_TRUE(
        f.until([&] { return f.service->refreshes == 3 && !f.authenticator->isLoading.get(); }));

    f.tokens->store()->set(qn::testing::tokenFor("u1"), "r", f.clock->now() + 200s);
    f.center.post(QNAuthenticator::applicationDidBecomeActive);
    ASSERT_TRUE(
        f.until([&] { return f.service->refreshes == 4 && !f.authenticator->isLoading.get(); }));

    f.authenticator->stopTokenRefreshTimer();
    EXPECT_EQ(f.timers->pending(), 0u);
    EXPECT_EQ(f.wake->observers(), 0u);
    f.tokens->store()->set(qn::testing::tokenFor("u1"), "r", f.clock->now() + 200s);
    // Two full periods and a wake-up pass with a token due for refresh, and the count still has to
    // stay at 4.
    f.timers->advance(120s);
    f.wake->wake();
    f.drain();
    EXPECT_EQ(f.service->refreshes, 4);
}

TEST(TokenRefresh, ConcurrentCallersShareOneRequest) {
    AuthenticatorFixture f;
    f.signIn("u1", 3600);
    f.tokens->store()->set(qn::testing::tokenFor("u1"), "r", f.clock->now() + 100s);
    f.service->refreshGate = std::make_shared<qn::testing::Gate>();
    qn::testing::LogCapture log;
    std::vector<std::string> answers;
    // Failures are turned into text too, so a caller that got an error shows up in the comparison
    // of answers instead of being lost.
    auto collect = [&](const QNResult<std::string>& outcome) {
        answers.push_back(outcome.isSuccess() ? outcome.value() : outcome.error().description());
    };
    // Four requests meet here: a direct check, a caller, the timer's check after 60 s and another
    // caller. Only the two callers pass a callback, hence two answers from one request.
    f.authenticator->checkAndRefreshTokenIfNeeded();
    f.authenticator->refreshAccessToken(collect);
    f.timers->advance(60s);
    f.authenticator->refreshAccessToken(collect);
    // Both checks read the expiry off the main queue: the gate opens only once
    // each has come back and met the request in flight, or a late one would
    // start a second refresh after the first ended.
    ASSERT_TRUE(f.until([&] {
        return f.service->refreshGate->waiting() == 1 &&
               log.count("Token is nearing expiration or expired. Proactively refreshing...") == 2;
    }));
    EXPECT_TRUE(f.authenticator->isLoading.get());
    f.service->refreshGate->open();
    ASSERT_TRUE(f.until([&] { return answers.size() == 2; }));
    EXPECT_EQ(f.service->refreshes, 1);
    EXPECT_EQ(answers, (std::vector<std::string>{"refreshed-access", "refreshed-access"}));
    EXPECT_FALSE(f.authenticator->isLoading.get());
}

TEST(TokenRefresh, ADefinitiveRefusalEndsTheSessionCompletely) {
    struct Case {
        const char* name;
        QNError error;
    };
    // The first two rows are refusals by status. The last two, with codes -1 and 400, are there
    // for the wording of their message.
    const Case cases[] = {
        {"401", httpError(401, "Unauthorized")},
        {"403", httpError(403, "Forbidden")},
        {"expired session text", QNError("Auth", -1, "Your Session Expired, sign in again")},
        {"invalid token text", httpError(400, "Refresh token is invalid")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthenticatorFixture f;
        f.signIn("u1", 100);
        // The empty second outcome stands for success. If a refusal were retried, the retry would
        // succeed and the count below would be 2.
        f.service->refreshOutcomes = {c.error, std::nullopt};
        std::optional<QNResult<std::string>> answer;
        f.authenticator->refreshAccessToken([&](const QNResult<std::string>& r) { answer = r; });
        ASSERT_TRUE(f.until([&] { return f.events.contains("tokens cleared") && answer; }));
        ASSERT_TRUE(f.until([&] { return f.events.indexOf("authStatusChanged") >= 0; }));
        EXPECT_FALSE(answer->isSuccess());
        EXPECT_EQ(answer->error().code(), c.error.code());
        EXPECT_EQ(f.service->refreshes, 1);
        EXPECT_EQ(f.authenticator->tokenRefreshRetryCount(), 0);
        EXPECT_FALSE(f.authenticator->isAuthenticated.get());
        // The whole sign-out: the server is told and no dead token is left.
        EXPECT_TRUE(f.until([&] { return f.events.contains("cookies cleared"); }));
        EXPECT_TRUE(f.events.contains("server logout"));
        EXPECT_FALSE(f.tokens->getRefreshToken().has_value());
        // The server ended this session, so the flag stays false, whereas a call to logout sets
        // it.
        EXPECT_FALSE(f.authenticator->didUserInitiateLogout);
    }
}

TEST(TokenRefresh, TransientFailuresAreRetriedTwiceThenTheSessionIsKept) {
    AuthenticatorFixture f;
    f.signIn("u1", 100);
    // One outcome for the first request and one for each of the two retries. The codes differ, so
    // finding 502 in the answer proves that the caller gets the last error, not the first.
    f.service->refreshOutcomes = {httpError(500, "Internal Server Error"),
                                  QNError("TransportError", -1001, "The request timed out."),
                                  httpError(502, "Bad Gateway")};
    qn::testing::LogCapture log;
    std::optional<QNResult<std::string>> answer;
    f.authenticator->refreshAccessToken([&](const QNResult<std::string>& r) { answer = r; });
    // In round 1 one request has failed; 1999 ms later the count is still 1, and the last
    // millisecond completes the 2 s and starts request two. Round 2 repeats this from count 2, and
    // the third failure then ends the loop of retries.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(f.until([&] { return f.authenticator->tokenRefreshRetryCount() == attempt; }));
        EXPECT_FALSE(answer.has_value());
        f.timers->advance(1999ms);
        f.drain();
        EXPECT_EQ(f.service->refreshes, attempt) << "retried before the 2 s wait was over";
        f.timers->advance(1ms);
    }
    ASSERT_TRUE(f.until([&] { return answer.has_value(); }));
    EXPECT_EQ(f.service->refreshes, 3);
    EXPECT_EQ(answer->error().code(), 502);
    EXPECT_TRUE(f.authenticator->isAuthenticated.get());
    EXPECT_FALSE(f.authenticator->isLoading.get());
    // Back to zero, so that a later refresh starts with its full number of retries.
    EXPECT_EQ(f.authenticator->tokenRefreshRetryCount(), 0);
    EXPECT_TRUE(f.tokens->getRefreshToken().has_value());
    EXPECT_FALSE(f.events.contains("server logout"));
    // The first request is not a retry, so three failures give two of these lines.
    EXPECT_EQ(log.count("Token refresh retry failed."), 2u);
    EXPECT_TRUE(log.contains(
        "[ERROR] Token refresh failed after 3 attempts. Keeping session valid for retry later."));
}

TEST(TokenRefresh, ATransientFailureThenSuccessReturnsTheNewToken) {
    AuthenticatorFixture f;
    f.signIn("u1", 100);
    f.service->refreshOutcomes = {httpError(503, "Service Unavailable"), std::nullopt};
    std::optional<QNResult<std::string>> answer;
    f.authenticator->refreshAccessToken([&](const QNResult<std::string>& r) { answer = r; });
    ASSERT_TRUE(f.until([&] { return f.authenticator->tokenRefreshRetryCount() == 1; }));
    f.timers->advance(2s);
    ASSERT_TRUE(f.until([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->value(), "refreshed-access");
    EXPECT_EQ(f.authenticator->tokenRefreshRetryCount(), 0);
    // One notification covers the whole refresh, although it took two requests.
    const auto all = f.events.all();
    EXPECT_EQ(std::count(all.begin(), all.end(), "authStatusChanged"), 1);
}
