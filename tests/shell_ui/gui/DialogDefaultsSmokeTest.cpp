// The agent's dialogs whose affirmative answer deletes, signs out or resets:
// GTK's button order (Cancel first, the affirmative answer last) and Cancel
// as the default, so that Enter never does what cannot be taken back, also
// once a required box is ticked.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <optional>

#include "ShownDialog.h"
#include "platform/MainQueue.h"
#include "shell_ui/dialogs/DeletionAlertDialogs.h"
#include "shell_ui/gtk/QNGtkShell.h"
#include "shell_ui/settings/QNGtkSettingsPrompts.h"
#include "shell_ui/texts/QNTexts.h"

using namespace std::chrono_literals;
using qn::testing::shownDialog;

namespace {

// What a dialog offered, compared as a whole. Both members stay empty when no dialog was found, so
// such a case fails the comparison instead of passing unnoticed.
struct Seen {
    std::vector<std::string> buttons;  // left to right
    std::string defaultButton;
    bool operator==(const Seen&) const = default;
};

// Records the dialog's buttons, ticks its box (when it has one) and presses
// Enter where the focus is, as a user who ticked the box with the mouse would.
Seen pressEnter(Gtk::Dialog& dialog) {
    // The labels are read before Enter is pressed, since the answer may take the dialog down.
    Seen seen;
    for (auto* child : dialog.get_action_area()->get_children()) {
        if (auto* button = dynamic_cast<Gtk::Button*>(child))
            seen.buttons.push_back(button->get_label());
    }
    // This is the default before the box is ticked. Whether the tick moves it shows in the answer
    // that Enter then gives. A default widget must be a button, because its label is read through
    // a button cast.
    if (GtkWidget* widget = gtk_window_get_default_widget(GTK_WINDOW(dialog.gobj())))
        seen.defaultButton = gtk_button_get_label(GTK_BUTTON(widget));
    // Goes through nested containers, so the box is found at whatever depth the dialog puts it.
    // The type is spelled out as std::function because a lambda declared with auto could not call
    // itself by name.
    std::function<void(Gtk::Widget&)> tick = [&tick](Gtk::Widget& widget) {
        if (auto* box = dynamic_cast<Gtk::CheckButton*>(&widget))
            box->set_active(true);
        if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
            for (auto* child : container->get_children())
                tick(*child);
        }
    };
    tick(*dialog.get_content_area());
    gtk_window_activate_default(GTK_WINDOW(dialog.gobj()));
    return seen;
}

// Runs a question that shows one modal dialog and returns its answer.
std::pair<Seen, bool> askModal(const std::function<bool()>& ask) {
    // The timer is set before the question is asked, because `ask` blocks until the dialog is
    // answered and the timer has to fire inside that wait. `ask` must therefore not return before
    // the timer has run, as the timer writes to this function's `seen`.
    Seen seen;
    Glib::signal_timeout().connect_once(
        [&seen] {
            if (auto* dialog = shownDialog())
                seen = pressEnter(*dialog);
        },
        100);
    const bool answer = ask();
    return {seen, answer};
}

// The arguments are left out, so the expected labels are plain keys in brackets.
std::string bracketed(const QNSettingsText& text) {
    return "<" + text.key + ">";
}

TEST(DialogDefaults, TheSettingsWindowsQuestionsPutCancelFirstAndEnterCancels) {
    QNGtkSettingsPrompts prompts(bracketed);
    // One row for each question: the call that asks it, the buttons from left to right, and the
    // default. In the two rows marked "box ticked" the tick enables the affirmative answer, and
    // Enter must cancel all the same.
    const struct {
        const char* name;
        std::function<bool()> ask;
        Seen expected;
    } cases[] = {
        {"sign out",
         [&] { return prompts.confirmSignOut(); },
         {{"<settings.logout.cancel>", "<settings.logout.button>"}, "<settings.logout.cancel>"}},
        {"clear the logs",
         [&] { return prompts.confirmClearLogs(3); },
         {{"<settings.logs.cancel>", "<settings.logs.clearButton>"}, "<settings.logs.cancel>"}},
        {"reset the settings",
         [&] { return prompts.confirmReset(); },
         {{"<settings.reset.cancel>", "<settings.reset.button>"}, "<settings.reset.cancel>"}},
        {"two-way sync, box ticked",
         [&] { return prompts.confirmBidirectionalSync(); },
         {{"<settings.securityWarning.cancel>", "<settings.securityWarning.enable>"},
          "<settings.securityWarning.cancel>"}},
        {"delete cloud copies, box ticked",
         [&] { return prompts.confirmDeleteCloudCopy(); },
         {{"<settings.securityWarning.cancel>", "<settings.deleteCloudCopy.enable>"},
          "<settings.securityWarning.cancel>"}},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since the rows share the same checks.
        SCOPED_TRACE(c.name);
        const auto [seen, confirmed] = askModal(c.ask);
        EXPECT_EQ(seen.buttons, c.expected.buttons);
        EXPECT_EQ(seen.defaultButton, c.expected.defaultButton);
        EXPECT_FALSE(confirmed);
    }
}

TEST(DialogDefaults, TheTraysSignOutAndTheAgreementFollowTheSameOrder) {
    // Each key stands for its own text, so the expected labels below are the bare keys.
    const QNTexts texts([](const std::string& key) { return key; });
    auto dialogs = qn::gtk::makeDialogs(texts, "http://127.0.0.1:9/agreement", "/nonexistent.svg");
    const auto [signOut, signedOut] = askModal([&] { return dialogs->confirmSignOut(); });
    EXPECT_EQ(signOut,
              (Seen{{"menu.signOut.cancel", "menu.signOut.confirm"}, "menu.signOut.cancel"}));
    EXPECT_FALSE(signedOut);
    // Agreeing deletes nothing: it stays the default, last.
    const auto [agreement, agreed] = askModal([&] { return dialogs->showEula(); });
    EXPECT_EQ(agreement, (Seen{{"eula.disagree", "eula.agree"}, "eula.agree"}));
    EXPECT_TRUE(agreed);
}

TEST(DialogDefaults, TheDeletionAlertPutsCancelFirstAndEnterRefuses) {
    // This alert answers through a callback instead of a return value, so askModal does not fit:
    // the test itself waits for the dialog, presses Enter, then waits for the answer.
    auto presenter = std::make_shared<QNDeletionConfirmation>(
        std::make_shared<DeletionAlertDialogs>(), [](const std::string& key) { return key; });
    std::optional<bool> answer;
    presenter->confirmDeletion({"/home/u/Coffer/a.txt", "/home/u/Coffer/b.txt"},
                               QNDeletionEffect::cloudTrash,
                               [&](bool confirmed) { answer = confirmed; });
    // Asserted, not just expected, because the next line dereferences the dialog.
    ASSERT_TRUE(qn::MainQueue::runUntil([] { return shownDialog() != nullptr; }, 5s));
    const Seen seen = pressEnter(*shownDialog());
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return answer.has_value(); }, 5s));
    // The box was ticked by pressEnter, so the refusal comes from the default button and not from
    // a missing tick.
    EXPECT_EQ(answer, std::optional<bool>(false));
    EXPECT_EQ(seen, (Seen{{"fileWatcher.delete.cancel", "fileWatcher.delete.confirm"},
                          "fileWatcher.delete.cancel"}));
}

}  // namespace
