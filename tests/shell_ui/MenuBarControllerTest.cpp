/*
 * Drives the menu bar controller through a harness that wires it to fakes, then reads back what
 * those fakes recorded. State goes in through the published values of the fake session and through
 * the fake sync; results come out as the tray's icon and rows, the opened URIs, the session calls
 * and the quit count. Delayed work waits until a test advances the manual timers. Workers run
 * inline, so only work posted to the main queue has to be drained before checking.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "ShellFakes.h"
#include "platform/MainQueue.h"
#include "shell_ui/menu/QNMenuBarController.h"
#include "shell_ui/menu/QNRecentActivity.h"
#include "support/LogCapture.h"
#include "support/ManualTimers.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Posts a marker and runs the queue until the marker has run, relying on earlier posts running
// first. A timeout is not reported here; it shows in the caller's next assertion.
void drainMenuQueue() {
    bool done = false;
    qn::MainQueue::post([&done] { done = true; });
    qn::MainQueue::runUntil([&done] { return done; }, 5s);
}

// The controller gets a raw pointer to texts and callbacks that capture this, so a Menu must stay
// where it was built. Members are destroyed in reverse order: the controller is declared last so
// that its reference is dropped while the texts and fakes still exist.
struct Menu {
    qn::testing::LogCapture log;
    qn::testing::TempHome home;
    QNTexts texts = qn::testing::keyTexts();
    std::shared_ptr<qn::testing::FakeSession> session =
        std::make_shared<qn::testing::FakeSession>();
    std::shared_ptr<qn::testing::FakeSync> sync = std::make_shared<qn::testing::FakeSync>();
    std::shared_ptr<qn::testing::FakeDialogs> dialogs =
        std::make_shared<qn::testing::FakeDialogs>();
    std::shared_ptr<qn::testing::FakeTray> tray = std::make_shared<qn::testing::FakeTray>();
    std::shared_ptr<qn::testing::FakeSettingsWindow> window =
        std::make_shared<qn::testing::FakeSettingsWindow>();
    std::shared_ptr<qn::testing::ManualTimers> timers =
        std::make_shared<qn::testing::ManualTimers>();
    // Empty until a test sets it. The controller's callback reads it at each call, so a log file
    // can appear after construction.
    std::optional<fs::path> logFile;
    std::vector<std::string> opened;
    int quits = 0;
    std::shared_ptr<QNMenuBarController> controller;

    Menu() {
        // The runtime folder receives the copies of the log's tail; the logs folder is what gets
        // opened when there is no current log file.
        fs::create_directories(home.root() / "runtime");
        fs::create_directories(home.root() / "logs");
        controller = QNMenuBarController::create({
            .session = session,
            .sync = sync,
            .dialogs = dialogs,
            .view = tray,
            .settingsWindow = window,
            .recentActivity = std::make_shared<QNRecentActivity>(home.root() / "runtime"),
            .texts = &texts,
            .currentLogFile = [this] { return logFile; },
            .logDirectory = [this] { return std::optional(home.root() / "logs"); },
            .flushLog = [] {},
            .openURI = [this](const std::string& uri) { opened.push_back(uri); },
            .accountPageURL = "http://127.0.0.1:9/account",
            .quit = [this] { ++quits; },
            .timers = timers,
            .startWorker = [](std::function<void()> body) { body(); },
        });
    }

    // Reads the rows the tray was last given, in menu order. It therefore shows the latest
    // rebuild, not a state that has changed since without one.
    std::vector<QNMenuAction> enabled() const {
        std::vector<QNMenuAction> actions;
        for (const auto& entry : tray->menu) {
            if (entry.enabled())
                actions.push_back(entry.action);
        }
        return actions;
    }
};

TEST(MenuBarController, IconAndMenuFollowTheStateWithoutBeingOpened) {
    Menu m;
    EXPECT_EQ(m.tray->icon, kMenuBarIconError);
    EXPECT_EQ(m.tray->menu[2].title, "menu.signIn");

    m.session->authenticated.set(true);
    EXPECT_EQ(m.tray->icon, kMenuBarIconOK);
    EXPECT_EQ(m.tray->menu[2].title, "menu.signOut");

    m.sync->publish(QNSyncStatus::error("quota"));
    EXPECT_EQ(m.tray->icon, kMenuBarIconError);
    // The test texts show their keys with the argument in parentheses, so this reads as
    // menu.status filled with menu.status.error, which is itself filled with "quota".
    EXPECT_EQ(m.tray->menu[0].title, "menu.status(menu.status.error(quota))");
    m.sync->publish(QNSyncStatus::idle(), 3);
    EXPECT_EQ(m.tray->icon, kMenuBarIconOK);
    EXPECT_EQ(m.tray->menu[0].title, "menu.status(menu.status.cloudCheck(3))");

    // An unreachable back end replaces the idle line and turns the icon to the error one; setting
    // the default state again restores the OK icon.
    m.session->backend.set({false, "http://127.0.0.1:8080"});
    EXPECT_EQ(m.tray->icon, kMenuBarIconError);
    EXPECT_EQ(m.tray->menu[0].title, "menu.status(menu.status.unreachable)");
    m.session->backend.set({});
    EXPECT_EQ(m.tray->icon, kMenuBarIconOK);
}

TEST(MenuBarController, TheSettingsWindowAndTheLoginWindowLeaveOnlyQuit) {
    Menu m;
    m.session->authenticated.set(true);
    m.controller->perform(QNMenuAction::settings);
    EXPECT_EQ(m.window->builds, 1);
    EXPECT_EQ(m.enabled(), std::vector<QNMenuAction>{QNMenuAction::quit});
    m.controller->showSettingsWindow();  // fronts the open one
    EXPECT_EQ(m.window->builds, 1);
    m.window->close();
    // Five rows can be chosen again: sign out, recent activity, my account, settings and quit. The
    // status line and the separators stay disabled.
    EXPECT_EQ(m.enabled().size(), 5u);
    m.controller->showSettingsWindow();
    EXPECT_EQ(m.window->builds, 2);  // a fresh window
    m.window->close();

    // This flag is assigned directly, unlike the published sign-in state, so the rebuild is asked
    // for by hand before the rows are read.
    m.session->loginWindowVisible = true;
    m.controller->menuNeedsUpdate();
    EXPECT_EQ(m.enabled(), std::vector<QNMenuAction>{QNMenuAction::quit});
    m.controller->perform(QNMenuAction::quit);
    EXPECT_EQ(m.quits, 1);
}

// Opening the menu and showing the settings window bring the agent forward
// (the session then checks its token); rebuilding the menu for a change of
// state, the window's closing and the menu's commands do not.
TEST(MenuBarController, OnlyTheUsersOpeningsActivateTheAgent) {
    Menu m;
    m.session->authenticated.set(true);
    m.sync->publish(QNSyncStatus::syncing(), 2);
    m.controller->menuNeedsUpdate();
    EXPECT_EQ(m.session->activations, 0);

    m.controller->menuWillOpen();
    EXPECT_EQ(m.session->activations, 1);
    EXPECT_EQ(m.tray->menu[0].title, "menu.status(menu.status.syncing)");
    m.controller->perform(QNMenuAction::settings);
    EXPECT_EQ(m.session->activations, 2);
    m.controller->showSettingsWindow();  // fronted again: the user asked again
    EXPECT_EQ(m.session->activations, 3);
    m.sync->publish(QNSyncStatus::idle());
    m.window->close();
    m.controller->perform(QNMenuAction::myAccount);
    m.controller->perform(QNMenuAction::signIn);
    // Lets the delayed sign-in run before the final count; otherwise an activation caused by it
    // would be missed.
    m.timers->advance(100ms);
    EXPECT_EQ(m.session->activations, 3);
}

TEST(MenuBarController, SignInAndSignOut) {
    Menu m;
    m.controller->perform(QNMenuAction::signIn);
    // Choosing sign-in only arms a timer, so the session hears nothing until the 100 ms have
    // passed.
    EXPECT_TRUE(m.session->calls.empty());
    m.timers->advance(100ms);
    EXPECT_EQ(m.session->calls, std::vector<std::string>{"startWebViewLogin"});
    // With a login window already showing, the same command brings that window to the front
    // instead of starting a second login.
    m.session->loginWindowVisible = true;
    m.controller->signInClicked();
    m.timers->advance(100ms);
    EXPECT_EQ(m.session->calls.back(), "focusLoginWindow");

    m.session->authenticated.set(true);
    m.session->calls.clear();
    // A refused confirmation must leave the session untouched. An accepted one signs out at once,
    // with no timer to advance.
    m.dialogs->signOutAnswer = false;
    m.controller->perform(QNMenuAction::signOut);
    EXPECT_TRUE(m.session->calls.empty());
    EXPECT_TRUE(m.session->authenticated.get());
    m.dialogs->signOutAnswer = true;
    m.controller->perform(QNMenuAction::signOut);
    EXPECT_EQ(m.session->calls, std::vector<std::string>{"logout"});
    EXPECT_EQ(m.tray->icon, kMenuBarIconError);

    m.controller->perform(QNMenuAction::myAccount);
    EXPECT_EQ(m.opened, std::vector<std::string>{"http://127.0.0.1:9/account"});
}

TEST(MenuBarController, RecentActivityOpensTheTailOrTheLogFolder) {
    Menu m;
    // No log file is set yet, so the folder is opened in its place.
    m.controller->perform(QNMenuAction::recentActivity);
    drainMenuQueue();
    ASSERT_EQ(m.opened.size(), 1u);
    EXPECT_EQ(m.opened[0], "file://" + (m.home.root() / "logs").string());

    std::string text;
    for (int i = 1; i <= 120; ++i)
        text += "line " + std::to_string(i) + "\n";
    m.logFile = m.home.root() / "logs/today.log";
    qn::testing::writeFile(*m.logFile, text);
    m.controller->perform(QNMenuAction::recentActivity);
    drainMenuQueue();
    ASSERT_EQ(m.opened.size(), 2u);
    const std::string prefix =
        "file://" + (m.home.root() / "runtime").string() + "/RecentActivity.log.";
    // The part of the name after the prefix differs from copy to copy, so only the prefix can be
    // compared.
    ASSERT_TRUE(m.opened[1].starts_with(prefix)) << m.opened[1];
    const std::string copy = qn::testing::readFile(m.opened[1].substr(7));
    EXPECT_TRUE(copy.starts_with("line 71\n"));
    EXPECT_TRUE(copy.ends_with("\nline 120"));
}

}  // namespace
