/*
 * Checks how the authenticator follows the stored token outside a web login: at a status check,
 * when a session expires, and after it is destroyed. Tests put tokens straight into the fake store
 * and call checkAuthenticationStatus, which publishes a sign-in at once or, when the token belongs
 * to another user than the recorded one, after the folder was prepared. The preparation runs on
 * after the call returns, so its results are awaited with f.until.
 */
#include <gtest/gtest.h>

#include <thread>

#include "AuthenticatorFixture.h"

using namespace std::chrono_literals;
using qn::testing::AuthenticatorFixture;
using qn::testing::tokenFor;

TEST(Authenticator, TheStatusCheckPublishesOnlyAChangeOfTheStoredToken) {
    struct Case {
        const char* name;
        bool tokenStored;
        bool signedIn;
        // The complete log expected from the check, in order. An empty list means that nothing
        // changed and nothing may be logged.
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"token appears",
         true,
         false,
         {"[INFO] Authentication status changed: authenticated",
          "[INFO] User is already authenticated from previous session.",
          "[INFO] Token refresh timer stopped.", "[INFO] Starting token refresh timer."}},
        {"token gone",
         false,
         true,
         {"[INFO] Authentication status changed: not authenticated",
          "[INFO] Token refresh timer stopped."}},
        {"still signed in", true, true, {}},
        {"still signed out", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthenticatorFixture f;
        f.authenticator->isAuthenticated.set(c.signedIn);
        f.tokens->store()->set(c.tokenStored ? std::optional(tokenFor("u1")) : std::nullopt, "r",
                               f.clock->now() + 1h);
        // Drops whatever the set-up above recorded, so that the count below covers the check
        // alone.
        f.events.clear();
        qn::testing::LogCapture log;
        f.authenticator->checkAuthenticationStatus();
        EXPECT_EQ(f.authenticator->isAuthenticated.get(), c.tokenStored);
        EXPECT_EQ(f.events.all().size(), c.lines.empty() ? 0u : 1u);
        EXPECT_EQ(log.lines(), c.lines);
        // True for the first row alone. In the "still signed in" row the flag was set by hand and
        // no timer was started; a check that finds no change does not start one either.
        EXPECT_EQ(f.authenticator->hasTokenRefreshTimer(), c.tokenStored && !c.signedIn);
    }
}

TEST(Authenticator, StoredTokensOfAnotherUserArePublishedOnlyAfterTheFolderWasPrepared) {
    AuthenticatorFixture f;
    f.config->set(qn::PlistValue("previous"), "QNLastAuthenticatedUserID");
    f.tokens->store()->set(tokenFor("next"), "r", f.clock->now() + 1h);
    // Holds the preparation open so that the second check arrives while the first is still at
    // work.
    f.userSwitch->gate = std::make_shared<qn::testing::Gate>();
    f.authenticator->checkAuthenticationStatus();
    ASSERT_TRUE(f.until([&] { return f.userSwitch->gate->waiting() == 1; }));
    // A second check while the preparation runs starts nothing new.
    f.authenticator->checkAuthenticationStatus();
    f.drain();
    EXPECT_FALSE(f.authenticator->isAuthenticated.get());
    EXPECT_EQ(f.lastUser(), "previous");
    f.userSwitch->gate->open();
    ASSERT_TRUE(f.until([&] { return f.authenticator->isAuthenticated.get(); }));
    // One run for two checks: the second neither started a preparation nor queued one for later.
    EXPECT_EQ(f.userSwitch->runs, 1);
    EXPECT_EQ(f.lastUser(), "next");
    EXPECT_LT(f.events.indexOf("stop all sync operations"),
              f.events.indexOf("prepare user switch"));
    EXPECT_LT(f.events.indexOf("prepare user switch"), f.events.indexOf("published signed in"));
}

TEST(Authenticator, AFailedPreparationAtStartUpKeepsSyncPausedAndIsTriedAgain) {
    AuthenticatorFixture f;
    f.config->set(qn::PlistValue("previous"), "QNLastAuthenticatedUserID");
    f.tokens->store()->set(tokenFor("next"), "r", f.clock->now() + 1h);
    f.userSwitch->problem = "1 item could not be archived (report.txt)";
    f.authenticator->checkAuthenticationStatus();
    ASSERT_TRUE(f.until([&] { return f.authenticator->errorMessage.get().has_value(); }));
    EXPECT_FALSE(f.authenticator->isAuthenticated.get());
    // A failed preparation must not record the new user, or the next check would see no change and
    // publish the sign-in with the old files still in the folder.
    EXPECT_EQ(f.lastUser(), "previous");
    EXPECT_NE(f.authenticator->errorMessage.get()->find("report.txt"), std::string::npos);

    // Removes the obstacle; the same stored tokens now go through the whole path again.
    f.userSwitch->problem.reset();
    f.authenticator->checkAuthenticationStatus();
    ASSERT_TRUE(f.until([&] { return f.authenticator->isAuthenticated.get(); }));
    // One failed run and one successful run.
    EXPECT_EQ(f.userSwitch->runs, 2);
    EXPECT_EQ(f.lastUser(), "next");
}

TEST(Authenticator, AnExpiredSessionRunsTheFullSignOutWithoutCallingItTheUsers) {
    AuthenticatorFixture f;
    f.signIn("u1");
    qn::testing::LogCapture log;
    // Posts from a worker thread, since an expiry can be noticed away from the main thread. The
    // join ends the post before the wait starts.
    std::thread([&] { f.center.post("QNAuthSessionExpired"); }).join();
    ASSERT_TRUE(f.until([&] { return f.events.contains("authStatusChanged"); }));
    EXPECT_TRUE(
        log.contains("[WARNING] Session expired notification received. Initiating re-login flow."));
    EXPECT_TRUE(f.events.contains("server logout"));
    EXPECT_FALSE(f.tokens->getAccessToken().has_value());
    EXPECT_FALSE(f.authenticator->isAuthenticated.get());
    // The tokens are gone and the server was told, as in any full sign-out; this flag is what sets
    // an expiry apart from a logout the user asked for.
    EXPECT_FALSE(f.authenticator->didUserInitiateLogout);
}

TEST(Authenticator, AGoneAuthenticatorNoLongerObserves) {
    AuthenticatorFixture f;
    f.authenticator.reset();
    f.center.post("QNAuthSessionExpired");
    // Gives a reaction that was queued by mistake the time to show up before its absence is
    // checked.
    f.drain();
    EXPECT_FALSE(f.events.contains("server logout"));
}
