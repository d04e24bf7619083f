// The service client against a real coffer-devserver on a free loopback port:
// real HTTP (libcurl), real token refresh and real signature checks. Only the
// token store (in memory) and the waits between attempts (recorded, not slept)
// are the test's own.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/model/ServiceResponses.h"
#include "core/secrets/Base64URL.h"
#include "platform/Dates.h"
#include "service_client/CurlTransport.h"
#include "service_client/JWTValidator.h"
#include "service_client/ServiceFixture.h"
#include "session/QNAuthenticator.h"
#include "support/DevServer.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/TestSigningKey.h"

using namespace std::chrono_literals;
using qn::testing::DevServer;

namespace {

// The notification centre of these tests outlives every fixture: sign-outs
// started by a test may still be finishing on worker threads when it ends.
qn::NotificationCenter& center() {
    // Never deleted, so no destructor at program exit can take it away from a worker thread that
    // is still posting. The language makes the first call initialise it once, even when threads
    // race for it.
    static auto* instance = new qn::NotificationCenter();
    return *instance;
}

// Gives each test its own server, user, tokens and service, so request counts start at zero and
// faults do not carry over. Members are built in the order they are declared and destroyed in
// reverse: the server has to come first because alice is created on it, and it goes last, after
// the service that talks to it.
class EndToEnd : public ::testing::Test {
  protected:
    DevServer server;
    qn::testing::DevServerUser alice = server.createUser("alice");
    std::shared_ptr<CurlTransport> transport = std::make_shared<CurlTransport>();
    std::shared_ptr<qn::testing::FakeConfig> config = std::make_shared<qn::testing::FakeConfig>();
    std::shared_ptr<qn::testing::FakeTokenManager> tokens =
        std::make_shared<qn::testing::FakeTokenManager>();
    // Shares the config object, whose addresses are filled in by SetUp after this line has run.
    // The validator therefore has to read them when it validates, not when it is built.
    std::shared_ptr<JWTValidator> validator = std::make_shared<JWTValidator>(config, transport);
    // Records each wait instead of sleeping, which keeps the retry tests fast and lets them
    // compare the exact delays.
    std::shared_ptr<qn::testing::RecordingSleeper> sleeper =
        std::make_shared<qn::testing::RecordingSleeper>();
    std::shared_ptr<QNAPIService> service;

    void SetUp() override {
        config->backendURLValue = server.baseUrl();
        config->oidcDiscoveryURLValue = server.discoveryUrl();
        config->oidcIssuerValue = server.issuer();
        config->oidcAudienceValue = server.audience();
        tokens->set(alice.accessToken, alice.refreshToken, qn::Clock::system()->now() + 1h);
        auto deps = qn::testing::testDependencies(tokens, config, validator, transport);
        // These replacements have to be made before deps is moved into the service.
        deps.sleeper = sleeper;
        deps.notificationCenter = &center();
        service = std::make_shared<QNAPIService>(std::move(deps));
    }

    // Sends a request straight to the server, past the service and its retries. It serves the
    // control paths as well as ordinary API paths that a test wants to call behind the agent's
    // back. A null body sends none.
    nlohmann::json control(HTTPMethod method, const std::string& path,
                           nlohmann::json body = nullptr) {
        HTTPHeaders headers;
        headers.set("Content-Type", "application/json");
        const auto result = transport->perform(
            {method, server.baseUrl() + path, headers,
             body.is_null() ? std::nullopt : std::optional<std::string>(body.dump())});
        EXPECT_FALSE(result.failed());
        // The status is not looked at, so an error answer comes back like any other and a test can
        // read its message. Text that is not JSON gives a discarded value instead of an exception.
        return nlohmann::json::parse(result.response->body, nullptr, false);
    }
    void addFault(nlohmann::json fault) {
        control(HTTPMethod::POST, "/control/faults", std::move(fault));
    }
    // Takes the method and path as one key, such as "GET /api/usage". A request the server has not
    // seen is missing from the counters and counts as 0.
    int64_t count(const std::string& request) {
        const auto counts = control(HTTPMethod::GET, "/control/counters")["requests"];
        return counts.value(request, int64_t{0});
    }
    // A fresh pair for alice whose access token expired a minute ago.
    nlohmann::json expiredPair() {
        return control(HTTPMethod::POST, "/control/tokens",
                       {{"user", "alice"}, {"accessTtl", -60}});
    }
    // Takes the service's full path, with token refresh and retries, so one call here can mean
    // several requests on the server. It throws a QNError when the service gives up.
    QNUsageResponse usage() {
        return service->performRequestAndDecode<QNUsageResponse>(service->baseURL() + "/api/usage",
                                                                 HTTPMethod::GET, {});
    }
    // Issuer, audience, subject and times are all in order, so a refusal can only come from the
    // key or its id.
    std::string signedBy(const qn::testing::TestSigningKey& key, const std::string& kid) {
        const double now = qn::secondsSince1970(qn::Clock::system()->now());
        return key.token("RS256", kid,
                         {{"iss", server.issuer()},
                          {"aud", server.audience()},
                          {"sub", alice.userId},
                          {"iat", now},
                          {"exp", now + 600}});
    }
    // Turns the callback into a plain result by blocking until the answer arrives. The promise is
    // captured by reference, which works because this function does not return before it has been
    // set.
    bool validate(const std::string& token) {
        std::promise<bool> answer;
        validator->validate(token, [&](bool ok) { answer.set_value(ok); });
        return answer.get_future().get();
    }
};

}  // namespace

TEST_F(EndToEnd, AnAuthenticatedRequestReadsTheUsageAndTheServerClock) {
    const auto answer = usage();
    EXPECT_EQ(answer.usage.storage.total, 0);
    ASSERT_TRUE(answer.plan.has_value());
    // 10 << 30 is 10,737,418,240 bytes, or 10 GiB; the 64-bit type is needed because that does not
    // fit in 32 bits.
    EXPECT_EQ(answer.plan->storageLimit, int64_t{10} << 30);
    const auto serverTime = service->fetchServerTime();
    // Both clocks are those of this machine, so five seconds leave ample room for rounding and the
    // request itself.
    EXPECT_LT(std::chrono::abs(serverTime - qn::Clock::system()->now()), 5s);
    EXPECT_EQ(count("HEAD /api/usage"), 1);
    // No waits means that no attempt had to be repeated.
    EXPECT_TRUE(sleeper->waits().empty());
}

TEST_F(EndToEnd, AnExpiredAccessTokenIsRefreshedOnceAndTheRequestRetried) {
    const auto pair = expiredPair();
    tokens->set(pair["access_token"], pair["refresh_token"]);
    // Has to exist before the request, since it counts what is posted from now on.
    qn::testing::NotificationCounter changed(center(), "com.qnsyncapp.authStatusChanged");
    EXPECT_NO_THROW(usage());
    EXPECT_EQ(count("POST /api/auth/refresh-token"), 1);
    // The first request is refused for its expired token, the second carries the new one.
    EXPECT_EQ(count("GET /api/usage"), 2);
    EXPECT_EQ(sleeper->waits().size(), 1u);
    EXPECT_EQ(changed.count(), 1);
    const auto stored = tokens->lastStored();
    ASSERT_TRUE(stored.has_value());
    // Each refresh also replaces the refresh token, so the old one must not stay in the store.
    EXPECT_NE(stored->refreshToken, pair["refresh_token"]);
    EXPECT_GT(stored->expiresIn, 3500);
    EXPECT_EQ(count("GET /.well-known/jwks.json"), 1)
        << "the new token was checked against the keys";
}

TEST_F(EndToEnd, ConcurrentCallersShareOneRefresh) {
    const auto pair = expiredPair();
    tokens->set(pair["access_token"], pair["refresh_token"]);
    // The refresh stays in flight long enough for every caller to join it.
    addFault({{"path", "/api/auth/refresh-token"}, {"latencyMs", 700}});
    // Atomic because the three threads count on it at the same time.
    std::atomic<int> succeeded{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] {
            try {
                usage();
                ++succeeded;
            } catch (const QNError& error) {
                // An exception that leaves a thread's function ends the whole process, so the
                // error is turned into a test failure here.
                ADD_FAILURE() << error.fullDescription();
            }
        });
    }
    // Joining first makes sure that all callers are done before their results are counted.
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(succeeded, 3);
    EXPECT_EQ(count("POST /api/auth/refresh-token"), 1);
    // Three callers with two requests each: one refused and one after the shared refresh.
    EXPECT_EQ(count("GET /api/usage"), 6);
}

TEST_F(EndToEnd, ARevokedRefreshTokenEndsTheSessionAndSignsOut) {
    const auto pair = expiredPair();
    // Using the refresh token once rotates it: the one the agent holds is revoked.
    control(HTTPMethod::POST, "/api/auth/refresh-token",
            {{"refresh_token", pair["refresh_token"]}});
    // Hands the agent the pair whose refresh token was just used up, so its own refresh is bound
    // to fail.
    tokens->set(pair["access_token"], pair["refresh_token"]);
    QNAuthenticatorDependencies deps;
    deps.tokenManager = tokens;
    deps.apiService = service;
    deps.sharedConfig = std::make_shared<qn::testing::InMemoryKeyValueStore>();
    deps.notificationCenter = &center();
    const auto authenticator = QNAuthenticator::create(std::move(deps));
    // Set by hand because no login took place; without it the wait for the sign-out below would
    // have nothing to see change.
    authenticator->isAuthenticated.set(true);
    // The authenticator was given the service, so a strong reference back from this callback could
    // keep both alive for good.
    service->setAfterSignOut([weak = std::weak_ptr(authenticator)] {
        if (auto a = weak.lock())
            a->checkAuthenticationStatus();
    });
    qn::testing::NotificationCounter expired(center(), "QNAuthSessionExpired");
    try {
        usage();
        FAIL() << "the request succeeded";
    } catch (const QNError& error) {
        EXPECT_EQ(error.code(), 401);
        EXPECT_EQ(error.description(), "Refresh token has been revoked");
    }
    // More than one notification is accepted; what matters is that the expiry was announced.
    EXPECT_GE(expired.count(), 1);
    // With no new token to send there is no second attempt.
    EXPECT_EQ(count("GET /api/usage"), 1);
    // The sign-out goes on after the request has failed, so the main queue is run until both the
    // published state and the token are gone.
    ASSERT_TRUE(qn::MainQueue::runUntil(
        [&] { return !authenticator->isAuthenticated.get() && !tokens->getAccessToken(); }, 20s));
    // Let the sign-outs that the notifications started run out.
    qn::MainQueue::runUntil([] { return false; }, 300ms);
    EXPECT_FALSE(tokens->getRefreshToken().has_value());
}

TEST_F(EndToEnd, SigningOutRevokesTheRefreshTokenOnTheServer) {
    service->logout();
    EXPECT_EQ(tokens->getAccessToken(), std::nullopt);
    EXPECT_EQ(count("POST /api/auth/logout"), 1);
    // Proves the revocation by trying the token. The copy in alice is used because the logout has
    // emptied the store.
    const auto reuse = control(HTTPMethod::POST, "/api/auth/refresh-token",
                               {{"refresh_token", alice.refreshToken}});
    EXPECT_EQ(reuse.value("error", ""), "Refresh token has been revoked");
}

TEST_F(EndToEnd, A429WaitsAsTheServerSays) {
    // A count of 1 limits the fault to one request, so the retry goes through.
    addFault({{"path", "/api/usage"}, {"status", 429}, {"retryAfter", "3"}, {"count", 1}});
    EXPECT_NO_THROW(usage());
    // The same header may hold a date instead of seconds. HTTP dates have whole seconds, so 20 s
    // ahead can shrink by up to one second, and the time the request takes comes off as well. That
    // is why the second wait is checked as a range from 17 to 20.
    const auto date = qn::dates::formatHttp(qn::Clock::system()->now() + 20s);
    addFault({{"path", "/api/usage"}, {"status", 429}, {"retryAfter", date}, {"count", 1}});
    EXPECT_NO_THROW(usage());
    const auto waits = sleeper->waits();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0], 3.0);
    EXPECT_GT(waits[1], 17.0);
    EXPECT_LE(waits[1], 20.0);
    // Two calls, each refused once and then answered.
    EXPECT_EQ(count("GET /api/usage"), 4);
}

TEST_F(EndToEnd, ServerErrorsAreRetriedWithBackOffUntilTheLimit) {
    addFault({{"path", "/api/usage"}, {"status", 503}, {"count", 2}});
    EXPECT_NO_THROW(usage());
    // The wait doubles from one attempt to the next: 0.5 s after the first 503, 1.0 s after the
    // second, then the third request succeeds.
    EXPECT_EQ(sleeper->waits(), (std::vector<double>{0.5, 1.0}));
    // No count is given, so the fault lasts and the service has to reach its limit.
    addFault({{"path", "/api/usage"}, {"status", 500}, {"error", "Disk on fire"}});
    try {
        usage();
        FAIL() << "the request succeeded";
    } catch (const QNError& error) {
        EXPECT_EQ(error.code(), 500);
        EXPECT_EQ(error.description(), "Disk on fire");
    }
    // Three requests from the first call, then six from the second: one attempt and five retries
    // before the error is passed on.
    EXPECT_EQ(count("GET /api/usage"), 3 + 6);
}

TEST_F(EndToEnd, ATokenSignedByAnUnknownKeyIsRefused) {
    // Loads the server's keys, the first of the two fetches counted at the end.
    EXPECT_TRUE(validate(alice.accessToken));
    const qn::testing::TestSigningKey intruder("RSA");
    // The key id is not among the loaded keys, so they are fetched once more before the token is
    // refused.
    EXPECT_FALSE(validate(signedBy(intruder, "intruder")));
    // The server's own key id does not help a foreign signature.
    const auto header = nlohmann::json::parse(
        *decodeBase64URL(alice.accessToken.substr(0, alice.accessToken.find('.'))));
    // This key id is known, so no further fetch is needed; the check fails on the signature
    // itself.
    EXPECT_FALSE(validate(signedBy(intruder, header["kid"])));
    EXPECT_EQ(count("GET /.well-known/openid-configuration"), 2);
    EXPECT_EQ(count("GET /.well-known/jwks.json"), 2) << "one refetch for the unknown key id";
}

TEST_F(EndToEnd, ARotatedKeyIsPickedUpThroughOneRefetch) {
    EXPECT_TRUE(validate(alice.accessToken));
    // Happens after the keys were loaded, so the validator's copy does not have the new key.
    control(HTTPMethod::POST, "/control/keys/rotate", nlohmann::json::object());
    const auto fresh = control(HTTPMethod::POST, "/control/tokens", {{"user", "alice"}});
    // The unknown key id triggers the refetch, which brings in the new key.
    EXPECT_TRUE(validate(fresh["access_token"]));
    EXPECT_TRUE(validate(alice.accessToken)) << "the old key is still published";
    // The first load and the one refetch; checking the old token again needs no third.
    EXPECT_EQ(count("GET /.well-known/jwks.json"), 2);
}
