// The built module, loaded the way Nautilus loads it, against a fake agent on
// a private session bus, with its GTK dialogs on a private X display (see
// run-with-display-and-bus.sh).

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <memory>

#include "../unit/Scratch.h"
#include "HostSupport.h"
#include "ModuleHost.h"

namespace {

const char* const reminderTitle = "Please confirm";

// The confirmation names its one item, or counts them.
std::string confirmTitle(const std::vector<std::string>& selection) {
    // Only the last path component counts: Coffer/a.txt gives Delete “a.txt”?, while two or more
    // items give Delete 2 items? and so on. openDialog compares whole titles, so this must match
    // the module's text exactly.
    if (selection.size() == 1)
        return "Delete “" + std::filesystem::path(selection.front()).filename().string() + "”?";
    return "Delete " + std::to_string(selection.size()) + " items?";
}

// Unset gives an empty string, which main turns down before any test runs; the two functions below
// work alike.
std::string modulePath() {
    const char* path = g_getenv("QN_EXTENSION_MODULE");
    return path ? path : "";
}

std::string fakeAgentPath() {
    const char* path = g_getenv("QN_FAKE_AGENT");
    return path ? path : "";
}

// The agent itself, for the requests that reach it through the bus.
std::string realAgentPath() {
    const char* path = g_getenv("QN_AGENT");
    return path ? path : "";
}

// True when a log of the agent has `line` after its time stamp and level.
bool agentLogged(const std::string& line) {
    const auto folder = std::filesystem::path(g_get_user_data_dir()) / "QNCofferSync" / "Logs";
    // With an error code, a folder that does not exist yet gives an empty listing instead of an
    // exception, so turnUntil can poll this while the agent is still starting.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path());
        for (std::string text; std::getline(in, text);) {
            // The bracket closes the prefix before the message, so the text must be the whole
            // message and not just the tail of a longer one.
            if (text.ends_with("] " + line))
                return true;
        }
    }
    return false;
}

std::filesystem::path sharedConfig() {
    return std::filesystem::path(g_get_user_data_dir()) / "com.quillary.quillary.sync" /
           "shared-config.plist";
}

// Writes the agent's shared configuration as the agent does (a rename over the
// file); absent: removes it.
void writeSharedConfig(const std::optional<std::string>& syncFolder) {
    if (!syncFolder) {
        std::filesystem::remove(sharedConfig());
        return;
    }
    // The temporary file sits in the same folder, so the rename replaces the target in one step
    // and a reader never meets a half-written file.
    const auto temp = sharedConfig().string() + ".tmp";
    std::ofstream(temp) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<plist version=\"1.0\"><dict><key>SharedSyncFolderPath</key><string>"
                        << *syncFolder << "</string></dict></plist>\n";
    std::filesystem::rename(temp, sharedConfig());
}

// Points at a local of main and is set only while the tests run.
ModuleHost* module = nullptr;

// Each test gets a fresh scratch tree with Coffer as the sync folder, and its body starts only
// once the module has logged that it watches that folder. The module itself is shared by all
// tests, so SetUp clears the log and TearDown removes agents and dialogs that would leak into the
// next one.
class Host : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion in SetUp makes gtest skip the test's body, so tests can use module
        // without checking it.
        ASSERT_TRUE(module && module->menuProvider());
        scratch.file("Coffer/a.txt");
        scratch.file("Coffer/sub/b.txt");
        scratch.folder("Coffer/A folder");
        scratch.file("Coffer/b ü 文.txt");
        // The byte E9 followed by a dot is not valid UTF-8, and D-Bus strings must be UTF-8.
        scratch.file("Coffer/caf\xe9.txt");
        // Shares its leading characters with Coffer, so comparing paths as plain text prefixes
        // would wrongly take it for inside.
        scratch.file("Coffer2/c.txt");
        scratch.file("outside.txt");
        scratch.link("link-to-coffer", scratch.path("Coffer"));
        // Cleared before the configuration is written: clearing afterwards could throw away the
        // very line awaited below.
        host::clearExtensionLog();
        writeSharedConfig(scratch.path("Coffer"));
        ASSERT_TRUE(host::turnUntil([&] {
            return host::logged("[FinderSync] Monitoring directory: " + scratch.path("Coffer"));
        }));
    }

    void TearDown() override {
        // The activation file goes first, so the bus cannot start a new agent after the running
        // one is ended.
        host::removeActivationFile();
        if (host::agentOnBus())
            host::endActivatedAgent();
        // Looks afresh after each destroy, since the earlier pointers may no longer hold.
        while (GtkWindow* dialog = anyOpenDialog())
            gtk_window_destroy(dialog);
    }

    static GtkWindow* anyOpenDialog() { return host::firstOpenDialog(); }

    // Items for a selection given relative to the scratch folder; "sftp:..."
    // stands for a location without a local path.
    HostMenu itemsFor(const std::vector<std::string>& selection) {
        std::vector<NautilusFileInfo*> files;
        for (const auto& s : selection)
            files.push_back(s.starts_with("sftp:") ? newFakeFileInfoForUri(s)
                                                   : newFakeFileInfoForPath(scratch.path(s)));
        auto menu = fileItems(module->menuProvider(), files);
        for (auto* file : files)
            g_object_unref(file);
        return menu;
    }

    // The same for the empty space of one folder, which is passed as the folder itself.
    HostMenu backgroundFor(const std::string& folder) {
        NautilusFileInfo* file = folder.starts_with("sftp:")
                                     ? newFakeFileInfoForUri(folder)
                                     : newFakeFileInfoForPath(scratch.path(folder));
        auto menu = backgroundItems(module->menuProvider(), file);
        g_object_unref(file);
        return menu;
    }

    std::string record() const { return scratch.path("calls.log"); }

    std::vector<std::string> paths(const std::vector<std::string>& relative) const {
        std::vector<std::string> result;
        for (const auto& r : relative)
            result.push_back(scratch.path(r));
        return result;
    }

    // Chooses the delete item of the selection's items, ticks the box and
    // confirms.
    void confirmDeletion(const std::vector<std::string>& selection) {
        ASSERT_TRUE(itemsFor(selection).activate("DeleteFromCoffer"));
        GtkWindow* dialog = nullptr;
        // The lambda stores the dialog and tests it in one go, so the pointer is set once the wait
        // succeeds.
        ASSERT_TRUE(
            host::turnUntil([&] { return (dialog = host::openDialog(confirmTitle(selection))); }));
        // Without the tick, Delete would lead to the reminder instead of sending anything.
        host::tickCheckbox(dialog);
        ASSERT_TRUE(host::clickButton(dialog, "Delete"));
    }

    Scratch scratch;
};

TEST_F(Host, ItemsByLocation) {
    struct Case {
        const char* name;
        bool background;
        std::vector<std::string> locations;
        const char* kinds;
    };
    // An empty kinds means no items at all. One location outside the folder is enough to lose them
    // for the whole selection. The sync folder gets nothing as a selected item but does get the
    // sync item as a background, and a background is never offered deletion. The name that is not
    // UTF-8 keeps sync, which sends no path, and loses delete.
    const std::vector<Case> cases = {
        {"one item inside", false, {"Coffer/a.txt"}, "sync+delete"},
        {"two items inside", false, {"Coffer/a.txt", "Coffer/sub/b.txt"}, "sync+delete"},
        {"inside and outside", false, {"Coffer/a.txt", "outside.txt"}, ""},
        {"outside", false, {"outside.txt"}, ""},
        {"the sync folder itself", false, {"Coffer"}, ""},
        {"sibling Coffer2", false, {"Coffer2/c.txt"}, ""},
        {"reached through a link", false, {"link-to-coffer/a.txt"}, "sync+delete"},
        {"no local path", false, {"sftp://example.invalid/Coffer/a.txt"}, ""},
        {"a name that is not UTF-8", false, {"Coffer/caf\xe9.txt"}, "sync"},
        {"background at the folder", true, {"Coffer"}, "sync"},
        {"background below it", true, {"Coffer/sub"}, "sync"},
        {"background through a link", true, {"link-to-coffer"}, "sync"},
        {"background outside", true, {"Coffer2"}, ""},
        {"background without local path", true, {"sftp://example.invalid/Coffer"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A background has just one location, so only the first entry is used there.
        auto menu = c.background ? backgroundFor(c.locations.front()) : itemsFor(c.locations);
        EXPECT_EQ(menu.kinds(), c.kinds);
    }
}

TEST_F(Host, ItemsShowTheTextsAndIconsBesideTheModule) {
    auto menu = itemsFor({"Coffer/a.txt"});
    ASSERT_EQ(menu.items().size(), 2u);
    EXPECT_EQ(menu.items()[0].label, "Sync with Coffer");
    EXPECT_EQ(menu.items()[0].icon, "view-refresh");
    EXPECT_EQ(menu.items()[1].label, "Delete from Coffer…");
    EXPECT_EQ(menu.items()[1].icon, "user-trash-full");
    EXPECT_EQ(module->objects().size(), 1u);
}

TEST_F(Host, WithoutSharedConfigurationNothingGetsItems) {
    writeSharedConfig(std::nullopt);
    // The module takes up the change while the main loop turns; asking for items before this line
    // could still give the old answer.
    ASSERT_TRUE(host::turnUntil([] {
        return host::logged(
            "[FinderSync] No sync folder in the agent's shared configuration: no menu items");
    }));
    EXPECT_EQ(itemsFor({"Coffer/a.txt"}).kinds(), "");
    EXPECT_EQ(backgroundFor("Coffer").kinds(), "");
}

TEST_F(Host, SyncReachesTheRunningAgentOnce) {
    host::RunningFakeAgent agent(fakeAgentPath(), {"--record", record()});
    ASSERT_TRUE(agent.started());
    ASSERT_TRUE(backgroundFor("Coffer").activate("SyncToCoffer"));
    // Waits for the first call before making the test's own, so TriggerSync must come first in the
    // record.
    ASSERT_TRUE(host::turnUntil([&] { return !host::recordedCalls(record()).empty(); }));
    host::callAgentActivate();  // recorded after anything the extension sent
    const auto calls = host::recordedCalls(record());
    // Exactly two calls, the request and the test's marker; a repeated request sent before the
    // marker would make three.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "TriggerSync");
    EXPECT_EQ(calls[1].method, "Activate");
    EXPECT_FALSE(anyOpenDialog());
}

TEST_F(Host, SyncWithNoAgentRunningStartsNoneAndIsLogged) {
    // The bus could start an agent from this file, so the checks below show that a sync request
    // does not make it do so.
    host::writeActivationFile(fakeAgentPath(), "--record " + record());
    ASSERT_TRUE(itemsFor({"Coffer/a.txt"}).activate("SyncToCoffer"));
    ASSERT_TRUE(host::turnUntil(
        [] { return host::loggedStartingWith("[FinderSync] Sync request not delivered: "); }));
    EXPECT_FALSE(host::agentOnBus());
    // The fake agent creates the record on its first call, so no file means that none was served.
    EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(Host, TheDialogsBelongToTheFileManagersActiveWindow) {
    // The file manager is a GtkApplication with a window of its own.
    GtkApplication* application =
        gtk_application_new("com.quillary.test.FileManager", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
    // The test hands the module no window; this makes the application reachable as the process's
    // default one.
    g_application_set_default(G_APPLICATION(application));
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_present(GTK_WINDOW(window));
    // The window becomes active only through events from the display, so the loop has to turn
    // first.
    ASSERT_TRUE(host::turnUntil(
        [&] { return gtk_application_get_active_window(application) == GTK_WINDOW(window); }));

    ASSERT_TRUE(itemsFor({"Coffer/a.txt"}).activate("DeleteFromCoffer"));
    GtkWindow* dialog = nullptr;
    // The title uses only the file name, so this equals the title for Coffer/a.txt.
    const std::string title = confirmTitle({"a.txt"});
    ASSERT_TRUE(host::turnUntil([&] { return (dialog = host::openDialog(title)); }));
    EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(window));
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    // Clicked without the tick to walk through the confirmation, the reminder and the second
    // confirmation; the first two are checked for their parent window.
    ASSERT_TRUE(host::clickButton(dialog, "Delete"));
    ASSERT_TRUE(host::turnUntil([&] { return (dialog = host::openDialog(reminderTitle)); }));
    EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(window));
    ASSERT_TRUE(host::clickButton(dialog, "OK"));
    ASSERT_TRUE(host::turnUntil([&] { return (dialog = host::openDialog(title)); }));
    ASSERT_TRUE(host::clickButton(dialog, "Cancel"));

    // Later tests run without a default application, so this is reset before the window and the
    // application go.
    g_application_set_default(nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
    g_object_unref(application);
}

TEST_F(Host, ConfirmedDeleteSendsTheSelectionInOrderAfterTheReminderLoop) {
    host::RunningFakeAgent agent(fakeAgentPath(), {"--record", record()});
    ASSERT_TRUE(agent.started());
    // Not in alphabetical order, so sorting on the way would show in the result. One file and one
    // folder cover both kinds in the log, and the spaces and non-ASCII letters must survive the
    // bus and the record.
    const std::vector<std::string> selection = {"Coffer/b ü 文.txt", "Coffer/A folder"};
    auto menu = itemsFor(selection);
    ASSERT_TRUE(menu.activate("DeleteFromCoffer"));

    // Confirmed without the tick: a reminder, then a fresh, unticked confirmation.
    GtkWindow* dialog = nullptr;
    const std::string title = confirmTitle(selection);
    ASSERT_TRUE(host::turnUntil([&] { return (dialog = host::openDialog(title)); }));
    EXPECT_FALSE(host::checkboxTicked(dialog));
    ASSERT_TRUE(host::clickButton(dialog, "Delete"));
    ASSERT_TRUE(host::turnUntil([&] { return (dialog = host::openDialog(reminderTitle)); }));
    ASSERT_TRUE(host::clickButton(dialog, "OK"));
    ASSERT_TRUE(host::turnUntil([&] { return (dialog = host::openDialog(title)); }));
    EXPECT_FALSE(host::checkboxTicked(dialog));
    // This line is logged as soon as a deletion is confirmed, so its absence shows that neither
    // the first Delete nor the reminder's OK counted as one.
    EXPECT_FALSE(host::logged("[FinderSync] Selected items to delete:"));

    host::tickCheckbox(dialog);
    ASSERT_TRUE(host::clickButton(dialog, "Delete"));
    // The numbers come from the agent's reply, here (2, 2) from the fake one, so this also waits
    // for the answer.
    ASSERT_TRUE(host::turnUntil(
        [] { return host::logged("[FinderSync] Main app deleted 2 of 2 item(s)"); }));
    EXPECT_TRUE(host::logged("[FinderSync] Main app is already running"));
    EXPECT_TRUE(host::logged("[FinderSync] Sent delete notification to main app for 2 item(s)"));
    EXPECT_TRUE(host::logged("[FinderSync]   1. [FILE] " + scratch.path(selection[0])));
    EXPECT_TRUE(host::logged("[FinderSync]   2. [FOLDER] " + scratch.path(selection[1])));
    const auto calls = host::recordedCalls(record());
    // A single call, although Delete was clicked twice.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "DeleteFiles");
    EXPECT_EQ(calls[0].paths, paths(selection));
    EXPECT_FALSE(anyOpenDialog());
}

// The confirmation names its item or counts them and says where they go.
// Cancel comes first, in GTK's order, and is the default: Enter cancels too,
// also once the box is ticked. Cancelled, closed or left by Enter, nothing is
// sent.
TEST_F(Host, CancellingClosingOrPressingEnterSendsNothing) {
    host::RunningFakeAgent agent(fakeAgentPath(), {"--record", record()});
    ASSERT_TRUE(agent.started());
    // The three ways out of the dialog that must not delete: the Cancel button, closing the window
    // and the Return key.
    enum class Answer { cancel, close, enter };
    const struct {
        Answer answer;
        std::vector<std::string> selection;
        const char* title;
    } cases[] = {
        {Answer::cancel, {"Coffer/a.txt"}, "Delete “a.txt”?"},
        {Answer::close, {"Coffer/a.txt"}, "Delete “a.txt”?"},
        {Answer::enter, {"Coffer/b ü 文.txt"}, "Delete “b ü 文.txt”?"},
        {Answer::enter, {"Coffer/a.txt", "Coffer/sub", "Coffer/A folder"}, "Delete 3 items?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(itemsFor(c.selection).activate("DeleteFromCoffer"));
        GtkWindow* dialog = nullptr;
        ASSERT_TRUE(host::turnUntil([&] { return (dialog = host::openDialog(c.title)); }));
        // Looks for the one word only, so the rest of the sentence can be reworded.
        EXPECT_NE(host::secondaryText(dialog).find("trash"), std::string::npos);
        EXPECT_EQ(host::buttonLabels(dialog), (std::vector<std::string>{"Cancel", "Delete"}));
        EXPECT_EQ(host::defaultButtonLabel(dialog), "Cancel");
        // With the box ticked, Delete would go through at once, so only the chosen way out keeps
        // the files from being sent.
        host::tickCheckbox(dialog);
        if (c.answer == Answer::close)
            gtk_window_close(dialog);
        else if (c.answer == Answer::enter)
            host::pressEnter(dialog);
        else
            ASSERT_TRUE(host::clickButton(dialog, "Cancel"));
        // Each case must end with no dialog at all, a reminder included, or the next one could
        // pick up the wrong window.
        ASSERT_TRUE(host::turnUntil([] { return !anyOpenDialog(); }));
    }
    // A deletion would have been logged the moment it was confirmed.
    EXPECT_FALSE(host::logged("[FinderSync] Selected items to delete:"));
    // A marker call: a DeleteFiles sent before it would stand ahead of it in the record, so
    // finding Activate alone means that nothing was sent in the four cases.
    host::callAgentActivate();
    const auto calls = host::recordedCalls(record());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "Activate");
}

TEST_F(Host, DeleteStartsTheAgentThroughItsActivationFile) {
    // The fake agent leaves the bus by itself after its answer, as the test has no handle on a
    // process that the bus started.
    host::writeActivationFile(fakeAgentPath(), "--record " + record() + " --quit-after-delete");
    // With an agent already there the launch would not be exercised.
    ASSERT_FALSE(host::agentOnBus());
    confirmDeletion({"Coffer/a.txt", "Coffer/sub"});
    ASSERT_TRUE(host::turnUntil(
        [] { return host::logged("[FinderSync] Main app deleted 2 of 2 item(s)"); }));
    EXPECT_TRUE(host::logged("[FinderSync] Main app not running. Attempting to launch..."));
    EXPECT_TRUE(host::logged("[FinderSync] Main app launched successfully"));
    const auto calls = host::recordedCalls(record());
    // Starting through the bus adds no line of its own; only the deletion is recorded.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].paths, paths({"Coffer/a.txt", "Coffer/sub"}));
}

TEST_F(Host, DeleteStartsTheRealAgentWhichTrashesTheItemsAndAnswers) {
    // The agent as the bus starts it: a home of its own in the scratch folder
    // and a development launch, so no agreement waits for an answer on the
    // private display. It takes its sync folder from the shared configuration.
    for (const char* folder : {"agent/home", "agent/config", "agent/cache", "agent/run"})
        scratch.folder(folder);
    // Owner-only access, as the XDG rules require of a runtime folder.
    std::filesystem::permissions(scratch.path("agent/run"), std::filesystem::perms::owner_all);
    // XDG_DATA_HOME is not among these, because the test looks for the shared configuration, the
    // trash and the agent's logs under its own data folder. The bus keeps these values for later
    // tests too.
    host::setActivationEnvironment({{"HOME", scratch.path("agent/home")},
                                    {"XDG_CONFIG_HOME", scratch.path("agent/config")},
                                    {"XDG_CACHE_HOME", scratch.path("agent/cache")},
                                    {"XDG_RUNTIME_DIR", scratch.path("agent/run")},
                                    {"NO_AT_BRIDGE", "1"},
                                    {"QN_DEV_LAUNCH", "1"}});
    // From here on the bus starts the real agent, which takes no arguments and writes no call
    // record, so the checks use the disk and the logs.
    host::writeActivationFile(realAgentPath(), "");
    ASSERT_FALSE(host::agentOnBus());

    confirmDeletion({"Coffer/a.txt", "Coffer/sub"});
    ASSERT_TRUE(host::turnUntil(
        [] { return host::logged("[FinderSync] Main app deleted 2 of 2 item(s)"); }));
    EXPECT_TRUE(host::logged("[FinderSync] Main app launched successfully"));
    const auto trash = std::filesystem::path(g_get_user_data_dir()) / "Trash" / "files";
    EXPECT_TRUE(std::filesystem::exists(trash / "a.txt"));
    // The folder must arrive with its contents, not as an empty entry.
    EXPECT_TRUE(std::filesystem::exists(trash / "sub" / "b.txt"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path("Coffer/a.txt")));
    EXPECT_FALSE(std::filesystem::exists(scratch.path("Coffer/sub")));
    // A neighbour in the same folder, one in the similarly named folder and one outside must all
    // stay.
    for (const char* kept : {"Coffer/b ü 文.txt", "Coffer2/c.txt", "outside.txt"})
        EXPECT_TRUE(std::filesystem::exists(scratch.path(kept))) << kept;

    // The agent the bus started serves the sync request too.
    ASSERT_TRUE(host::agentOnBus());
    ASSERT_TRUE(backgroundFor("Coffer").activate("SyncToCoffer"));
    // The module's log only tells of failed delivery, so the proof of arrival is read from the
    // agent's own log.
    EXPECT_TRUE(host::turnUntil(
        [] { return agentLogged("Received a sync request from the file manager."); }));
    EXPECT_FALSE(host::loggedStartingWith("[FinderSync] Sync request not delivered: "));
}

TEST_F(Host, ARefusedOrUndeliverableDeleteIsLogged) {
    {
        // The block ends this agent: its destructor waits until the name is free, so the second
        // deletion finds nobody.
        host::RunningFakeAgent agent(fakeAgentPath(), {"--record", record(), "--not-started"});
        ASSERT_TRUE(agent.started());
        confirmDeletion({"Coffer/a.txt"});
        ASSERT_TRUE(host::turnUntil([] {
            return host::loggedStartingWith(
                "[FinderSync] Delete request failed: com.qnsyncapp.agent.Error.NotStarted: ");
        }));
    }
    // No agent and nothing to start it with.
    host::removeActivationFile();
    // No agent runs and no file describes one, so both the launch and the request have to fail,
    // and each is logged.
    confirmDeletion({"Coffer/a.txt"});
    ASSERT_TRUE(host::turnUntil([] {
        return host::loggedStartingWith("[FinderSync] Failed to launch main app: ") &&
               host::loggedStartingWith("[FinderSync] Delete request failed: ");
    }));
    // The log is not cleared between the two parts, so this covers both deletions.
    EXPECT_FALSE(host::logged("[FinderSync] Sent delete notification to main app for 1 item(s)"));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Checked here because the helpers return an empty string for an unset variable, which would
    // otherwise show up as puzzling failures in single tests.
    if (modulePath().empty() || fakeAgentPath().empty() || realAgentPath().empty()) {
        std::fprintf(stderr, "set QN_EXTENSION_MODULE, QN_FAKE_AGENT and QN_AGENT\n");
        return 2;
    }
    // As in the file manager: GTK is up before any extension loads.
    if (!gtk_init_check()) {
        std::fprintf(stderr, "no display: run this under run-with-display-and-bus.sh\n");
        return 2;
    }
    // Installed ahead of the module, so the lines it logs while loading are caught as well.
    host::captureExtensionLog();
    // writeSharedConfig creates files but no folders, so the folder has to exist before the first
    // SetUp.
    std::filesystem::create_directories(sharedConfig().parent_path());
    // One load serves all tests, and the module stays loaded until main returns.
    ModuleHost loaded(modulePath());
    module = &loaded;
    const int status = RUN_ALL_TESTS();
    // Cleared while the host still exists, so the pointer never outlives it.
    module = nullptr;
    return status;
}
