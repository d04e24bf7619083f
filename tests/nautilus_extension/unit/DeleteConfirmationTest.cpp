// The confirmation loop: a deletion goes ahead only when confirmed with the
// checkbox ticked; confirming unticked reminds and asks again.

#include <gtest/gtest.h>

#include "Fakes.h"
#include "nautilus_extension/DeleteConfirmation.h"

using namespace quillary_sync;

namespace {

using Answer = ConfirmationAnswer;

TEST(DeleteConfirmation, RunsTheLoopToItsEnd) {
    // One user action. The answer is read only for answer steps, so dismissReminder steps leave it
    // at its default.
    struct Step {
        enum { answer, dismissReminder } kind;
        Answer answerGiven = Answer::cancelled;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> shown;
        bool confirmed;
    };
    // Each unticked confirmation adds a reminder and, once that is dismissed, another
    // confirmation. Two of them followed by a ticked one therefore show five dialogs: three
    // confirmations with two reminders between them.
    const Case cases[] = {
        {"cancelled", {{Step::answer, Answer::cancelled}}, {"confirmation"}, false},
        {"ticked", {{Step::answer, Answer::confirmedTicked}}, {"confirmation"}, true},
        {"unticked, reminded, then cancelled",
         {{Step::answer, Answer::confirmedUnticked},
          {Step::dismissReminder},
          {Step::answer, Answer::cancelled}},
         {"confirmation", "reminder", "confirmation"},
         false},
        {"unticked twice, then ticked",
         {{Step::answer, Answer::confirmedUnticked},
          {Step::dismissReminder},
          {Step::answer, Answer::confirmedUnticked},
          {Step::dismissReminder},
          {Step::answer, Answer::confirmedTicked}},
         {"confirmation", "reminder", "confirmation", "reminder", "confirmation"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto presenter = std::make_shared<ScriptedPresenter>();
        int confirmations = 0;
        // The presenter only stores the callback, so the first confirmation is still open after
        // this call and the steps below drive the rest.
        DeleteConfirmation::run(
            presenter, DeleteDialogTexts::from(StringTable{}, {"/c/a.txt"}, CloudCopies::kept),
            [&] { ++confirmations; });
        // The presenter clears its stored callback before invoking it, so a dialog opened from
        // inside that callback stays stored for the next step. A step that finds no matching
        // dialog open records a test failure.
        for (const auto& step : c.steps) {
            if (step.kind == Step::answer)
                presenter->answer(step.answerGiven);
            else
                presenter->dismissReminder();
        }
        EXPECT_EQ(presenter->shown, c.shown);
        // Counting the calls, rather than setting a flag, also catches a confirmation that is
        // reported twice.
        EXPECT_EQ(confirmations, c.confirmed ? 1 : 0);
        // The loop has ended: nothing is left open.
        EXPECT_FALSE(presenter->openConfirmation);
        EXPECT_FALSE(presenter->openReminder);
    }
}

TEST(DeleteConfirmation, DialogTextsComeFromTheTableOrShowTheirKeys) {
    // The table leaves out the checkbox texts and the reminder title on purpose, so the checks
    // below see both translated texts and bare keys.
    const auto table = StringTable::parse(
        "finder.delete.title = Delete “%@”?\n"
        "finder.delete.titleMultiple = Delete %d items?\n"
        "finder.delete.confirmationRequired.ok = Understood\n");
    const auto texts =
        DeleteDialogTexts::from(table, {"/home/u/Coffer/sub/Q3 report.pdf"}, CloudCopies::kept);
    // A single path fills %@ with its last component, while three paths choose the titleMultiple
    // text and fill %d with 3.
    EXPECT_EQ(texts.title, "Delete “Q3 report.pdf”?");
    EXPECT_EQ(DeleteDialogTexts::from(table, {"/c/a", "/c/b", "/c/d"}, CloudCopies::kept).title,
              "Delete 3 items?");
    EXPECT_EQ(texts.reminderOk, "Understood");
    // The key itself shows which text was chosen: checkboxSingle for one path, checkbox for two.
    EXPECT_EQ(texts.checkbox, "finder.delete.checkboxSingle");
    EXPECT_EQ(DeleteDialogTexts::from(table, {"/c/a", "/c/b"}, CloudCopies::kept).checkbox,
              "finder.delete.checkbox");
    EXPECT_EQ(texts.reminderTitle, "finder.delete.confirmationRequired.title");
}

}  // namespace
