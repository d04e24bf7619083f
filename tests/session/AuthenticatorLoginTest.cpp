/*
 * Plays the part of the web page for the authenticator and checks what a login leads to: what the
 * completion hears, what is stored, and in which order the sign-in is published. Where a presenter
 * exists, openWindow starts the login and the test then calls handleLoginSuccess or
 * handleLoginFailure itself. What follows a success runs later, so a test waits with f.until and
 * calls f.drain before asserting that something did not happen. Order is checked by comparing
 * positions in the fixture's shared event list.
 */
#include <gtest/gtest.h>

#include "AuthenticatorFixture.h"

using namespace std::chrono_literals;
using qn::testing::AuthenticatorFixture;
using qn::testing::tokenFor;

namespace {

// Outcomes a login completion received.
struct Outcomes {
    // Holds one entry per call, so comparing the whole vector checks how often the completion ran
    // as well as what it was told.
    std::vector<std::string> seen;
    QNLoginCompletion completion() {
        // The callback keeps a bare pointer to this object, so an Outcomes has to stay in place
        // for as long as its login can still complete.
        return [this](const std::optional<QNAuthError>& failure) {
            seen.push_back(failure ? failure->localizedDescription() : "success");
        };
    }
};

// Opens the login window through the presenter, as the menu would.
std::shared_ptr<qn::testing::FakeLoginWindow> openWindow(AuthenticatorFixture& f,
                                                         Outcomes& outcomes) {
    f.authenticator->startWebViewLogin(outcomes.completion());
    // Moves the fixture's timers on by hand instead of sleeping, so that work due within 300 ms
    // has run before the windows are counted.
    f.timers->advance(300ms);
    // An ASSERT cannot be used in a function that returns a value, hence the EXPECT and the null
    // result for an empty list.
    EXPECT_EQ(f.presenter->windows.size(), 1u);
    return f.presenter->windows.empty() ? nullptr : f.presenter->windows.back();
}

}  // namespace

TEST(Login, AStartClearsTheWebSessionThenShowsANewWindowAndCallsNothingYet) {
    AuthenticatorFixture f;
    Outcomes outcomes;
    const auto window = openWindow(f, outcomes);
    // Compares the complete list: an extra event or another order fails too. Both clears come
    // before the window exists, so the login page cannot start from an earlier web session.
    EXPECT_EQ(f.events.all(), (std::vector<std::string>{"website data cleared", "cookies cleared",
                                                        "window created", "window shown"}));
    EXPECT_TRUE(f.authenticator->isLoginWindowVisible());
    EXPECT_TRUE(outcomes.seen.empty()) << "the completion is for the login's outcome";
    // The presenter refers to its delegate weakly. The cast makes both sides pointers to the same
    // base class, so the addresses can be compared.
    EXPECT_EQ(f.presenter->delegate.lock().get(),
              static_cast<QNWebSchemeHandlerDelegate*>(f.authenticator.get()));

    // A second start while the window is on screen only brings it forward.
    Outcomes second;
    // The second start passes its own completion, which must stay uncalled: joining an open window
    // is neither a success nor a failure.
    f.authenticator->startWebViewLogin(second.completion());
    f.timers->advance(300ms);
    EXPECT_EQ(f.presenter->windows.size(), 1u);
    EXPECT_TRUE(f.events.contains("window focused"));
    EXPECT_TRUE(second.seen.empty());
}

TEST(Login, WithoutADesktopTheLoginFailsAtOnce) {
    AuthenticatorFixture f;
    f.authenticator->setLoginWindowPresenter(nullptr);
    Outcomes outcomes;
    // No timer is moved and no queue is run after this call, so the failure has to be reported
    // before startWebViewLogin returns.
    f.authenticator->startWebViewLogin(outcomes.completion());
    EXPECT_EQ(outcomes.seen,
              (std::vector<std::string>{
                  "Web authentication failed: web sign-in needs a desktop session"}));
}

TEST(Login, TheFirstUserIsSignedInAndTheWindowClosed) {
    AuthenticatorFixture f;
    Outcomes outcomes;
    const auto window = openWindow(f, outcomes);
    f.authenticator->handleLoginSuccess(tokenFor("alice"), "refresh-a", 3600);
    // The closed window is the signal to wait for; the remaining checks read state that must be in
    // place by then.
    ASSERT_TRUE(f.until([&] { return window->closed; }));
    EXPECT_EQ(outcomes.seen, (std::vector<std::string>{"success"}));
    EXPECT_TRUE(f.authenticator->isAuthenticated.get());
    EXPECT_EQ(f.lastUser(), "alice");
    // The test records no earlier user, so there are no files of someone else to set aside.
    EXPECT_EQ(f.userSwitch->runs, 0);
    EXPECT_EQ(f.tokens->store()->lastStored()->tokenType, "Bearer");
    EXPECT_EQ(f.tokens->store()->lastStored()->expiresIn, 3600);
    // Whoever reacts to the published sign-in needs to find the new tokens already stored.
    EXPECT_LT(f.events.indexOf("tokens stored"), f.events.indexOf("published signed in"));
    EXPECT_LT(f.events.indexOf("published signed in"), f.events.indexOf("authStatusChanged"));
    EXPECT_TRUE(f.authenticator->hasTokenRefreshTimer());
}

TEST(Login, AFailureToStoreTheTokensIsTheLoginsFailureAndChangesNothingElse) {
    AuthenticatorFixture f;
    // With alice on record, bob's login is a change of user. That gives the later check of runs
    // its meaning: storing has to come before the archive, or a failed store would already have
    // moved alice's files.
    f.config->set(qn::PlistValue("alice"), "QNLastAuthenticatedUserID");
    Outcomes outcomes;
    const auto window = openWindow(f, outcomes);
    f.tokens->store()->failNextStore(true);
    f.authenticator->handleLoginSuccess(tokenFor("bob"), "refresh-b", 3600);
    // Waits for the outcome and not for the window, which stays open after a failure.
    ASSERT_TRUE(f.until([&] { return !outcomes.seen.empty(); }));
    // Gives steps that are still queued the chance to run; without it the checks for absent
    // effects could pass merely by being early.
    f.drain();
    EXPECT_EQ(outcomes.seen, (std::vector<std::string>{"The item could not be stored."}));
    EXPECT_EQ(f.authenticator->errorMessage.get(), "The item could not be stored.");
    EXPECT_FALSE(window->closed);
    EXPECT_EQ(window->errors, (std::vector<std::string>{"The item could not be stored."}));
    EXPECT_FALSE(f.authenticator->isAuthenticated.get());
    EXPECT_EQ(f.lastUser(), "alice");
    EXPECT_EQ(f.userSwitch->runs, 0) << "no archive for tokens that were not stored";
    EXPECT_FALSE(f.events.contains("authStatusChanged"));
    EXPECT_FALSE(f.authenticator->hasTokenRefreshTimer());
}

TEST(Login, AChangeOfUserIsPublishedOnlyAfterArchiveRecordsAndFlagAreDone) {
    AuthenticatorFixture f;
    f.config->set(qn::PlistValue("alice"), "QNLastAuthenticatedUserID");
    // The gate stops the preparation midway, which lets the test look at the state between storing
    // the tokens and publishing the sign-in.
    f.userSwitch->gate = std::make_shared<qn::testing::Gate>();
    Outcomes outcomes;
    const auto window = openWindow(f, outcomes);
    f.authenticator->handleLoginSuccess(tokenFor("bob"), "refresh-b", 3600);
    // One waiter means that the preparation has started and is held at the gate.
    ASSERT_TRUE(f.until([&] { return f.userSwitch->gate->waiting() == 1; }));
    f.drain();
    // While the previous user's files are being set aside nothing may sync.
    EXPECT_FALSE(f.authenticator->isAuthenticated.get());
    EXPECT_FALSE(f.events.contains("authStatusChanged"));
    EXPECT_TRUE(outcomes.seen.empty());
    // The old name stays on record until the preparation is done. If the agent stopped at this
    // point, the change of user could still be recognised later.
    EXPECT_EQ(f.lastUser(), "alice");
    f.userSwitch->gate->open();
    ASSERT_TRUE(f.until([&] { return window->closed; }));
    EXPECT_EQ(outcomes.seen, (std::vector<std::string>{"success"}));
    EXPECT_EQ(f.lastUser(), "bob");
    EXPECT_LT(f.events.indexOf("tokens stored"), f.events.indexOf("prepare user switch"));
    EXPECT_LT(f.events.indexOf("prepare user switch"), f.events.indexOf("published signed in"));
}

TEST(Login, AChangeOfUserThatCannotBePreparedKeepsSyncPausedAndTheWindowOpen) {
    struct Case {
        const char* name;
        bool preparationInstalled;
        // The end of the expected message, which follows the fixed text about the paused sync.
        std::string detail;
    };
    const Case cases[] = {
        {"archive incomplete", true, "2 items could not be archived (a.txt, b.txt)"},
        {"no archive installed", false, "this agent cannot archive the previous user's files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthenticatorFixture f;
        f.config->set(qn::PlistValue("alice"), "QNLastAuthenticatedUserID");
        f.userSwitch->problem = c.detail;
        // Without a preparation the fake's problem text cannot be the source of the message, so in
        // this row the authenticator has to supply the detail itself.
        if (!c.preparationInstalled)
            f.authenticator->setUserSwitchPreparation(nullptr);
        Outcomes outcomes;
        const auto window = openWindow(f, outcomes);
        f.authenticator->handleLoginSuccess(tokenFor("bob"), "refresh-b", 3600);
        // A failed ASSERT leaves the whole test, so the remaining rows would not run.
        ASSERT_TRUE(f.until([&] { return !outcomes.seen.empty(); }));
        f.drain();
        const std::string expected =
            "Files of the previous user are still in the sync folder, so sync is paused: " +
            c.detail;
        // The same text has to reach three places: the completion, the published errorMessage and
        // the window that is still open.
        EXPECT_EQ(outcomes.seen, (std::vector<std::string>{expected}));
        EXPECT_EQ(f.authenticator->errorMessage.get(), expected);
        EXPECT_EQ(window->errors, (std::vector<std::string>{expected}));
        EXPECT_FALSE(window->closed);
        EXPECT_FALSE(f.authenticator->isAuthenticated.get());
        // The change of user is still pending: the next start-up checks again.
        EXPECT_EQ(f.lastUser(), "alice");
    }
}

// Going from alice to bob without a sign-out in between must give the order signed out, sync
// stopped, tokens stored. Otherwise a sync still running for alice could meet bob's tokens.
TEST(Login, ASecondUserWhileSignedInEndsTheFirstSessionBeforeStoringTokens) {
    AuthenticatorFixture f;
    f.signIn("alice");
    Outcomes outcomes;
    const auto window = openWindow(f, outcomes);
    f.authenticator->handleLoginSuccess(tokenFor("bob"), "refresh-b", 3600);
    ASSERT_TRUE(f.until([&] { return window->closed; }));
    EXPECT_TRUE(f.authenticator->isAuthenticated.get());
    const auto signedOut = f.events.indexOf("published signed out");
    // A negative index would satisfy the comparison below without the event having happened, so
    // its presence is checked first.
    ASSERT_GE(signedOut, 0);
    EXPECT_LT(signedOut, f.events.indexOf("stop all sync operations"));
    EXPECT_LT(f.events.indexOf("stop all sync operations"), f.events.indexOf("tokens stored"));
}

TEST(Login, SameUserOrATokenWithoutUserIdArchivesNothing) {
    struct Case {
        const char* name;
        std::string sub;
        std::string expectedLine;
        // The user on record after the login. A token that names nobody must leave the old entry
        // alone, so alice is expected in both rows.
        std::optional<std::string> lastUserAfter;
    };
    const Case cases[] = {
        {"same user", "alice",
         "[INFO] Same user logged in (or first login). Preserving existing files.", "alice"},
        {"no sub claim", "",
         "[WARNING] Could not extract User ID from token. Skipping user-switch check.", "alice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthenticatorFixture f;
        f.config->set(qn::PlistValue("alice"), "QNLastAuthenticatedUserID");
        Outcomes outcomes;
        const auto window = openWindow(f, outcomes);
        // Starts after the window was opened, so it captures the lines of the login's completion
        // and not those of the opening.
        qn::testing::LogCapture log;
        f.authenticator->handleLoginSuccess(tokenFor(c.sub), "refresh", 3600);
        ASSERT_TRUE(f.until([&] { return window->closed; }));
        EXPECT_TRUE(log.contains(c.expectedLine));
        EXPECT_EQ(f.userSwitch->runs, 0);
        EXPECT_EQ(f.lastUser(), c.lastUserAfter);
        // A missing user id skips the comparison of users but does not stop the sign-in.
        EXPECT_TRUE(f.authenticator->isAuthenticated.get());
    }
}

TEST(Login, AFailureThenASuccessCallsTheCompletionOnceWithTheFailure) {
    AuthenticatorFixture f;
    Outcomes outcomes;
    const auto window = openWindow(f, outcomes);
    // Uses up the completion. The window stays open, so the user can try again in it.
    f.authenticator->handleLoginFailure(QNAuthError::invalidURL());
    EXPECT_EQ(f.authenticator->errorMessage.get(), "Invalid authentication URL");
    EXPECT_FALSE(window->closed);
    f.authenticator->handleLoginSuccess(tokenFor("alice"), "refresh", 3600);
    ASSERT_TRUE(f.until([&] { return window->closed; }));
    // The later success closes the window and clears errorMessage, yet adds no second entry here:
    // a completion is called once per login.
    EXPECT_EQ(outcomes.seen, (std::vector<std::string>{"Invalid authentication URL"}));
    EXPECT_EQ(f.authenticator->errorMessage.get(), std::nullopt);
}
