/*
 * Checks how a menu state turns into rows, a status line and an icon name, and how the texts in
 * them are looked up and filled. States are built by value and handed to free functions, so no
 * controller, timer or queue takes part. Key-showing texts make the expected titles independent of
 * wording; the last test uses the shipped resources instead, to compare the real wordings with
 * each other.
 */
#include <gtest/gtest.h>

#include "ShellFakes.h"
#include "core/config/QNBundle.h"
#include "shell_ui/menu/QNMenuModel.h"
#include "shell_ui/texts/QNTexts.h"

namespace {

using A = QNMenuAction;

// One state with the status line and icon expected from it. Fields that a case leaves out keep the
// defaults of QNMenuState, and the cases rely on this: those that do not mention the back end
// expect it to count as reachable.
struct StatusCase {
    const char* name;
    QNMenuState state;
    std::string statusLine;
    const char* icon;
};

TEST(MenuModel, StatusLineAndIconFollowTheState) {
    const auto texts = qn::testing::keyTexts();
    // The cases fix which state wins when several apply. Signed out beats a sync error and an
    // unreachable back end; paused beats unreachable; unreachable beats error and idle. While
    // idle, deletions awaiting an answer beat pending files: 3 pending with 1 deletion gives the
    // deletion line. One deletion has a text of its own without a number, while two give the
    // plural filled with 2.
    const StatusCase cases[] = {
        {"signed out", {.signedIn = false}, "menu.status(menu.status.signedOut)", kMenuBarIconError},
        {"signed out while the last sync failed",
         {.signedIn = false, .syncStatus = QNSyncStatus::error("x")},
         "menu.status(menu.status.signedOut)",
         kMenuBarIconError},
        {"idle with three waiting",
         {.signedIn = true, .syncStatus = QNSyncStatus::idle(), .pendingFilesCount = 3},
         "menu.status(menu.status.cloudCheck(3))",
         kMenuBarIconOK},
        {"idle with one deletion waiting for the user's answer",
         {.signedIn = true,
          .syncStatus = QNSyncStatus::idle(),
          .pendingFilesCount = 3,
          .deletionsAwaitingAnswer = 1},
         "menu.status(menu.status.deletionAwaiting)",
         kMenuBarIconOK},
        {"idle with two",
         {.signedIn = true, .syncStatus = QNSyncStatus::idle(), .deletionsAwaitingAnswer = 2},
         "menu.status(menu.status.deletionsAwaiting(2))",
         kMenuBarIconOK},
        {"idle with nothing waiting is up to date, and only that",
         {.signedIn = true, .syncStatus = QNSyncStatus::idle(), .pendingFilesCount = 0},
         "menu.status(menu.status.upToDate)",
         kMenuBarIconOK},
        {"syncing",
         {.signedIn = true, .syncStatus = QNSyncStatus::syncing()},
         "menu.status(menu.status.syncing)",
         kMenuBarIconOK},
        {"paused",
         {.signedIn = true, .syncStatus = QNSyncStatus::paused()},
         "menu.status(menu.status.paused)",
         kMenuBarIconOK},
        {"error",
         {.signedIn = true, .syncStatus = QNSyncStatus::error("disk full")},
         "menu.status(menu.status.error(disk full))",
         kMenuBarIconError},
        {"a back end that does not answer",
         {.signedIn = true, .backendReachable = false, .syncStatus = QNSyncStatus::error("x")},
         "menu.status(menu.status.unreachable)",
         kMenuBarIconError},
        {"also while idle",
         {.signedIn = true, .backendReachable = false, .syncStatus = QNSyncStatus::idle()},
         "menu.status(menu.status.unreachable)",
         kMenuBarIconError},
        {"unless paused",
         {.signedIn = true, .backendReachable = false, .syncStatus = QNSyncStatus::paused()},
         "menu.status(menu.status.paused)",
         kMenuBarIconOK},
        {"signed out says signed out",
         {.signedIn = false, .backendReachable = false},
         "menu.status(menu.status.signedOut)",
         kMenuBarIconError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto menu = qnBuildMenu(c.state, texts);
        ASSERT_FALSE(menu.empty());
        EXPECT_EQ(menu[0].title, c.statusLine);
        // The status line only informs, so it must not be selectable in any of these states.
        EXPECT_FALSE(menu[0].enabled());
        // Icon names are C strings, so the characters are compared rather than the pointers.
        EXPECT_STREQ(qnMenuIconName(c.state), c.icon);
    }
}

// Flattens a menu into title and action pairs so that a whole menu can be compared at once. A
// separator is shown as "-" whatever its title, but its action is kept, so the comparison also
// proves that separators carry no action.
std::vector<std::pair<std::string, A>> rows(const std::vector<QNMenuEntry>& menu) {
    std::vector<std::pair<std::string, A>> out;
    for (const auto& entry : menu)
        out.emplace_back(entry.separator ? "-" : entry.title, entry.action);
    return out;
}

TEST(MenuModel, TheTenRowsAndWhatBlocksThem) {
    const auto texts = qn::testing::keyTexts();
    const std::string status = "menu.status(menu.status.signedOut)";
    // The order matters as much as the content: other tests find the status line at index 0 and
    // the sign-in or sign-out row at index 2.
    const std::vector<std::pair<std::string, A>> signedOut{
        {status, A::none},
        {"-", A::none},
        {"menu.signIn", A::signIn},
        {"-", A::none},
        {"menu.recentActivity", A::recentActivity},
        {"-", A::none},
        {"menu.myAccount", A::myAccount},
        {"menu.settings", A::settings},
        {"-", A::none},
        {"menu.quit", A::quit},
    };
    EXPECT_EQ(rows(qnBuildMenu({.signedIn = false}, texts)), signedOut);

    // Signing in changes both the title and the action of the row at index 2, so a title can never
    // offer one thing while the row does the other.
    const auto signedIn = qnBuildMenu({.signedIn = true}, texts);
    EXPECT_EQ(signedIn[2].title, "menu.signOut");
    EXPECT_EQ(signedIn[2].action, A::signOut);

    // Either window is enough to block the menu, whether the user is signed in or not. Quit stays
    // enabled so that the agent can still be ended.
    const QNMenuState blockers[] = {{.signedIn = true, .settingsWindowOpen = true},
                                    {.signedIn = false, .loginWindowVisible = true}};
    for (const auto& state : blockers) {
        std::vector<A> enabled;
        for (const auto& entry : qnBuildMenu(state, texts)) {
            if (entry.enabled())
                enabled.push_back(entry.action);
        }
        EXPECT_EQ(enabled, std::vector<A>{A::quit});
    }
}

TEST(Texts, MissingKeysShowThemselvesAndFormatsFillOnePlaceholder) {
    // The lookup answers an unknown key with the key itself, and the table passes that on, so a
    // missing text is visible instead of leaving an empty row.
    const QNTexts table([](const std::string& key) -> std::string {
        if (key == "known")
            return "Known text";
        return key;
    });
    EXPECT_EQ(table.text("known"), "Known text");
    EXPECT_EQ(table.text("menu.nothing.here"), "menu.nothing.here");

    struct Case {
        std::string pattern;
        std::string argument;
        std::string expected;
    };
    // A single string argument fills the first placeholder, whether that is %@, %d or %lld. An
    // escaped %% becomes one percent sign without using up the argument, so "100%% sure: %@" with
    // "yes" gives "100% sure: yes". Without a placeholder the argument is dropped, and a lone % at
    // the end is kept as it is.
    const Case cases[] = {
        {"Status: %@", "Idle", "Status: Idle"},
        {"%d waiting", "3", "3 waiting"},
        {"%lld waiting", "3", "3 waiting"},
        {"no placeholder", "3", "no placeholder"},
        {"100%% sure: %@", "yes", "100% sure: yes"},
        // A table cannot make the agent read an argument it was not given.
        {"%@ and %@ and %n", "one", "one and %@ and %n"},
        {"%", "x", "%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qnFillPlaceholder(c.pattern, c.argument), c.expected) << c.pattern;
}

// The shipped texts: the tray and the settings window ask one sign-out
// question in the same words, and the tray's idle line names one state.
TEST(Texts, TheShippedSignOutQuestionsReadTheSameAndIdleIsOneState) {
    const QNTexts texts(std::make_shared<QNBundle>(QN_SHIPPED_RESOURCES));
    const std::pair<const char*, const char*> same[] = {
        {"menu.signOut.title", "settings.logout.title"},
        {"menu.signOut.message", "settings.logout.message"},
        {"menu.signOut.cancel", "settings.logout.cancel"},
        {"menu.signOut.confirm", "settings.logout.button"},
    };
    for (const auto& [tray, window] : same) {
        // A missing key comes back as itself, so this check tells an absent text apart from two
        // texts that merely differ.
        EXPECT_NE(texts.text(tray), tray);
        EXPECT_EQ(texts.text(tray), texts.text(window)) << tray;
    }
    QNMenuState idle{.signedIn = true, .syncStatus = QNSyncStatus::idle()};
    EXPECT_EQ(qnMenuStatusText(idle, texts), texts.text("menu.status.upToDate"));
    // Three waiting files must change the idle line: the number has to appear, and the words for
    // being up to date must not appear beside it.
    idle.pendingFilesCount = 3;
    const std::string waiting = qnMenuStatusText(idle, texts);
    EXPECT_NE(waiting.find('3'), std::string::npos);
    EXPECT_EQ(waiting.find(texts.text("menu.status.upToDate")), std::string::npos);
}

}  // namespace
