// What choosing an item does: the sync request, and the delete request after
// its confirmation, with what is logged about each.

#include <gtest/gtest.h>

#include "Fakes.h"
#include "Scratch.h"
#include "nautilus_extension/MenusAndRequests.h"

using namespace quillary_sync;

namespace {

// The tests play both partners by hand. presenter->answer() stands for the user's choice in the
// dialog, and agent->pendingSync or agent->pendingDelete, called with a result, for the agent's
// later reply. What happens between the two calls can therefore be checked, such as that nothing
// is logged as sent yet.
class RequestsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch.folder("Coffer/A folder");
        scratch.file("Coffer/b ü.txt");
        // The table is empty because most tests here look at requests and log lines; those that
        // check wording build a FinderSync with texts of their own.
        finderSync = std::make_shared<FinderSync>(
            StringTable{}, agent,
            [this] {
                // The factory reads the member when it is called, not when it is made, so a test
                // can still set presenter to null after SetUp(). The counter shows when the
                // dialogs are first asked for.
                ++presentersMade;
                return presenter;
            },
            log.log());
    }

    // A dialog left open holds the confirmation, which holds the presenter:
    // closing it, as the user would, ends that.
    void TearDown() override {
        // Null in the test that runs without dialogs.
        if (presenter) {
            presenter->openConfirmation = nullptr;
            presenter->openReminder = nullptr;
        }
    }

    // A folder first and a file second, both on the disk: the numbered log lines "1. [FOLDER]" and
    // "2. [FILE]" depend on this order and on these kinds.
    std::vector<std::string> selection() const {
        return {scratch.path("Coffer/A folder"), scratch.path("Coffer/b ü.txt")};
    }

    bool logged(const std::string& text) const { return log.has("[FinderSync] " + text); }

    Scratch scratch;
    LogRecorder log;
    std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    int presentersMade = 0;
    // Declared last and so released first, while the members its presenter factory reaches through
    // the fixture still exist.
    std::shared_ptr<FinderSync> finderSync;
};

TEST_F(RequestsTest, SyncAsksTheAgentOnceAndLogsOnlyAFailure) {
    finderSync->triggerSyncAction();
    EXPECT_EQ(agent->syncRequests, 1);
    EXPECT_TRUE(presenter->shown.empty());
    // No error means the request was delivered, and that leaves no trace in the log.
    agent->pendingSync(std::nullopt);
    EXPECT_TRUE(log.lines.empty());

    finderSync->triggerSyncAction();
    // The line joins the error's name and its message with a colon.
    agent->pendingSync(AgentError{"org.freedesktop.DBus.Error.ServiceUnknown", "not running"});
    EXPECT_TRUE(logged(
        "Sync request not delivered: org.freedesktop.DBus.Error.ServiceUnknown: not running"));
}

// Follows one deletion from the confirmation through the request to the agent's answer, checking
// the log at each stage.
TEST_F(RequestsTest, ConfirmedDeleteSendsTheSelectionInOrderAndLogsTheAnswer) {
    finderSync->confirmDeleteAction(selection());
    presenter->answer(ConfirmationAnswer::confirmedTicked);

    // One request with the whole selection, not one for each item. It is an ASSERT because the
    // reply below needs a request to answer.
    ASSERT_EQ(agent->deleteRequests, (std::vector<std::vector<std::string>>{selection()}));
    EXPECT_TRUE(logged("Selected items to delete:"));
    EXPECT_TRUE(logged("  1. [FOLDER] " + selection()[0]));
    EXPECT_TRUE(logged("  2. [FILE] " + selection()[1]));
    // Nothing claims success before the agent answers.
    EXPECT_FALSE(logged("Sent delete notification to main app for 2 item(s)"));

    // A partial result, so that the two numbers differ: "1 of 2" would come out wrong if deleted
    // and received were swapped.
    agent->pendingDelete(DeleteReply{.deleted = 1, .received = 2, .error = std::nullopt});
    EXPECT_TRUE(logged("Sent delete notification to main app for 2 item(s)"));
    EXPECT_TRUE(logged("Main app deleted 1 of 2 item(s)"));
}

TEST_F(RequestsTest, TheConfirmationNamesTheItemOrCountsThem) {
    // Replaces the fixture's FinderSync to give the titles recognisable texts. Its factory does
    // not count, so presentersMade stays at 0 here.
    finderSync = std::make_shared<FinderSync>(
        StringTable::parse("finder.delete.title = Delete “%@”?\n"
                           "finder.delete.titleMultiple = Delete %d items?\n"),
        agent, [this] { return presenter; }, log.log());
    // One path takes the title with “%@”, filled with the last part of the path, "b ü.txt"; two
    // paths take the plural title, where %d becomes 2.
    finderSync->confirmDeleteAction({scratch.path("Coffer/b ü.txt")});
    ASSERT_TRUE(presenter->lastTexts);
    EXPECT_EQ(presenter->lastTexts->title, "Delete “b ü.txt”?");
    presenter->answer(ConfirmationAnswer::cancelled);
    finderSync->confirmDeleteAction(selection());
    EXPECT_EQ(presenter->lastTexts->title, "Delete 2 items?");
}

// A reply that carries an error counts as a failure even though the user confirmed: the agent's
// reason is logged, and the line about a sent notification must be missing.
TEST_F(RequestsTest, ARefusedDeleteIsLoggedWithTheAgentsReason) {
    finderSync->confirmDeleteAction(selection());
    presenter->answer(ConfirmationAnswer::confirmedTicked);
    agent->pendingDelete(
        DeleteReply{.error = AgentError{"com.qnsyncapp.agent.Error.NotStarted", "still starting"}});
    EXPECT_TRUE(
        logged("Delete request failed: com.qnsyncapp.agent.Error.NotStarted: still starting"));
    EXPECT_FALSE(logged("Sent delete notification to main app for 2 item(s)"));
}

TEST_F(RequestsTest, NothingIsSentWithoutATickedConfirmation) {
    finderSync->confirmDeleteAction({});
    EXPECT_EQ(presentersMade, 0);  // no selection: no dialog, the toolkit untouched

    // Confirming without the tick brings up the reminder instead of a request. Once that is
    // dismissed the confirmation can be answered again, and cancelling it ends the matter without
    // a log line.
    finderSync->confirmDeleteAction(selection());
    presenter->answer(ConfirmationAnswer::confirmedUnticked);
    presenter->dismissReminder();
    presenter->answer(ConfirmationAnswer::cancelled);
    EXPECT_TRUE(agent->deleteRequests.empty());
    EXPECT_TRUE(log.lines.empty());
}

// Building a menu and asking for a sync must leave the factory alone; the first call comes with
// the chosen deletion, taking the count from 0 to 1.
TEST_F(RequestsTest, TheDialogsAreMadeOnlyWhenADeletionIsChosen) {
    finderSync->setSyncFolder(scratch.path("Coffer"));
    finderSync->menuFor(MenuKind::selectedItems, {selection()[1]});
    finderSync->triggerSyncAction();
    EXPECT_EQ(presentersMade, 0);
    finderSync->confirmDeleteAction(selection());
    EXPECT_EQ(presentersMade, 1);
}

TEST_F(RequestsTest, WithoutDialogsTheDeletionIsNotSent) {
    // Must come before the call below: the factory then returns null, as it would without a
    // display.
    presenter = nullptr;
    finderSync->confirmDeleteAction(selection());
    EXPECT_TRUE(agent->deleteRequests.empty());
    EXPECT_TRUE(logged("Cannot show the delete confirmation: no display"));
}

TEST_F(RequestsTest, APathThatIsNotUtf8IsNeverSent) {
    // Calls the sending step directly, without the confirmation, so it is this step itself that
    // has to refuse the path. No such file is created; the bytes of the name are enough.
    finderSync->performDeleteOperation({scratch.path("Coffer/caf\xe9")});
    EXPECT_TRUE(agent->deleteRequests.empty());
    EXPECT_TRUE(logged("Failed to encode delete paths for the agent: a path is not UTF-8"));
}

// The shipped texts say what becomes of the copies in Coffer, of one item as
// of one item and of several as of several.
TEST_F(RequestsTest, TheConfirmationSaysWhatBecomesOfTheCopiesInCoffer) {
    const auto shipped = StringTable::loadFirst({QN_SHIPPED_STRINGS});
    // Each row says which of three phrases the message must hold; the loop checks the absent ones
    // as well as the present ones.
    const struct {
        CloudCopies cloudCopies;
        bool toCofferTrash, staysInCoffer, comesBack;
    } cases[] = {
        {CloudCopies::toTrash, true, false, false},
        {CloudCopies::kept, false, true, false},
        {CloudCopies::broughtBack, false, true, true},
    };
    for (const bool single : {false, true}) {
        for (const auto& c : cases) {
            // The setting appears as its number, since the enum has no text to print.
            SCOPED_TRACE(std::to_string(static_cast<int>(c.cloudCopies)) +
                         (single ? ", one item" : ", several"));
            // A new presenter for each round, so lastTexts cannot be left over from the round
            // before.
            auto shown = std::make_shared<ScriptedPresenter>();
            // The last argument supplies the setting. It refers to the row of the table, which
            // outlives this FinderSync.
            auto withSetting = std::make_shared<FinderSync>(
                shipped, agent, [shown] { return shown; }, log.log(),
                [&c] { return c.cloudCopies; });
            withSetting->confirmDeleteAction(
                single ? std::vector<std::string>{scratch.path("Coffer/b ü.txt")} : selection());
            ASSERT_TRUE(shown->lastTexts);
            const std::string& message = shown->lastTexts->message;
            EXPECT_NE(message.find("trash on this computer"), std::string::npos) << message;
            EXPECT_EQ(message.find("Coffer's trash") != std::string::npos, c.toCofferTrash)
                << message;
            EXPECT_EQ(message.find(single ? "copy in Coffer stays" : "copies in Coffer stay") !=
                          std::string::npos,
                      c.staysInCoffer)
                << message;
            EXPECT_EQ(
                message.find(single ? "brings it back" : "brings them back") != std::string::npos,
                c.comesBack)
                << message;
            // Catches a text of the wrong number: "items" must not occur for one item, nor "this
            // item" for several.
            for (const std::string& text : {message, shown->lastTexts->checkbox}) {
                EXPECT_EQ(text.find(single ? "items" : "this item"), std::string::npos) << text;
            }
            if (single) {
                EXPECT_TRUE(message.starts_with("“b ü.txt” will be moved")) << message;
            }
            // TearDown() clears only the fixture's own presenter, so this one has to let go of its
            // confirmation here.
            shown->openConfirmation = nullptr;
        }
    }
}

TEST_F(RequestsTest, AnAnswerAfterTheExtensionIsGoneEndsQuietly) {
    finderSync->confirmDeleteAction(selection());
    // Drops the fixture's reference while the dialog is still open. The answer below is a full
    // confirmation, so a request would go out if the open dialog kept the FinderSync alive.
    finderSync.reset();
    presenter->answer(ConfirmationAnswer::confirmedTicked);
    EXPECT_TRUE(agent->deleteRequests.empty());
}

}  // namespace
