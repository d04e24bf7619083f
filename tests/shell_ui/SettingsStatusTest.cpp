/*
 * Pins down what the status part of the settings shows for each state: the status line, the
 * account row and the four buttons. The functions under test take plain values and return plain
 * descriptions made of dots, text keys, widths and flags, so no window or service is needed. Most
 * of the care goes into precedence, that is, which fact wins when several hold at once, such as a
 * pause while the back end does not answer.
 */
#include <gtest/gtest.h>

#include "shell_ui/settings/QNSettingsStatus.h"

namespace {

// A back end that does not answer. Its address comes back as the argument of the expected status
// text.
const QNBackendState unreachable{false, "http://127.0.0.1:8080"};

// One set of inputs and the line it must give. The last two fields have defaults, so a row names
// them only when it needs a back end that does not answer or open deletion questions; `{}` in the
// back end's place keeps the default.
struct LineCase {
    const char* name;
    bool signedIn;
    QNSyncStatus status;
    bool paused;
    QNStatusLine expected;
    QNBackendState backend{};
    int64_t awaitingAnswer = 0;
};

TEST(SettingsStatusTest, StatusLineFollowsSignInSyncStatusAndPause) {
    // Being signed out beats everything else. Next, a running sync beats the pause flag, and with
    // an idle sync the pause flag beats both a silent back end and waiting deletions. A silent
    // back end replaces an error's own message: "Sync failed." gives way to the unreachable text.
    // One waiting deletion uses a text without a number, while three use the plural key with "3".
    // The final flag of the expected line is true just in the signed-out rows.
    const LineCase cases[] = {
        {"signed out, whatever the sync does",
         false,
         QNSyncStatus::error("disk full"),
         true,
         {QNStatusDot::faint, {"settings.status.signedOut"}, true}},
        {"signed out while syncing",
         false,
         QNSyncStatus::syncing(),
         false,
         {QNStatusDot::faint, {"settings.status.signedOut"}, true}},
        {"idle",
         true,
         QNSyncStatus::idle(),
         false,
         {QNStatusDot::green, {"settings.status.idle"}, false}},
        {"idle but paused",
         true,
         QNSyncStatus::idle(),
         true,
         {QNStatusDot::orange, {"settings.status.paused"}, false}},
        {"syncing while paused",
         true,
         QNSyncStatus::syncing(),
         true,
         {QNStatusDot::blue, {"settings.status.syncing"}, false}},
        {"paused status",
         true,
         QNSyncStatus::paused(),
         false,
         {QNStatusDot::orange, {"settings.status.paused"}, false}},
        {"error carries its message",
         true,
         QNSyncStatus::error("disk full"),
         false,
         {QNStatusDot::red, {"settings.status.error", {"disk full"}}, false}},
        {"a back end that does not answer is the status, with its address",
         true,
         QNSyncStatus::error("Sync failed."),
         false,
         {QNStatusDot::red, {"settings.status.unreachable", {"http://127.0.0.1:8080"}}, false},
         unreachable},
        {"also while idle",
         true,
         QNSyncStatus::idle(),
         false,
         {QNStatusDot::red, {"settings.status.unreachable", {"http://127.0.0.1:8080"}}, false},
         unreachable},
        {"but a pause the user chose comes first",
         true,
         QNSyncStatus::idle(),
         true,
         {QNStatusDot::orange, {"settings.status.paused"}, false},
         unreachable},
        {"idle with a deletion question open",
         true,
         QNSyncStatus::idle(),
         false,
         {QNStatusDot::orange, {"settings.status.deletionAwaiting"}, false},
         {},
         1},
        {"idle with several deletions waiting",
         true,
         QNSyncStatus::idle(),
         false,
         {QNStatusDot::orange, {"settings.status.deletionsAwaiting", {"3"}}, false},
         {},
         3},
        {"a pause comes first",
         true,
         QNSyncStatus::idle(),
         true,
         {QNStatusDot::orange, {"settings.status.paused"}, false},
         {},
         3},
        {"and signed out it is not shown",
         false,
         QNSyncStatus::idle(),
         false,
         {QNStatusDot::faint, {"settings.status.signedOut"}, true},
         unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusLine(c.signedIn, c.backend, c.status, c.paused, c.awaitingAnswer),
                  c.expected);
    }
}

TEST(SettingsStatusTest, AccountRowOffersTheOtherSignInActionAndSaysWhenNotConnected) {
    EXPECT_EQ(accountRow(true, {}), (QNAccountRow{QNStatusDot::green,
                                                  {"settings.account.signedIn"},
                                                  {"settings.account.signOut"},
                                                  75,
                                                  false}));
    // While signed in, a silent back end changes only the dot and the text. The row still offers
    // to sign out, with the same width.
    EXPECT_EQ(accountRow(true, unreachable), (QNAccountRow{QNStatusDot::orange,
                                                           {"settings.account.signedInUnreachable"},
                                                           {"settings.account.signOut"},
                                                           75,
                                                           false}));
    // Signed out, the state of the back end makes no difference: both variants must give the same
    // row.
    for (const auto& backend : {QNBackendState{}, unreachable}) {
        EXPECT_EQ(accountRow(false, backend), (QNAccountRow{QNStatusDot::faint,
                                                            {"settings.account.notSignedIn"},
                                                            {"settings.account.signIn"},
                                                            67,
                                                            true}));
    }
}

TEST(SettingsStatusTest, SignedOutLeavesOnlyResetEnabled) {
    const auto buttons = statusButtons(false, false, QNStatusButton::pause);
    // An assertion rather than an expectation, because the loop below indexes the buttons and must
    // not run past a shorter list.
    ASSERT_EQ(buttons.size(), 4u);
    const QNStatusButton order[] = {QNStatusButton::syncNow, QNStatusButton::pause,
                                    QNStatusButton::stop, QNStatusButton::reset};
    // Fixes the order of the buttons, which the next test relies on when it picks them by index: 0
    // is sync now, 1 pause, 2 stop and 3 reset.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(buttons[i].button, order[i]);
        EXPECT_EQ(buttons[i].enabled, order[i] == QNStatusButton::reset) << i;
    }
    // Signed in, no button is disabled, and that includes the one marked as pressed last.
    for (const auto& button : statusButtons(true, false, QNStatusButton::pause))
        EXPECT_TRUE(button.enabled);
    // Signing out stops syncing, which is no pause: nothing offers to resume.
    EXPECT_EQ(statusButtons(false, true, QNStatusButton::pause)[1].label.key,
              "settings.status.pause");
}

TEST(SettingsStatusTest, PauseButtonNamesWhatItWillDoAndOnlyTheLastPressIsHighlighted) {
    // The second argument is the pause flag. It changes the label and the tooltip of button 1
    // together, from pause to resume.
    const auto running = statusButtons(true, false, QNStatusButton::pause);
    EXPECT_EQ(running[1].label.key, "settings.status.pause");
    EXPECT_EQ(running[1].tooltipKey, "settings.status.pauseTooltip");
    EXPECT_EQ(running[2].tooltipKey, "settings.status.stopTooltip");
    // Sync now is the one button without a tooltip, so its key must be empty rather than an empty
    // text.
    EXPECT_FALSE(running[0].tooltipKey);
    EXPECT_EQ(running[3].tooltipKey, "settings.status.resetTooltip");
    EXPECT_EQ(statusButtons(true, true, QNStatusButton::pause)[1].label.key,
              "settings.status.resume");
    EXPECT_EQ(statusButtons(true, true, QNStatusButton::pause)[1].tooltipKey,
              "settings.status.resumeTooltip");

    // Passing false for signed in shows that the highlight does not depend on a button being
    // enabled. Comparing each button with `active` also proves that exactly one of the four is
    // highlighted.
    for (auto active : {QNStatusButton::syncNow, QNStatusButton::stop, QNStatusButton::reset}) {
        for (const auto& button : statusButtons(false, false, active))
            EXPECT_EQ(button.active, button.button == active);
    }
    // Listed in the order of the buttons, so only sync now is wider than the rest.
    const int widths[] = {87, 60, 60, 60};
    const auto buttons = statusButtons(true, false, QNStatusButton::pause);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(buttons[i].width, widths[i]);
}

}  // namespace
