// The real agent on a private display and session bus, driven as a desktop
// panel and the file manager drive it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "AgentProcess.h"
#include "core/config/QNBundle.h"
#include "shell_ui/texts/QNTexts.h"
#include "support/FakeTrayHost.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qn::testing::AgentHome;
using qn::testing::AgentProcess;
using qn::testing::FakeTrayHost;
using qn::testing::turnUntil;

namespace {

// Empty when QN_AGENT is not set, which main turns into exit status 2 before a test runs.
fs::path agentPath() {
    const char* path = std::getenv("QN_AGENT");
    return path ? fs::path(path) : fs::path();
}

const QNTexts& agentTexts() {
    // The texts are read from the folder that holds the agent, so the expected labels follow the
    // agent's own text files instead of being spelled out in the tests.
    static const QNTexts texts(std::make_shared<QNBundle>(agentPath().parent_path()));
    return texts;
}

GDBusConnection* bus() {
    // One connection serves the whole run. An error is not kept: it leaves null, which main checks
    // before the tests start.
    static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return connection;
}

// Asking the bus daemon about the name does not start the agent, whereas a call sent to the name
// itself could. A failed query counts as not owned.
bool agentOnBus() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "com.qnsyncapp.agent"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

struct DeleteReply {
    // Filled only by a successful reply; a failed call fills the error text instead, which the
    // tests print when the counts are absent.
    std::optional<std::pair<guint32, guint32>> counts;
    std::string error;
};

// DeleteFiles as the file manager's extension sends it (with the bus
// starting the agent when none runs), answered asynchronously.
DeleteReply deleteFiles(const std::vector<std::string>& paths) {
    // Building the message with g_variant_new consumes the builder, so it needs no clearing
    // afterwards.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& path : paths)
        g_variant_builder_add(&builder, "s", path.c_str());
    DeleteReply result;
    bool done = false;
    struct Context {
        DeleteReply* result;
        bool* done;
    } context{&result, &done};
    // An asynchronous call lets the main context keep turning while the agent works, so whatever
    // this process serves on the bus can still answer. A synchronous call would block it.
    g_dbus_connection_call(
        bus(), "com.qnsyncapp.agent", "/com/qnsyncapp/agent", "com.qnsyncapp.agent", "DeleteFiles",
        g_variant_new("(as)", &builder), G_VARIANT_TYPE("(uu)"), G_DBUS_CALL_FLAGS_NONE, 60000,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            // A C callback cannot carry captures, so the places for the result and the done flag
            // travel through the data pointer.
            auto* context = static_cast<Context*>(data);
            GError* error = nullptr;
            if (GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error)) {
                guint32 deleted = 0, received = 0;
                g_variant_get(reply, "(uu)", &deleted, &received);
                context->result->counts = std::make_pair(deleted, received);
                g_variant_unref(reply);
            } else {
                context->result->error = error->message;
                g_clear_error(&error);
            }
            *context->done = true;
        },
        &context);
    turnUntil([&done] { return done; }, 60s);
    return result;
}

// An agent started by the bus is not a child of this process, so the bus is asked for its pid. The
// result is 0 when nobody owns the name; callers must rule that out before kill, where 0 means the
// caller's whole process group.
pid_t ownerPid() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "com.qnsyncapp.agent"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 pid = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
    }
    return static_cast<pid_t>(pid);
}

std::string readAll(const fs::path& path) {
    return qn::testing::readFile(path);
}

// A panel, an agent signed out (the sign-in prompt stays open) and its item.
struct Session {
    // Members are destroyed in reverse order: the agent is stopped first, then its folders are
    // removed, and the panel goes last. Reordering them would delete the folders under a running
    // agent.
    std::optional<FakeTrayHost> host;
    AgentHome home;
    std::unique_ptr<AgentProcess> agent;

    explicit Session(bool withHost = true, std::optional<fs::path> dataHome = std::nullopt)
        : home(std::move(dataHome)) {
        if (withHost) {
            // The panel has to be ready before the agent starts, or the agent could conclude that
            // the desktop has no tray host.
            host.emplace();
            EXPECT_TRUE(turnUntil([this] { return host->ready(); }));
        }
        // The acceptance is written to the shared configuration before the launch, so that the new
        // process finds it there.
        home.acceptAgreement(agentPath());
        agent = std::make_unique<AgentProcess>(agentPath(), home);
    }
    // Needs a session with a host, since the optional is dereferenced without a check.
    bool registered() {
        return turnUntil([this] { return host->item().has_value(); });
    }
    // Clicks Quit once the menu shows it; the agent answers before it ends.
    bool quitFromTheMenu() {
        std::optional<int32_t> quit;
        // Row ids are the agent's own, so the row is found by its label, and the menu is read
        // again until it appears. If it never does, the result is false and nothing is clicked.
        turnUntil([this, &quit] {
            for (const auto& row : host->openMenu()) {
                if (row.label == agentTexts().text("menu.quit"))
                    quit = row.id;
            }
            return quit.has_value();
        });
        return quit && host->click(*quit);
    }
};

TEST(AgentEndToEnd, SignedOutTheItemShowsTheErrorIconAndTheTableRows) {
    Session s;
    ASSERT_TRUE(s.registered());
    ASSERT_TRUE(turnUntil(
        [&s] { return s.host->itemProperty("IconName") == "MenuBarIconError-symbolic"; }));
    // A panel finds the symbolic icon by name in the folder the item names.
    const auto folder = s.host->itemProperty("IconThemePath");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(*folder) /
                                                 "MenuBarIconError-symbolic.svg"));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(*folder) /
                                                 "MenuBarIconOK-symbolic.svg"));
    const auto& texts = agentTexts();
    std::vector<std::string> labels;
    std::vector<bool> enabled;
    // Each attempt starts from empty lists, because the menu may still be changing between reads.
    // Ten entries are six rows and four separators; asserting that count also keeps the fixed
    // indices below within range.
    ASSERT_TRUE(turnUntil([&] {
        labels.clear();
        enabled.clear();
        for (const auto& row : s.host->openMenu()) {
            labels.push_back(row.separator ? "-" : row.label);
            enabled.push_back(row.enabled);
        }
        return labels.size() == 10;
    }));
    EXPECT_EQ(labels, (std::vector<std::string>{
                          texts.format("menu.status", texts.text("menu.status.signedOut")), "-",
                          texts.text("menu.signIn"), "-", texts.text("menu.recentActivity"), "-",
                          texts.text("menu.myAccount"), texts.text("menu.settings"), "-",
                          texts.text("menu.quit")}));
    // Index 0 is the status line, 2 is the sign-in row and 9 is Quit; separators take up the odd
    // places up to 5, and 8.
    EXPECT_FALSE(enabled[0]);
    EXPECT_TRUE(enabled[2]);
    EXPECT_TRUE(enabled[9]);
    // The sign-in prompt of a launch without a token is up.
    EXPECT_TRUE(turnUntil(
        [] { return qn::testing::windowShown(agentTexts().text("firstRun.signIn.title")); }));

    ASSERT_TRUE(s.quitFromTheMenu());
    EXPECT_EQ(s.agent->waitExit(), 0) << readAll(s.home.root() / "agent.out");
    // The log is read only after the process has ended, so its last entry really is the final line
    // the agent wrote.
    const auto log = s.home.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "[INFO] QNSyncApp terminated.");
}

// Whether the process has mapped WebKitGTK's library.
bool mapsWebKit(pid_t pid) {
    // The maps file in proc lists the files mapped into the process, so a library loaded at run
    // time shows up there as well as one linked at build time.
    return readAll("/proc/" + std::to_string(pid) + "/maps").find("libwebkit2gtk") !=
           std::string::npos;
}

TEST(AgentEndToEnd, WebKitLoadsWithTheFirstLoginWindowNotAtStart) {
    Session s;
    ASSERT_TRUE(s.registered());
    // Waiting for the prompt gives the check below its meaning: an agent that had barely started
    // would have no WebKit mapped either.
    ASSERT_TRUE(turnUntil(
        [] { return qn::testing::windowShown(agentTexts().text("firstRun.signIn.title")); }));
    EXPECT_FALSE(mapsWebKit(s.agent->pid())) << "loaded at start";

    std::optional<int32_t> signIn;
    turnUntil([&] {
        for (const auto& row : s.host->openMenu()) {
            if (row.label == agentTexts().text("menu.signIn"))
                signIn = row.id;
        }
        return signIn.has_value();
    });
    ASSERT_TRUE(signIn && s.host->click(*signIn));
    EXPECT_TRUE(turnUntil([&] { return mapsWebKit(s.agent->pid()); }, 30s));
    // The login window has the prompt's title: two windows of that title.
    const QNBundle bundle(agentPath().parent_path());
    const std::string title = agentTexts().format("login.windowTitle", bundle.appName());
    // grep counts the lines of the window tree that hold the title, and the shell's test turns a
    // count of two or more into exit status 0. A count of one is just the prompt.
    EXPECT_TRUE(turnUntil([&] {
        return qn::testing::runTool("test \"$(xwininfo -root -tree 2>/dev/null | grep -F -c '\"" +
                                    title + "\"')\" -ge 2") == 0;
    })) << title;

    ASSERT_TRUE(s.quitFromTheMenu());
    EXPECT_EQ(s.agent->waitExit(), 0) << readAll(s.home.root() / "agent.out");
}

TEST(AgentEndToEnd, ASecondLaunchShowsTheAlertAndLeavesTheFirstAlone) {
    Session s;
    ASSERT_TRUE(s.registered());
    // The first agent must be past its launch check before its configuration is captured.
    // Otherwise its own start-up writes could be mistaken for changes made by the second launch.
    ASSERT_TRUE(turnUntil(
        [&s] { return s.home.logged("[INFO] [SignInDiscovery] Launch check — hasToken: false"); }));
    const std::string before = readAll(s.home.sharedConfig());
    AgentProcess second(agentPath(), s.home);
    const std::string title = agentTexts().text("appDelegate.alreadyRunning.title");
    ASSERT_TRUE(turnUntil([&title] { return qn::testing::windowShown(title); }));
    // Return answers the alert in the focused window, after which the second process is expected
    // to end by itself with status 0.
    qn::testing::runTool("xdotool search --name '" + title +
                         "' windowfocus --sync key --clearmodifiers Return");
    EXPECT_EQ(second.waitExit(), 0);
    EXPECT_TRUE(s.agent->running());
    EXPECT_EQ(readAll(s.home.sharedConfig()), before);
    // The refused launch asked the first agent to show itself.
    EXPECT_TRUE(turnUntil(
        [] { return qn::testing::windowShown(agentTexts().text("menu.settingsWindow.title")); }));
    // SIGTERM has to lead to an orderly shutdown: a death by the signal itself would be reported
    // as -1, not 0.
    s.agent->terminate();
    EXPECT_EQ(s.agent->waitExit(), 0);
}

// The tree a delete request names: a folder and a file in it, a path outside,
// the sync folder itself and a path through a link that leaves the folder.
struct DeleteTree {
    fs::path folder;
    fs::path sentinel;
    std::vector<std::string> request;

    // The sentinel folder lies in the scratch root but outside the sync folder. The link inside
    // the sync folder leads to it, so one file can be named both directly and through a path that
    // only looks as if it were inside.
    explicit DeleteTree(const AgentHome& home) : folder(home.syncFolder()) {
        sentinel = home.root() / "sentinel";
        qn::testing::writeFile(folder / "reports/q1.txt", "q1");
        qn::testing::writeFile(folder / "reports/q2.txt", "q2");
        qn::testing::writeFile(sentinel / "keep.txt", "keep");
        fs::create_directory_symlink(sentinel, folder / "elsewhere");
        // The folder comes before the file it contains, so moving the paths in the order given
        // would take q1.txt away before its own turn came.
        request = {(folder / "reports").string(), (folder / "reports/q1.txt").string(),
                   (sentinel / "keep.txt").string(), folder.string(),
                   (folder / "elsewhere/keep.txt").string()};
    }
    // Finding q1.txt directly in the trash shows it was moved on its own before its folder, which
    // then took only q2.txt along. Had the folder gone first, the file would lie under reports in
    // the trash. The data folder is a parameter because the trash lies in it and the tests use
    // different ones.
    void expectOnlyTheTwoTrashed(const fs::path& dataHome) const {
        EXPECT_FALSE(fs::exists(folder / "reports"));
        EXPECT_TRUE(fs::exists(dataHome / "Trash/files/reports/q2.txt"));
        EXPECT_TRUE(fs::exists(dataHome / "Trash/files/q1.txt"));
        EXPECT_EQ(qn::testing::readFile(sentinel / "keep.txt"), "keep");
        EXPECT_TRUE(fs::is_symlink(folder / "elsewhere"));
    }
};

TEST(AgentEndToEnd, DeleteFilesTrashesOnlyWhatLiesInsideAndAnswersTheCounts) {
    Session s;
    ASSERT_TRUE(s.registered());
    DeleteTree tree(s.home);
    const auto reply = deleteFiles(tree.request);
    ASSERT_TRUE(reply.counts) << reply.error;
    // Five paths were sent, yet both numbers are 2: the outside file, the sync folder itself and
    // the path through the link count in neither.
    EXPECT_EQ(*reply.counts, std::make_pair(2u, 2u));
    tree.expectOnlyTheTwoTrashed(s.home.dataHome());
    // The log line may come after the reply, so it is waited for instead of checked once.
    EXPECT_TRUE(
        turnUntil([&s] { return s.home.logged("[INFO] Triggering sync after deletion..."); }));
    s.agent->terminate();
    EXPECT_EQ(s.agent->waitExit(), 0);
}

TEST(AgentEndToEnd, DeleteStartsTheAgentThroughItsActivationFile) {
    // The bus reads activation files from the data folder it started with.
    const char* busData = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(busData);
    AgentHome home{fs::path(busData)};
    home.acceptAgreement(agentPath());
    {
        // A first launch writes the activation file.
        FakeTrayHost host;
        // The panel and the first agent live only in this block, so the agent the bus starts later
        // meets neither this panel nor a running instance.
        ASSERT_TRUE(turnUntil([&host] { return host.ready(); }));
        AgentProcess first(agentPath(), home);
        ASSERT_TRUE(turnUntil([&home] {
            return home.logged("[INFO] QNSyncApp launched successfully.") ||
                   home.logged("[INFO] [SignInDiscovery] Launch check — hasToken: false");
        }));
        first.terminate();
        ASSERT_EQ(first.waitExit(), 0);
    }
    const fs::path activation = fs::path(busData) / "dbus-1/services/com.qnsyncapp.agent.service";
    // The bus can start the agent only if this file exists, so the test stops here without it.
    ASSERT_TRUE(turnUntil([&activation] { return fs::exists(activation); }));
    // The Exec line must name the agent under test, or the bus would start some other program and
    // the rest would prove nothing about this one.
    EXPECT_NE(readAll(activation).find("Exec=" + agentPath().string()), std::string::npos);

    DeleteTree tree(home);
    // What the bus hands to the agent it starts.
    GVariantBuilder env;
    // A process started by the bus gets its environment from the bus, not from this test. Without
    // this update the agent would not use the scratch home, and its sync folder would not be the
    // one the tree was built in.
    g_variant_builder_init(&env, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [key, value] : home.environment())
        g_variant_builder_add(&env, "{ss}", key.c_str(), value.c_str());
    GError* error = nullptr;
    GVariant* updated = g_dbus_connection_call_sync(
        bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "UpdateActivationEnvironment", g_variant_new("(a{ss})", &env), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_TRUE(updated) << (error ? error->message : "");
    g_variant_unref(updated);
    // With an agent already on the bus, the request would be answered without any activation.
    ASSERT_FALSE(agentOnBus());

    const auto reply = deleteFiles(tree.request);
    ASSERT_TRUE(reply.counts) << reply.error;
    EXPECT_EQ(*reply.counts, std::make_pair(2u, 2u));
    tree.expectOnlyTheTwoTrashed(home.dataHome());
    const pid_t started = ownerPid();
    ASSERT_GT(started, 0);
    ::kill(started, SIGTERM);
    // waitpid works only for children, so the end of this agent is seen by the bus name losing its
    // owner.
    EXPECT_TRUE(turnUntil([] { return !agentOnBus(); }));
}

TEST(AgentEndToEnd, WithoutATrayHostTheSettingsWindowOpensAndQuitEndsCleanly) {
    // Without a host, neither registered nor quitFromTheMenu may be used, so this test follows the
    // log and the windows instead.
    Session s(false);
    ASSERT_TRUE(turnUntil([&s] {
        return s.home.logged(
            "[WARNING] No tray host on this desktop: the settings window opens instead.");
    })) << readAll(s.home.root() / "agent.out");
    EXPECT_TRUE(turnUntil(
        [] { return qn::testing::windowShown(agentTexts().text("menu.settingsWindow.title")); }));
    s.agent->terminate();
    EXPECT_EQ(s.agent->waitExit(), 0);
    const auto log = s.home.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "[INFO] QNSyncApp terminated.");
    size_t noHostLines = 0;
    // The comparison adds 1 for each line that contains the words and 0 otherwise. The expected
    // total of one means the warning is not repeated while the agent runs.
    for (const auto& line : log)
        noHostLines += line.find("No tray host") != std::string::npos;
    EXPECT_EQ(noHostLines, 1u);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Status 2 tells a wrong setup apart from failed tests, for which the test runner returns 1.
    if (agentPath().empty() || !bus()) {
        std::fprintf(stderr, "set QN_AGENT and run under run-agent-e2e.sh\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
