/*
 * Drives the deletion question through its real GTK dialogs, answering them with response codes
 * instead of mouse clicks. Each test builds a presenter over fresh dialogs, asks, runs the main
 * queue until a message dialog is visible, responds, and lets the queue settle before checking the
 * callback's answer. The dialogs are found among GTK's toplevel windows, which the whole process
 * shares, so a dialog left open by one test could be picked up by the next.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <optional>

#include "platform/MainQueue.h"
#include "shell_ui/dialogs/DeletionAlertDialogs.h"

using namespace std::chrono_literals;

namespace {

// The two messages keep their placeholders so that the tests can see them filled in: three paths
// turn "%d items were removed" into "3 items were removed". Other keys come back in angle
// brackets, which shows which key a dialog asked for.
std::string localize(const std::string& key) {
    if (key == "fileWatcher.delete.messageMultiple")
        return "%d items were removed";
    if (key == "fileWatcher.delete.messageSingle")
        return "“%@” was removed";
    return "<" + key + ">";
}

// The visible message dialog, if any.
Gtk::MessageDialog* currentDialog() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
        if (dialog != nullptr && dialog->get_visible())
            return dialog;
    }
    return nullptr;
}

// The visible message dialog, once the main loop has shown it.
Gtk::MessageDialog* visibleDialog() {
    // The outcome of the wait is not used: the dialog is looked up again, so a time-out gives
    // null, which the tests assert on.
    qn::MainQueue::runUntil([] { return currentDialog() != nullptr; }, 5s);
    return currentDialog();
}

// Looks only at the direct children of the message area. Null means the dialog has no checkbox, as
// is expected of the reminder.
Gtk::CheckButton* checkboxOf(Gtk::MessageDialog& dialog) {
    for (Gtk::Widget* child : dialog.get_message_area()->get_children()) {
        if (auto* checkbox = dynamic_cast<Gtk::CheckButton*>(child))
            return checkbox;
    }
    return nullptr;
}

// Lets the dialog that answered disappear before the next one is looked for.
void settle() {
    // The condition never holds, so the queue runs for the full 50 ms.
    qn::MainQueue::runUntil([] { return false; }, 50ms);
}

}  // namespace

TEST(DeletionDialogSmokeTest, InsistsOnTheCheckboxThenConfirms) {
    auto presenter = std::make_shared<QNDeletionConfirmation>(
        std::make_shared<DeletionAlertDialogs>(), localize);
    // Empty means not answered yet, which the tests must tell apart from a refusal (false).
    std::optional<bool> answer;
    presenter->confirmDeletion({"/c/a", "/c/b", "/c/d"}, QNDeletionEffect::cloudTrash,
                               [&](bool confirmed) { answer = confirmed; });

    Gtk::MessageDialog* first = visibleDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->get_modal());
    EXPECT_EQ(first->property_message_type().get_value(), Gtk::MESSAGE_WARNING);
    EXPECT_EQ(first->property_text().get_value(), "<fileWatcher.delete.title>");
    EXPECT_EQ(first->property_secondary_text().get_value(), "3 items were removed");
    Gtk::CheckButton* checkbox = checkboxOf(*first);
    ASSERT_NE(checkbox, nullptr);
    EXPECT_EQ(checkbox->get_label(), "<fileWatcher.delete.checkbox>");
    EXPECT_FALSE(checkbox->get_active());

    first->response(Gtk::RESPONSE_ACCEPT);  // confirm without the box
    settle();
    Gtk::MessageDialog* reminder = visibleDialog();
    ASSERT_NE(reminder, nullptr);
    EXPECT_EQ(reminder->property_text().get_value(),
              "<fileWatcher.delete.confirmationRequired.title>");
    EXPECT_EQ(checkboxOf(*reminder), nullptr);
    // Confirming without the tick must reach the caller neither as a yes nor as a no.
    EXPECT_FALSE(answer.has_value());
    reminder->response(Gtk::RESPONSE_OK);
    settle();

    // Once the reminder is acknowledged the question comes back, its box still unticked, and only
    // now can it be confirmed.
    Gtk::MessageDialog* again = visibleDialog();
    ASSERT_NE(again, nullptr);
    ASSERT_NE(checkboxOf(*again), nullptr);
    EXPECT_FALSE(checkboxOf(*again)->get_active());
    checkboxOf(*again)->set_active(true);
    again->response(Gtk::RESPONSE_ACCEPT);
    settle();
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_EQ(currentDialog(), nullptr);
}

TEST(DeletionDialogSmokeTest, ClosingTheAlertRefuses) {
    auto presenter = std::make_shared<QNDeletionConfirmation>(
        std::make_shared<DeletionAlertDialogs>(), localize);
    std::optional<bool> answer;
    presenter->confirmDeletion({"/home/u/Coffer/Q3 report.pdf"}, QNDeletionEffect::cloudTrash,
                               [&](bool confirmed) { answer = confirmed; });
    Gtk::MessageDialog* dialog = visibleDialog();
    ASSERT_NE(dialog, nullptr);
    // The message names the file alone, without its folders.
    EXPECT_EQ(dialog->property_secondary_text().get_value(), "“Q3 report.pdf” was removed");
    // With the box ticked, a refusal can only come from the way the dialog was closed.
    checkboxOf(*dialog)->set_active(true);
    dialog->response(Gtk::RESPONSE_DELETE_EVENT);  // the window's close button
    settle();
    EXPECT_EQ(answer, std::optional<bool>(false));
}

// A question whose deletion was undone is withdrawn: its dialog closes, and
// nothing answers for the user.
TEST(DeletionDialogSmokeTest, AWithdrawnQuestionClosesItsDialogUnanswered) {
    auto presenter = std::make_shared<QNDeletionConfirmation>(
        std::make_shared<DeletionAlertDialogs>(), localize);
    std::optional<bool> answer;
    presenter->confirmDeletion({"/home/u/Coffer/Recipe.txt"}, QNDeletionEffect::comesBack,
                               [&](bool confirmed) { answer = confirmed; });
    ASSERT_NE(visibleDialog(), nullptr);
    presenter->withdraw();
    settle();
    EXPECT_EQ(currentDialog(), nullptr);
    EXPECT_FALSE(answer.has_value());
}
