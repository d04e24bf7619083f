/*
 * Signs a user in, calls logout and checks what the sign-out leaves behind and in which order its
 * steps ran. Each test builds its own fixture, starts the work and waits with until for a callback
 * before it reads the event log, the tokens or the service's counters. Two tests start a refresh
 * first, so that the sign-out meets one held on the network or one waiting for its retry. The
 * order of waiting matters: a check made before the callback would look at a sign-out still under
 * way.
 */
#include <gtest/gtest.h>

#include "AuthenticatorFixture.h"

using namespace std::chrono_literals;
using qn::testing::AuthenticatorFixture;

TEST(SignOut, StepsRunInOrderAndKeepTheUsersPlace) {
    AuthenticatorFixture f;
    f.signIn("alice");
    qn::testing::LogCapture log;
    bool done = false;
    f.authenticator->logout([&] { done = true; });
    ASSERT_TRUE(f.until([&] { return done; }));
    // The whole log is compared, so an extra, missing or swapped step fails. The sign-in before it
    // must therefore leave no entry of its own.
    EXPECT_EQ(f.events.all(),
              (std::vector<std::string>{"stop all sync operations", "server logout",
                                        "tokens cleared", "website data cleared", "cookies cleared",
                                        "published signed out", "authStatusChanged"}));
    EXPECT_TRUE(f.authenticator->didUserInitiateLogout);
    EXPECT_FALSE(f.authenticator->hasTokenRefreshTimer());
    // The same user finds everything in place: no archive, the id kept.
    EXPECT_EQ(f.userSwitch->runs, 0);
    EXPECT_EQ(f.lastUser(), "alice");
    EXPECT_TRUE(log.contains("[INFO] Logout: Database retained for next login."));
    // Being the last line, it also shows that nothing is logged between the local sign-out and the
    // callback.
    EXPECT_EQ(log.lines().back(), "[INFO] User has been logged out locally. Auth state updated.");
}

TEST(SignOut, AnUnreachableServerStillEndsTheLocalSession) {
    AuthenticatorFixture f;
    f.signIn("alice");
    f.service->logoutFails = true;
    qn::testing::LogCapture log;
    bool done = false;
    f.authenticator->logout([&] { done = true; });
    ASSERT_TRUE(f.until([&] { return done; }));
    EXPECT_FALSE(f.authenticator->isAuthenticated.get());
    EXPECT_FALSE(f.tokens->getAccessToken().has_value());
    EXPECT_TRUE(
        log.contains("[ERROR] Server-side logout failed, but proceeding with local logout. "
                     "Error: Could not connect to the server."));
}

TEST(SignOut, ARefreshOnTheNetworkEndsBeforeTheTokensAreRemoved) {
    AuthenticatorFixture f;
    f.signIn("alice", 100);
    f.service->refreshGate = std::make_shared<qn::testing::Gate>();
    std::optional<QNResult<std::string>> refreshed;
    f.authenticator->refreshAccessToken([&](const QNResult<std::string>& r) { refreshed = r; });
    ASSERT_TRUE(f.until([&] { return f.service->refreshGate->waiting() == 1; }));
    bool done = false;
    f.authenticator->logout([&] { done = true; });
    ASSERT_TRUE(f.until([&] { return f.events.contains("stop all sync operations"); }));
    // A sign-out that did not wait for the refresh would need a moment to reach the server. The
    // drain gives it that moment, so the next check cannot pass merely by coming too early.
    f.drain();
    EXPECT_FALSE(f.events.contains("server logout")) << "signed out under a refresh in flight";
    f.service->refreshGate->open();
    ASSERT_TRUE(f.until([&] { return done; }));
    EXPECT_TRUE(refreshed.has_value());
    // The refresh stored a new pair; the sign-out that followed removed it.
    EXPECT_LT(f.events.indexOf("tokens stored"), f.events.indexOf("tokens cleared"));
    EXPECT_FALSE(f.tokens->getRefreshToken().has_value());
}

TEST(SignOut, ARetryWaitIsCancelledAndNoRefreshStartsDuringTheSignOut) {
    AuthenticatorFixture f;
    f.signIn("alice", 100);
    f.service->refreshOutcomes = {QNError("APIError", 500, "Internal Server Error")};
    std::optional<QNResult<std::string>> refreshed;
    f.authenticator->refreshAccessToken([&](const QNResult<std::string>& r) { refreshed = r; });
    // A retry count of 1 means that the first request has failed and the wait for the second is
    // running, which is the state the sign-out has to interrupt.
    ASSERT_TRUE(f.until([&] { return f.authenticator->tokenRefreshRetryCount() == 1; }));
    bool done = false;
    f.authenticator->logout([&] { done = true; });
    ASSERT_TRUE(f.until([&] { return done; }));
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(refreshed->error().domain(), QNCancellationError().domain());
    // Ten seconds is well past the 2 s retry wait. A retry left behind would fire here and raise
    // the count below to 2.
    f.timers->advance(10s);
    f.drain();
    EXPECT_EQ(f.service->refreshes, 1);
    EXPECT_FALSE(f.authenticator->isLoading.get());
}

TEST(SignOut, ASecondSignOutJoinsTheOneRunning) {
    AuthenticatorFixture f;
    f.signIn("alice");
    int completions = 0;
    f.authenticator->logout([&] { ++completions; });
    // The expiry notice and the second logout both arrive before the first has finished. Both
    // callbacks must still run, yet the server may be told only once.
    f.center.post("QNAuthSessionExpired");
    f.authenticator->logout([&] { ++completions; });
    ASSERT_TRUE(f.until([&] { return completions == 2; }));
    f.drain();
    const auto all = f.events.all();
    EXPECT_EQ(std::count(all.begin(), all.end(), "server logout"), 1);
}
