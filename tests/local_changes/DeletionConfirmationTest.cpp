/*
 * Drives the dialogue of QNDeletionConfirmation through fake alert views. The confirmation builds
 * the texts, shows an alert and gets back two flags: confirmed, and box ticked. A confirmation
 * without the tick brings a reminder and then the alert again; a refusal or a ticked confirmation
 * ends the question with one callback. One view answers at once from a script, so a whole dialogue
 * runs inside confirmDeletion, while the other holds the callback so that a test can act while the
 * question is open. Text lookup is passed in as a function, so the tests compare keys and not
 * translated text.
 */
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "local_changes/QNDeletionConfirmation.h"

namespace {

// Alerts answered from a script; records what was shown.
class ScriptedAlerts final : public QNDeletionAlertView {
  public:
    // Used from the front, one for each alert; reminders take none.
    std::deque<QNDeletionAlertAnswer> answers;
    std::vector<std::string> shown;  // "alert:<message>" or "reminder:<title>"
    std::vector<QNDeletionAlertTexts> alertTexts;

    void showDeletionAlert(const QNDeletionAlertTexts& texts,
                           std::function<void(QNDeletionAlertAnswer)> answered) override {
        shown.push_back("alert:" + texts.message);
        alertTexts.push_back(texts);
        // A failed ASSERT returns from this function, so front() is never called on an empty deque
        // and the dialogue stops there.
        ASSERT_FALSE(answers.empty()) << "an alert more than the script expected";
        const auto answer = answers.front();
        // Removed before the callback runs, because answering can show the next alert from inside
        // that call, and it must find the next answer in front.
        answers.pop_front();
        answered(answer);
    }
    void showConfirmationRequired(const QNConfirmationRequiredTexts& texts,
                                  std::function<void()> dismissed) override {
        shown.push_back("reminder:" + texts.title);
        EXPECT_EQ(texts.message, "fileWatcher.delete.confirmationRequired.message");
        EXPECT_EQ(texts.okButton, "fileWatcher.delete.confirmationRequired.ok");
        // Dismissing at once makes the confirmation show its alert again before this call returns.
        dismissed();
    }
    void closeAlerts() override { ++closed; }
    int closed = 0;
};

// The key, with its placeholder as the shipped text has it.
std::string keysAsTexts(const std::string& key) {
    // The two message keys are matched in full first; their endings would otherwise fall under the
    // general rules below and lose the sentence around the placeholder.
    if (key == "fileWatcher.delete.messageMultiple")
        return "%d items went";
    if (key == "fileWatcher.delete.messageSingle")
        return "\"%@\" went";
    if (key.ends_with("Single"))
        return key + "(%@)";
    // These endings take a count, those with Single a name. Keys that match nothing, such as the
    // button texts, come back unchanged.
    if (key.ends_with("Multiple") || key.ends_with("delete.title") || key.ends_with("titleKept") ||
        key.ends_with("delete.checkbox") || key.ends_with("checkboxKept"))
        return key + "(%d)";
    return key;
}

// The paths have folders in them so that a text showing the whole path, and not just "file 0.txt",
// fails the comparison.
std::vector<std::string> deletedPaths(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back("/home/u/Coffer/sub/file " + std::to_string(i) + ".txt");
    return out;
}

// The first flag says whether the user confirmed, the second whether the box was ticked.
constexpr QNDeletionAlertAnswer kCancel{false, false};
constexpr QNDeletionAlertAnswer kCancelTicked{false, true};
constexpr QNDeletionAlertAnswer kConfirmUnticked{true, false};
constexpr QNDeletionAlertAnswer kConfirmTicked{true, true};

}  // namespace

TEST(DeletionConfirmationTest, EndsOnlyWithARefusalOrATickedConfirmation) {
    const std::string alert = "alert:\"file 0.txt\" went";
    const std::string reminder = "reminder:fileWatcher.delete.confirmationRequired.title";
    struct Case {
        const char* name;
        std::deque<QNDeletionAlertAnswer> answers;
        bool confirmed;
        std::vector<std::string> shown;
    };
    // Each row gives the scripted answers, the expected result and the exact order of alerts and
    // reminders. In the last row two unticked confirmations bring two reminders, so the refusal
    // answers the third alert and five things are shown in all.
    const std::vector<Case> cases = {
        {"ticked confirmation", {kConfirmTicked}, true, {alert}},
        {"refusal", {kCancel}, false, {alert}},
        {"refusal with the box ticked", {kCancelTicked}, false, {alert}},
        {"reminder, then ticked",
         {kConfirmUnticked, kConfirmTicked},
         true,
         {alert, reminder, alert}},
        {"reminders, then refusal",
         {kConfirmUnticked, kConfirmUnticked, kCancel},
         false,
         {alert, reminder, alert, reminder, alert}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_shared<ScriptedAlerts>();
        view->answers = c.answers;
        auto confirmation = std::make_shared<QNDeletionConfirmation>(view, keysAsTexts);
        int calls = 0;
        std::optional<bool> result;
        confirmation->confirmDeletion(deletedPaths(1), QNDeletionEffect::cloudTrash,
                                      [&](bool confirmed) {
                                          ++calls;
                                          result = confirmed;
                                      });
        // The callback runs once however many alerts were shown; the reminders in between report
        // nothing.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(result, std::optional<bool>(c.confirmed));
        EXPECT_EQ(view->shown, c.shown);
        // An answer left over would mean that the dialogue ended too early.
        EXPECT_TRUE(view->answers.empty());
    }
}

TEST(DeletionConfirmationTest, AlertTextsNameTheItemOrTheCountAndTheButtons) {
    // A plain local is enough, as alertTexts opens no question; the tests that call
    // confirmDeletion hold the confirmation in a shared_ptr.
    QNDeletionConfirmation confirmation(std::make_shared<ScriptedAlerts>(), keysAsTexts);
    const auto single = confirmation.alertTexts(deletedPaths(1), QNDeletionEffect::cloudTrash);
    EXPECT_EQ(single.title, "fileWatcher.delete.titleSingle(file 0.txt)");
    EXPECT_EQ(single.message, "\"file 0.txt\" went");
    EXPECT_EQ(single.confirmButton, "fileWatcher.delete.confirm");
    EXPECT_EQ(single.cancelButton, "fileWatcher.delete.cancel");
    EXPECT_EQ(single.checkbox, "fileWatcher.delete.checkboxSingle(file 0.txt)");
    const auto two = confirmation.alertTexts(deletedPaths(2), QNDeletionEffect::cloudTrash);
    EXPECT_EQ(two.title, "fileWatcher.delete.title(2)");
    EXPECT_EQ(two.message, "2 items went");
    EXPECT_EQ(two.checkbox, "fileWatcher.delete.checkbox(2)");
    // Large counts appear as plain digits, with no thousands separator.
    EXPECT_EQ(confirmation.alertTexts(deletedPaths(1234), QNDeletionEffect::cloudTrash).message,
              "1234 items went");
}

// The texts say what confirming does to the cloud copies, by the settings.
TEST(DeletionConfirmationTest, AlertTextsSayWhatBecomesOfTheCloudCopies) {
    struct Case {
        QNDeletionEffect effect;
        size_t count;
        QNDeletionAlertTexts expected;
    };
    // Both effects share the Kept title and checkbox, as the cloud copy stays in either case; only
    // the message tells whether the item comes back.
    const Case cases[] = {
        {QNDeletionEffect::comesBack,
         1,
         {"fileWatcher.delete.titleKeptSingle(file 0.txt)",
          "fileWatcher.delete.messageComesBackSingle(file 0.txt)", "fileWatcher.delete.confirm",
          "fileWatcher.delete.cancel", "fileWatcher.delete.checkboxKeptSingle(file 0.txt)"}},
        {QNDeletionEffect::comesBack,
         3,
         {"fileWatcher.delete.titleKept(3)", "fileWatcher.delete.messageComesBackMultiple(3)",
          "fileWatcher.delete.confirm", "fileWatcher.delete.cancel",
          "fileWatcher.delete.checkboxKept(3)"}},
        {QNDeletionEffect::cloudKeeps,
         1,
         {"fileWatcher.delete.titleKeptSingle(file 0.txt)",
          "fileWatcher.delete.messageKeptSingle(file 0.txt)", "fileWatcher.delete.confirm",
          "fileWatcher.delete.cancel", "fileWatcher.delete.checkboxKeptSingle(file 0.txt)"}},
    };
    for (const auto& c : cases) {
        QNDeletionConfirmation confirmation(std::make_shared<ScriptedAlerts>(), keysAsTexts);
        const auto texts = confirmation.alertTexts(deletedPaths(c.count), c.effect);
        EXPECT_EQ(texts.title, c.expected.title);
        EXPECT_EQ(texts.message, c.expected.message);
        EXPECT_EQ(texts.checkbox, c.expected.checkbox);
    }
}

// An alert that answers later, as a modal dialog does.
class LaterAlerts final : public QNDeletionAlertView {
  public:
    // The callback of the open alert, empty when none waits. Showing another alert overwrites it,
    // so a test takes it out before calling it.
    std::function<void(QNDeletionAlertAnswer)> pending;
    int closed = 0;
    void showDeletionAlert(const QNDeletionAlertTexts&,
                           std::function<void(QNDeletionAlertAnswer)> answered) override {
        pending = std::move(answered);
    }
    void showConfirmationRequired(const QNConfirmationRequiredTexts&,
                                  std::function<void()> dismissed) override {
        // Reminders are dismissed at once, so an unticked confirmation leads straight to the next
        // alert.
        dismissed();
    }
    void closeAlerts() override { ++closed; }
};

TEST(DeletionConfirmationTest, TheQuestionWaitsForTheAnswer) {
    auto view = std::make_shared<LaterAlerts>();
    std::optional<bool> result;
    {
        auto confirmation = std::make_shared<QNDeletionConfirmation>(view, keysAsTexts);
        confirmation->confirmDeletion(deletedPaths(3), QNDeletionEffect::cloudTrash,
                                      [&](bool confirmed) { result = confirmed; });
    }  // the open question keeps the confirmation alive
    EXPECT_FALSE(result.has_value());
    // Emptied before the call, because this unticked answer stores the next alert's callback in
    // pending while it is still running. A filled pending afterwards therefore proves that a
    // second alert was shown.
    auto answer = std::exchange(view->pending, nullptr);
    answer(kConfirmUnticked);
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(view->pending);
    std::exchange(view->pending, nullptr)(kConfirmTicked);
    EXPECT_EQ(result, std::optional<bool>(true));
}

// A withdrawn question's alerts close, and whatever they answer after (the
// user pressed as it closed) reaches nobody; the next question is answered.
TEST(DeletionConfirmationTest, AWithdrawnQuestionNeverAnswers) {
    auto view = std::make_shared<LaterAlerts>();
    auto confirmation = std::make_shared<QNDeletionConfirmation>(view, keysAsTexts);
    int calls = 0;
    confirmation->confirmDeletion(deletedPaths(1), QNDeletionEffect::comesBack,
                                  [&](bool) { ++calls; });
    // Taken out before the withdrawal, to be called after it like a button press already on its
    // way.
    auto late = std::exchange(view->pending, nullptr);
    confirmation->withdraw();
    EXPECT_EQ(view->closed, 1);
    late(kConfirmTicked);
    EXPECT_EQ(calls, 0);

    std::optional<bool> result;
    confirmation->confirmDeletion(deletedPaths(1), QNDeletionEffect::cloudTrash,
                                  [&](bool confirmed) { result = confirmed; });
    std::exchange(view->pending, nullptr)(kCancel);
    EXPECT_EQ(result, std::optional<bool>(false));
    // The same confirmation is used again, so this also shows that the second answer did not reach
    // the withdrawn question's callback.
    EXPECT_EQ(calls, 0);
}
