/*
 * Drives token refresh, session checks and logout through a service built on a fake transport, and
 * checks the requests sent, the tokens kept, the notifications counted and the number of failures
 * in a row. The first test feeds the failure classifier directly, and the rest see its verdicts
 * through the service. Control runs from a queued answer or handler on the transport, through the
 * service, to the token store and the notification centre. Answers, counters, log captures and
 * sign-out hooks therefore have to be in place before the call they belong to. Tests that use the
 * service build a new fixture, because the failure count lives on between calls.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "ServiceFixture.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;
using qn::testing::FakeHttpTransport;
using qn::testing::NotificationCounter;
using qn::testing::ServiceFixture;

namespace {

// Swaps in the raw response bytes and keeps domain, code, description and the other details. A
// status already held in the details survives, which the row with code -1 and status 403 depends
// on.
QNError withBody(QNError error, std::string bytes) {
    QNErrorDetails details = error.details();
    details.responseBytes = std::move(bytes);
    return QNError(error.domain(), error.code(), error.description(), details);
}

// Puts the status into both the code and the details, as the classifier looks at the details
// first. The default description names no expiry or invalid token, so httpError(401) stands for a
// plain 401 that is counted and does not end the session.
QNError httpError(int64_t status,
                  std::string description = "Response status code was unacceptable.") {
    QNErrorDetails details;
    details.status = status;
    return QNError("APIError", status, std::move(description), details);
}

// Turns the outcome of a refresh into a value: nullopt means it succeeded. Only QNError is caught,
// so another exception type still fails the test. Callers that ignore the result use this to get
// past a failure they expect.
std::optional<QNError> refreshFailure(ServiceFixture& f) {
    try {
        f.service->refreshToken();
    } catch (const QNError& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace

// Runs one failure per row through a classifier that has already seen priorFailures others. The
// verdict is one of three: the session ends and the count returns to 0, the failure is counted, or
// it is the third in a row and is replaced by a final error, which also returns the count to 0.
TEST(RefreshClassification, SortsFailuresIntoSessionEndsAndCountedOnes) {
    const QNError plain401 = httpError(401);
    // A 401 with a parsed body and no raw bytes. Its row expects the failure to be counted.
    QNErrorDetails json;
    json.status = 401;
    json.responseJson = nlohmann::json{{"error", "revoked"}};
    struct Case {
        const char* name;
        // Has to stay below 3, because a third failure in a row would itself reset the count. With
        // 2 here, the failure under test is the third.
        int priorFailures;
        QNError failure;
        bool sessionExpired;
        std::optional<std::string> replacement;  // the final error's description
        // Zero follows both a session end and a third failure, so this tells them apart only
        // together with sessionExpired and replacement.
        int64_t countAfter;
        // The last log line expected; an empty string means that nothing may be logged.
        std::string line;
    };
    // The rows fix the matching rules. Letter case does not matter (EXPIRED), a word counts inside
    // a longer one (xinvalidx), and a 403 needs no words at all. For a third failure the final
    // description depends on the kind: an offline error gives the network text, a plain 401 the
    // temporarily unavailable text.
    const Case cases[] = {
        {"401 naming an expiry", 1, httpError(401, "Refresh token has EXPIRED"), true, std::nullopt,
         0, "[ERROR] Refresh token is expired/invalid (Status: 401). Session expired."},
        {"400 whose body says invalid inside a word", 0,
         withBody(httpError(400), R"({"code":"xinvalidx"})"), true, std::nullopt, 0,
         "[ERROR] Refresh token is expired/invalid (Status: 400). Session expired."},
        {"401 with a parsed body is not read for words", 0,
         QNError("APIError", 401, "Unauthorized", json), false, std::nullopt, 1,
         "[WARNING] Server returned 401 during refresh, but error doesn't indicate token expiry."},
        {"403 whatever it says", 2, httpError(403, "fine"), true, std::nullopt, 0,
         "[ERROR] Refresh token rejected with 403. Session expired."},
        {"the status detail wins over the code", 0,
         withBody(QNError("Other", -1, "x", httpError(403).details()), ""), true, std::nullopt, 0,
         "[ERROR] Refresh token rejected with 403. Session expired."},
        {"first 503", 0, httpError(503), false, std::nullopt, 1, ""},
        {"third network failure", 2, QNError("TransportError", -1, "offline"), false,
         "Token refresh failed due to network/server issues.", 0,
         "[ERROR] Max refresh retries reached due to network issues."},
        {"third failure a plain 401", 2, plain401, false, "Token refresh temporarily unavailable.",
         0, "[ERROR] Max refresh retries reached due to server issues."},
        {"a rejected token counts as a plain 401", 0,
         QNError("SecurityError", 401, "Refreshed token failed validation."), false, std::nullopt,
         1,
         "[WARNING] Server returned 401 during refresh, but error doesn't indicate token expiry."},
        {"a missing expiry counts as a network failure", 1,
         QNError("DecodingError", -1, "Could not extract expiration from token."), false,
         std::nullopt, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefreshFailureClassifier classifier;
        for (int i = 0; i < c.priorFailures; ++i)
            classifier.classify(httpError(500));
        // Opened after the earlier failures have been classified, so that whatever they log stays
        // out of the lines compared below.
        qn::testing::LogCapture log;
        const auto verdict = classifier.classify(c.failure);
        EXPECT_EQ(verdict.sessionExpired, c.sessionExpired);
        EXPECT_EQ(verdict.replacement.has_value(), c.replacement.has_value());
        // The expectation above does not stop the test on a mismatch, so both optionals are
        // checked again before they are read.
        if (verdict.replacement && c.replacement) {
            EXPECT_EQ(verdict.replacement->domain(), "Auth");
            EXPECT_EQ(verdict.replacement->code(), -1);
            EXPECT_EQ(verdict.replacement->description(), *c.replacement);
        }
        EXPECT_EQ(classifier.failCount(), c.countAfter);
        const auto lines = log.lines();
        EXPECT_EQ(c.line.empty(), lines.empty()) << testing::PrintToString(lines);
        if (!c.line.empty()) {
            // Only the last line is compared; earlier lines from the same verdict would be
            // accepted.
            EXPECT_EQ(lines.back(), c.line);
        }
    }
}

// Follows a successful refresh from the request to the stored pair. The fixture starts out with
// refresh-1, which is the token sent.
TEST(TokenRefresh, StoresTheValidatedPairAndAnnouncesIt) {
    ServiceFixture f;
    NotificationCounter changed(f.center, "com.qnsyncapp.authStatusChanged");
    f.transport->enqueue(f.refreshAnswer("access-2", 99.9));
    f.service->refreshToken();

    const auto sent = f.transport->requests().at(0);
    EXPECT_EQ(sent.method, HTTPMethod::POST);
    EXPECT_EQ(sent.url, "https://coffer.example/api/auth/refresh-token");
    EXPECT_EQ(sent.body, R"({"refresh_token":"refresh-1"})");
    EXPECT_EQ(sent.headers.value("Content-Type"), "application/json");
    EXPECT_EQ(sent.headers.value("X-API-Key"), "test-api-key");
    EXPECT_EQ(sent.headers.value("User-Agent"), "QuillaryCofferSync/2.4.117");
    // The refresh token in the body is the credential here; the old access token is not sent
    // along. Logout differs and does send it.
    EXPECT_FALSE(sent.headers.contains("Authorization"));

    const auto stored = f.tokens->lastStored();
    ASSERT_TRUE(stored.has_value());
    // The expected token is built again from the same name and lifetime, so the fixture has to
    // give equal tokens for equal arguments.
    EXPECT_EQ(stored->accessToken, f.accessToken("access-2", 99.9));
    EXPECT_EQ(stored->refreshToken, "refresh-2");
    // The lifetime is cut to whole seconds and not rounded: 99.9 becomes 99.
    EXPECT_EQ(stored->expiresIn, 99);
    EXPECT_EQ(stored->tokenType, "Bearer");
    EXPECT_EQ(f.validator->calls, 1);
    EXPECT_EQ(changed.count(), 1);
}

// Three threads refresh at once while the handler holds the first exchange open. They must share a
// single request and end alike, both when it succeeds and when it fails with 503.
TEST(TokenRefresh, ConcurrentCallersShareOneExchangeAndItsOutcome) {
    for (long answer : {200L, 503L}) {
        SCOPED_TRACE(answer);
        ServiceFixture f;
        // The log line of a waiting caller is how the test learns that the caller has joined the
        // running exchange.
        qn::testing::LogCapture log;
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
        f.transport->setHandler([&](const HttpRequest&) {
            std::unique_lock lock(mutex);
            // The predicate lets the handler pass at once if release is already true, which also
            // keeps the later, fourth refresh from blocking.
            released.wait(lock, [&] { return release; });
            return answer == 200 ? f.refreshAnswer("access-2") : FakeHttpTransport::respond(answer);
        });
        // Sized before the threads start, so that each thread writes its own element and needs no
        // lock.
        std::vector<std::optional<int64_t>> outcomes(3);
        std::vector<std::thread> callers;
        for (size_t i = 0; i < 3; ++i) {
            callers.emplace_back([&, i] {
                const auto failure = refreshFailure(f);
                outcomes[i] = failure ? std::optional<int64_t>(failure->code()) : std::nullopt;
            });
        }
        // Hold the exchange until the two later callers are waiting for it.
        ASSERT_TRUE(qn::MainQueue::runUntil(
            [&] { return log.count("Token refresh already in progress. Awaiting result...") == 2; },
            5s));
        {
            // Set under the mutex, so the change cannot fall between the handler's check of the
            // flag and its going to sleep, where the notification would be lost.
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(f.transport->requestCount(), 1u);
        const std::optional<int64_t> expected =
            answer == 200 ? std::nullopt : std::optional<int64_t>(answer);
        // For 503 this means three times 503, so the waiting callers receive the original error
        // and not one of their own.
        EXPECT_EQ(outcomes, std::vector<std::optional<int64_t>>(3, expected));
        // A call after the flight has ended starts a new exchange.
        refreshFailure(f);
        EXPECT_EQ(f.transport->requestCount(), 2u);
    }
}

// Unlike a plain 401, this one ends the session. The server's error text becomes the description,
// the notification goes out once, and the failure is not counted.
TEST(TokenRefresh, ARejectedRefreshTokenEndsTheSession) {
    ServiceFixture f;
    NotificationCounter expired(f.center, "QNAuthSessionExpired");
    f.transport->enqueue(FakeHttpTransport::respond(401, R"({"error":"Refresh token revoked"})"));
    const auto failure = refreshFailure(f);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->domain(), "APIError");
    EXPECT_EQ(failure->code(), 401);
    EXPECT_EQ(failure->description(), "Refresh token revoked");
    EXPECT_EQ(expired.count(), 1);
    EXPECT_EQ(f.service->refreshFailCount(), 0);
    EXPECT_EQ(f.tokens->storeCount(), 0);
}

TEST(TokenRefresh, ThreeCountedFailuresInARowTurnIntoAFinalError) {
    ServiceFixture f;
    // One answer for each of the three calls below: a refresh makes a single attempt and leaves
    // trying again to its caller.
    for (int i = 0; i < 3; ++i)
        f.transport->enqueue(FakeHttpTransport::respond(503));
    EXPECT_EQ(refreshFailure(f)->code(), 503);
    EXPECT_EQ(refreshFailure(f)->code(), 503);
    EXPECT_EQ(f.service->refreshFailCount(), 2);
    const auto third = refreshFailure(f);
    // The third 503 no longer shows its status; the caller gets the final error, and the count
    // starts again from 0.
    EXPECT_EQ(third->domain(), "Auth");
    EXPECT_EQ(third->code(), -1);
    EXPECT_EQ(third->description(), "Token refresh failed due to network/server issues.");
    EXPECT_EQ(f.service->refreshFailCount(), 0);

    // Brings the count to 1 first, so that the 0 after the success proves a reset.
    f.transport->enqueue(FakeHttpTransport::respond(500));
    f.transport->enqueue(f.refreshAnswer("access-2"));
    refreshFailure(f);
    EXPECT_EQ(refreshFailure(f), std::nullopt);
    EXPECT_EQ(f.service->refreshFailCount(), 0) << "a success starts the count afresh";
}

// Covers three failures that come after the server has answered 200. In each the old access token
// stays, nothing is announced, and the failure is counted without ending the session.
TEST(TokenRefresh, NothingIsStoredWhenTheNewTokenIsUntrustedOrUnreadable) {
    struct Case {
        const char* name;
        std::function<void(ServiceFixture&)> arrange;
        std::string domain;
        int64_t code;
    };
    const Case cases[] = {
        {"fails validation",
         [](ServiceFixture& f) {
             f.validator->answer = false;
             f.transport->enqueue(f.refreshAnswer("access-2"));
         },
         "SecurityError", 401},
        {"has no expiry",
         [](ServiceFixture& f) {
             // The pair is complete and only the expiry is absent, so the refresh can fail for no
             // other reason than the missing lifetime.
             f.transport->enqueue(FakeHttpTransport::respond(
                 200, nlohmann::json{{"access_token", qn::testing::unsignedJWT("a", std::nullopt)},
                                     {"refresh_token", "refresh-2"}}
                          .dump()));
         },
         "DecodingError", -1},
        {"cannot be stored",
         [](ServiceFixture& f) {
             // Here the new token has passed every earlier check. A store that fails does not
             // raise storeCount, so the common expectation of 0 holds for this row too.
             f.tokens->failNextStore(true);
             f.transport->enqueue(f.refreshAnswer("access-2"));
         },
         "KeychainError", -25299},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture f;
        NotificationCounter changed(f.center, "com.qnsyncapp.authStatusChanged");
        c.arrange(f);
        const auto failure = refreshFailure(f);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->domain(), c.domain);
        EXPECT_EQ(failure->code(), c.code);
        EXPECT_EQ(f.tokens->storeCount(), 0);
        EXPECT_EQ(f.tokens->getAccessToken(), "access-1");
        EXPECT_EQ(f.service->refreshFailCount(), 1);
        EXPECT_EQ(changed.count(), 0);
    }
}

TEST(TokenRefresh, WithoutARefreshTokenTheSessionEndsAndTheCountStays) {
    ServiceFixture f;
    NotificationCounter expired(f.center, "QNAuthSessionExpired");
    // Raises the count to 1 beforehand. Otherwise a count left alone and a count reset to 0 would
    // look the same at the end.
    f.transport->enqueue(FakeHttpTransport::respond(503));
    refreshFailure(f);
    f.tokens->set("access-1", std::nullopt);
    const auto failure = refreshFailure(f);
    EXPECT_EQ(failure->domain(), "QNAPIService");
    EXPECT_EQ(failure->code(), 401);
    EXPECT_EQ(failure->description(), "No refresh token available.");
    EXPECT_EQ(expired.count(), 1);
    EXPECT_EQ(f.service->refreshFailCount(), 1);
    // The one request belongs to the 503; the second call fails before anything is sent.
    EXPECT_EQ(f.transport->requestCount(), 1u);
}

// Pins the limit: with exactly 300 s left the token is still used, with 299 s it is refreshed. A
// missing access token or an unknown expiry counts as no session, and no refresh is tried.
TEST(SessionValidity, RefreshesOnlyWithinFiveMinutesOfExpiry) {
    struct Case {
        const char* name;
        bool hasAccessToken;
        std::optional<std::chrono::seconds> expiresIn;
        size_t refreshes;
        bool fails;
    };
    const Case cases[] = {
        {"300 s left", true, 300s, 0, false},       {"299 s left", true, 299s, 1, false},
        {"already expired", true, -10s, 1, false},  {"no access token", false, 3600s, 0, true},
        {"no expiry", true, std::nullopt, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture f;
        std::optional<qn::TimePoint> expiry;
        // Measured from the fixture's clock, so that the 300 s row lies exactly on the limit.
        if (c.expiresIn)
            expiry = f.clock->now() + *c.expiresIn;
        f.tokens->set(c.hasAccessToken ? std::optional<std::string>("access-1") : std::nullopt,
                      "refresh-1", expiry);
        // Queued for rows without a refresh as well; the request count at the end shows whether it
        // was taken.
        f.transport->enqueue(f.refreshAnswer("access-2"));
        try {
            f.service->ensureSessionValid();
            EXPECT_FALSE(c.fails);
        } catch (const QNError& error) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(error.domain(), "Auth");
            EXPECT_EQ(error.code(), 401);
            EXPECT_EQ(error.description(), "No session found");
        }
        EXPECT_EQ(f.transport->requestCount(), c.refreshes);
    }
}

// The bearer token in the request shows the order: the server is told while the access token is
// still there, and only then are the tokens cleared.
TEST(Logout, SignsOutOnTheServerThenClearsTheTokensAndChecksTheStateOnTheMainQueue) {
    ServiceFixture f;
    bool checkedOnMain = false;
    f.service->setAfterSignOut([&] { checkedOnMain = qn::MainQueue::isMainThread(); });
    f.transport->enqueue(FakeHttpTransport::respond(204));
    f.service->logout();
    const auto sent = f.transport->requests().at(0);
    EXPECT_EQ(sent.url, "https://coffer.example/api/auth/logout");
    EXPECT_EQ(sent.method, HTTPMethod::POST);
    EXPECT_EQ(sent.body, R"({"refresh_token":"refresh-1"})");
    EXPECT_EQ(sent.headers.value("Authorization"), "Bearer access-1");
    EXPECT_EQ(f.tokens->getAccessToken(), std::nullopt);
    // The hook is run from the main queue, so the queue has to be worked here before the flag can
    // change.
    EXPECT_TRUE(qn::MainQueue::runUntil([&] { return checkedOnMain; }, 2s));
}

TEST(Logout, AnUnreachableServerStillEndsTheLocalSession) {
    ServiceFixture f;
    qn::testing::LogCapture log;
    bool checked = false;
    f.service->setAfterSignOut([&] { checked = true; });
    // Fails whatever request is made. Logout must log this and carry on with the local clean-up
    // instead of throwing.
    f.transport->setHandler(
        [](const HttpRequest&) { return FakeHttpTransport::fail("Couldn't connect"); });
    EXPECT_NO_THROW(f.service->logout());
    EXPECT_TRUE(log.contains("[WARNING] Server logout failed: Couldn't connect"));
    EXPECT_EQ(f.tokens->getAccessToken(), std::nullopt);
    EXPECT_TRUE(qn::MainQueue::runUntil([&] { return checked; }, 2s));
}

// Without a refresh token there is nothing to revoke on the server, but a
// sign-out that left the access token in place would report success while
// the agent stays signed in.
TEST(Logout, WithoutARefreshTokenTheAccessTokenIsStillCleared) {
    ServiceFixture f;
    bool checked = false;
    f.service->setAfterSignOut([&] { checked = true; });
    // Expires in an hour, so the access token is still usable and its disappearance can only come
    // from the logout.
    f.tokens->set("access-1", std::nullopt, f.clock->now() + 1h);
    EXPECT_NO_THROW(f.service->logout());
    EXPECT_EQ(f.transport->requestCount(), 0u);
    EXPECT_EQ(f.tokens->getAccessToken(), std::nullopt);
    EXPECT_EQ(f.tokens->clearCount(), 1);
    EXPECT_TRUE(qn::MainQueue::runUntil([&] { return checked; }, 2s));
}
