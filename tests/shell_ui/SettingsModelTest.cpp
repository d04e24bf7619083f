/*
 * Runs the settings model without a window: tests press its buttons or change the fakes, then
 * check the model's answers and what the fakes recorded. The model gets two callbacks, counted as
 * requests to close the window and requests to redraw it. Deferred work is controlled in three
 * ways: timers are advanced by hand, handed-over work is kept until a test runs it, and the main
 * queue is pumped until a condition holds. Stopping the model stands for closing the window.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/MainQueue.h"
#include "shell_ui/SettingsFakes.h"
#include "shell_ui/settings/QNSettingsModel.h"
#include "support/LogCapture.h"
#include "support/MainLoopPump.h"
#include "support/ManualTimers.h"
#include "support/TempHome.h"

using namespace qn::testing;
using namespace std::chrono_literals;

namespace {

class SettingsModelTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeSettingsSession> session = std::make_shared<FakeSettingsSession>();
    std::shared_ptr<FakeSettingsSync> sync = std::make_shared<FakeSettingsSync>();
    std::shared_ptr<QNSettingsManager> settings = makeTestSettings();
    std::shared_ptr<FakeLogFiles> logs = std::make_shared<FakeLogFiles>();
    std::shared_ptr<FakeSettingsPrompts> prompts = std::make_shared<FakeSettingsPrompts>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    // Work given to startWorker is kept here and not run, so a test can see that it was handed
    // over and choose when it happens.
    std::vector<std::function<void()>> workers;
    int dismissed = 0;
    int changes = 0;

    // Creates and starts a model on the fixture's fakes. Calling it again gives a new model on the
    // same fakes, so recorded calls and both counters carry on from the earlier one. The callbacks
    // capture the fixture, which the model must not outlive.
    std::shared_ptr<QNSettingsModel> open(std::function<std::vector<QNFileRecord>()> allFiles = [] {
        return std::vector<QNFileRecord>{};
    }) {
        QNSettingsDependencies deps;
        deps.session = session;
        deps.sync = sync;
        deps.settings = settings;
        deps.logs = logs;
        deps.prompts = prompts;
        deps.statistics.allFiles = std::move(allFiles);
        deps.timers = timers;
        deps.startWorker = [this](std::function<void()> work) {
            workers.push_back(std::move(work));
        };
        auto model = QNSettingsModel::create(deps, [this] { ++dismissed; });
        model->start([this] { ++changes; });
        return model;
    }
};

TEST_F(SettingsModelTest, SignInClosesTheWindowThenStartsOrFocusesTheLoginAfterTheDelay) {
    for (bool visible : {false, true}) {
        SCOPED_TRACE(visible ? "login window showing" : "no login window");
        session->calls.clear();
        session->loginWindowVisible = visible;
        auto model = open();
        model->accountButtonPressed();
        // The counter is not reset between the passes, so the first pass ends at 1 and the second
        // at 2.
        EXPECT_EQ(dismissed, visible ? 2 : 1);
        model.reset();  // the window is gone before the delay ends
        // One millisecond short of the delay nothing may have happened; the next advance lands
        // exactly on it.
        timers->advance(QNSettingsModel::signInDelay - 1ms);
        EXPECT_TRUE(session->calls.empty());
        timers->advance(1ms);
        EXPECT_EQ(session->calls,
                  std::vector<std::string>{visible ? "focusLoginWindow" : "startWebViewLogin"});
    }
}

TEST_F(SettingsModelTest, SignOutNeedsConfirmationThenClosesTheWindowBeforeSigningOut) {
    session->authenticated.set(true);
    auto model = open();
    prompts->signOut = {false, true};

    model->accountButtonPressed();
    // The condition never holds, so the pump runs for its full 20 ms and gives a sign-out posted
    // by mistake time to show up.
    pumpMainQueueUntil([] { return false; }, 20ms);
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(session->calls.empty());

    model->accountButtonPressed();
    EXPECT_EQ(dismissed, 1);
    EXPECT_TRUE(session->calls.empty());  // the sign-out follows on the main queue
    // The model is released while the sign-out is still queued, so the queued work must not depend
    // on the model staying alive.
    model.reset();
    ASSERT_TRUE(pumpMainQueueUntil([&] { return !session->calls.empty(); }));
    EXPECT_EQ(session->calls, std::vector<std::string>{"logout"});
    EXPECT_EQ(prompts->asked, (std::vector<std::string>{"signOut", "signOut"}));
}

TEST_F(SettingsModelTest, StatusButtonsActAndHighlightTheLastPress) {
    session->authenticated.set(true);
    auto model = open();
    EXPECT_EQ(model->activeStatusButton(), QNStatusButton::pause);

    model->statusButtonPressed(QNStatusButton::syncNow);
    EXPECT_EQ(model->activeStatusButton(), QNStatusButton::syncNow);
    model->statusButtonPressed(QNStatusButton::pause);
    // Index 1 is the pause button. Once paused, it offers to resume.
    EXPECT_EQ(model->buttons()[1].label.key, "settings.status.resume");
    EXPECT_EQ(model->status().text.key, "settings.status.paused");
    // The stop waits for every task: it runs on a worker, not here.
    model->statusButtonPressed(QNStatusButton::stop);
    // The stop is missing from the list because it has only been handed over; it is recorded once
    // the stored work runs below.
    EXPECT_EQ(sync->calls, (std::vector<std::string>{"sync", "togglePause"}));
    ASSERT_EQ(workers.size(), 1u);
    workers[0]();
    EXPECT_EQ(sync->calls.back(), "stopAllOperations");
    EXPECT_EQ(model->activeStatusButton(), QNStatusButton::stop);
}

TEST_F(SettingsModelTest, SignedOutOnlyResetWorksAndItResetsOnlyWhenConfirmed) {
    // All three settings are moved away from what a reset restores, so the checks at the end
    // cannot pass without one.
    settings->setThemeMode(QNThemeMode::night);
    settings->setSyncMode(QNSyncMode::bidirectional);
    settings->setConflictPolicy(QNConflictPolicy::keepBoth);
    auto model = open();
    for (auto button : {QNStatusButton::syncNow, QNStatusButton::pause, QNStatusButton::stop})
        model->statusButtonPressed(button);
    EXPECT_TRUE(sync->calls.empty());
    EXPECT_TRUE(workers.empty());
    // A press that is refused while signed out does not move the highlight either; nor does the
    // cancelled reset further down.
    EXPECT_EQ(model->activeStatusButton(), QNStatusButton::pause);

    prompts->reset = {false, true};
    model->statusButtonPressed(QNStatusButton::reset);
    EXPECT_EQ(model->activeStatusButton(), QNStatusButton::pause);
    EXPECT_EQ(settings->themeMode(), QNThemeMode::night);
    EXPECT_TRUE(model->options().bidirectionalSync());

    // Cleared here so that the final check counts only redraws caused by the confirmed reset.
    changes = 0;
    model->statusButtonPressed(QNStatusButton::reset);
    EXPECT_EQ(model->activeStatusButton(), QNStatusButton::reset);
    EXPECT_EQ(settings->themeMode(), QNThemeMode::system);
    EXPECT_FALSE(model->options().bidirectionalSync());
    EXPECT_EQ(settings->conflictPolicy(), QNConflictPolicy::keepNewest);
    EXPECT_EQ(prompts->asked, (std::vector<std::string>{"reset", "reset"}));
    EXPECT_GT(changes, 0);
}

// The window stays open while the user syncs: what a cycle uploaded shows
// once it ended, not only at the next opening.
TEST_F(SettingsModelTest, TheNumbersAreGatheredAgainWhenASyncCycleEnds) {
    session->authenticated.set(true);
    // Both are atomic because the files may be gathered on another thread than the one that checks
    // them.
    std::atomic<int> files{0};
    std::atomic<int> gathered{0};
    auto model = open([&] {
        ++gathered;
        return std::vector<QNFileRecord>(static_cast<size_t>(files.load()));
    });
    ASSERT_TRUE(pumpMainQueueUntil([&] { return gathered == 1; }));
    ASSERT_TRUE(pumpMainQueueUntil([&] { return model->statistics().localFileCount == 0; }));

    // The model redraws once it took a change in: by then it has decided
    // whether to gather again.
    const auto handled = [&](const std::function<void()>& change) {
        // The count is taken before the change, so a redraw made during the change itself also
        // ends the wait. A failed assertion in here leaves only the lambda, not the test.
        const int before = changes;
        change();
        ASSERT_TRUE(pumpMainQueueUntil([&] { return changes > before; }));
    };
    files = 3;
    handled([&] { sync->status.set(QNSyncStatus::syncing()); });
    EXPECT_EQ(gathered, 1);  // not while the cycle runs
    // A cycle that failed may have uploaded files before it stopped, so an error has to trigger a
    // new gathering just as idle does.
    const QNSyncStatus ends[] = {QNSyncStatus::idle(), QNSyncStatus::error("Sync failed.")};
    for (const auto& end : ends) {
        const int before = gathered;
        sync->status.set(QNSyncStatus::syncing());
        sync->status.set(end);
        // The counter rises when the files are asked for, while the numbers are applied later,
        // hence two waits.
        ASSERT_TRUE(pumpMainQueueUntil([&] { return gathered == before + 1; }));
        ASSERT_TRUE(pumpMainQueueUntil([&] { return model->statistics().localFileCount == 3; }));
    }
    // Other changes (a pause, an idle that follows no cycle) gather nothing.
    const int before = gathered;
    handled([&] { sync->paused.set(true); });
    // The last cycle ended in an error, so this idle follows an error and not a running sync. It
    // is a real change of status, yet no cycle ended with it.
    handled([&] { sync->status.set(QNSyncStatus::idle()); });
    EXPECT_EQ(gathered, before);
}

TEST_F(SettingsModelTest, StateChangesElsewhereRedrawTheWindowUntilItCloses) {
    auto model = open();
    const std::function<void()> sources[] = {
        [&] { session->authenticated.set(true); },
        [&] {
            session->backend.set({false, "http://127.0.0.1:8080"});
        },
        [&] { sync->status.set(QNSyncStatus::syncing()); },
        [&] { sync->paused.set(true); },
        [&] { settings->setDeleteServerCopy(true); },
        [&] { settings->setConflictPolicy(QNConflictPolicy::keepLocal); },
        [&] { settings->setThemeMode(QNThemeMode::day); },
        [&] { settings->setSyncMode(QNSyncMode::bidirectional); },
    };
    // Nothing is pumped between a change and its check, so the redraw has to be requested while
    // the change is being made.
    for (const auto& change : sources) {
        changes = 0;
        change();
        EXPECT_GT(changes, 0);
    }
    model->stop();
    changes = 0;
    for (const auto& change : sources)
        change();
    EXPECT_EQ(changes, 0);
}

TEST_F(SettingsModelTest, NumbersOfAClosedWindowAreNotApplied) {
    // emplace returns the path it has just stored, so this sets the folder and names a file in it
    // in one step.
    writeFile(logs->folder.emplace(::testing::TempDir() + "settings-model-logs") / "a.log", "x");
    auto model = open();
    model->stop();
    // Runs for the full 50 ms so that numbers gathered before the stop would have time to arrive.
    pumpMainQueueUntil([] { return false; }, 50ms);
    EXPECT_EQ(model->statistics().eventCount, 0);

    auto second = open();
    // The second model counts 1 from the same folder, which shows that there was something to
    // count and that the 0 above came from the stop.
    ASSERT_TRUE(pumpMainQueueUntil([&] { return second->statistics().eventCount == 1; }));
    std::filesystem::remove_all(*logs->folder);
}

TEST_F(SettingsModelTest, ClearingTheLogsEmptiesTheCountOnlyWhenConfirmedAndDone) {
    logs->folder = ::testing::TempDir() + "settings-clear-logs";
    // The folder has a fixed name in a shared place, so files left by an interrupted run would
    // otherwise change the expected count.
    std::filesystem::remove_all(*logs->folder);
    writeFile(*logs->folder / "QNCofferSync_2026-01-01.log", "x\n");
    writeFile(*logs->folder / "QNCofferSync_2026-01-02.log", "y\n");
    auto model = open();
    ASSERT_TRUE(pumpMainQueueUntil([&] { return model->statistics().eventCount == 2; }));
    EXPECT_EQ(model->recentActivityText(),
              (QNSettingsText{"settings.recentActivity.logEntries", {"2"}}));

    // One answer for each press: the first is cancelled, the second is confirmed but fails, the
    // third is confirmed and succeeds.
    prompts->clearLogs = {false, true, true};
    model->clearLogsPressed();  // cancelled
    EXPECT_EQ(model->statistics().eventCount, 2);

    logs->failClearing = true;
    LogCapture log;
    model->clearLogsPressed();
    // The files are still there after the failure, so the count must keep showing them. The error
    // goes to the log and does not leave the model.
    EXPECT_EQ(model->statistics().eventCount, 2);
    EXPECT_TRUE(log.contains("[ERROR] Failed to clear logs: Permission denied"));

    logs->failClearing = false;
    model->clearLogsPressed();
    EXPECT_EQ(model->statistics().eventCount, 0);
    EXPECT_EQ(model->recentActivityText(), (QNSettingsText{"settings.recentActivity.logEmpty"}));
    EXPECT_TRUE(std::filesystem::is_empty(*logs->folder));
    std::filesystem::remove_all(*logs->folder);
}

}  // namespace
