// The agent signed in with tokens from the local back end.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "AgentProcess.h"
#include "XWindows.h"
#include "core/config/QNBundle.h"
#include "core/secrets/LibsecretBackend.h"
#include "core/secrets/QNKeychainManager.h"
#include "core/secrets/QNToken.h"
#include "core/secrets/QNTokenManager.h"
#include "core/secrets/QNUtilities.h"
#include "shell_ui/requests/QNAgentBus.h"
#include "shell_ui/texts/QNTexts.h"
#include "support/DevServer.h"
#include "support/FakeTrayHost.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using qn::testing::AgentHome;
using qn::testing::AgentProcess;
using qn::testing::FakeTrayHost;
using qn::testing::turnUntil;

namespace {

std::optional<FakeTrayHost::MenuRow> row(const FakeTrayHost& host, const std::string& label) {
    for (const auto& r : host.openMenu()) {
        if (r.label == label)
            return r;
    }
    return std::nullopt;
}

std::vector<std::string> enabledLabels(const FakeTrayHost& host) {
    std::vector<std::string> labels;
    for (const auto& r : host.openMenu()) {
        if (!r.separator && r.enabled)
            labels.push_back(r.label);
    }
    return labels;
}

// The agent signed in as a fresh user of the local back end, its tray item
// registered at the fake host and its menu showing the signed-in rows.
class AgentSignedIn : public ::testing::Test {
  protected:
    void SetUp() override {
        user = server.createUser("e2e-shell");
        agent =
            qn::testing::agentBundleFor(server, std::getenv("QN_AGENT"), home.root() / "bundle");
        texts = std::make_unique<QNTexts>(std::make_shared<QNBundle>(agent.parent_path()));
        home.acceptAgreement(agent);
        QNTokenManager::shared()->storeTokens(
            {user.accessToken, user.refreshToken, 3600, "Bearer"});
        ASSERT_TRUE(turnUntil([this] { return host.ready(); }));
        process = std::make_unique<AgentProcess>(agent, home);
        ASSERT_TRUE(turnUntil([this] { return host.item().has_value(); }));
        ASSERT_TRUE(
            turnUntil([this] { return row(host, texts->text("menu.signOut")).has_value(); }));
    }

    // Signed out by the user's own choice: the tokens are gone, the menu
    // offers to sign in, and no sign-in prompt follows.
    void expectSignedOutByTheUser() {
        EXPECT_TRUE(turnUntil([] { return !storedTokens()->getAccessToken(); }));
        EXPECT_TRUE(
            turnUntil([this] { return row(host, texts->text("menu.signIn")).has_value(); }));
        EXPECT_EQ(host.itemProperty("IconName"), "MenuBarIconError-symbolic");
        EXPECT_TRUE(turnUntil([this] {
            return home.logged(
                "[INFO] [SignInDiscovery] handleAuthStatusChange — "
                "hasFinishedLaunching: true, didUserInitiateLogout: true");
        }));
        EXPECT_FALSE(qn::testing::windowShown(texts->text("firstRun.signIn.title")));
        process->terminate();
        EXPECT_EQ(process->waitExit(), 0);
    }

    // The tokens as the Secret Service holds them now, read afresh: the agent
    // that changed them is another process.
    static std::shared_ptr<QNTokenManager> storedTokens() {
        return std::make_shared<QNTokenManager>(
            std::make_shared<QNKeychainManager>(QNTokenManager::service,
                                                std::make_shared<LibsecretBackend>()),
            std::make_shared<QNUtilities>());
    }

    // True once every line the agent logged before this call is in its log:
    // the agent logs a delete request before it answers it, and this one
    // (for a path outside its folder) it only refuses, starting no sync.
    bool logSettled() {
        ++deleteRequests;
        const std::string outside = (home.root() / "not-in-the-sync-folder").string();
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&paths, "s", outside.c_str());
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GError* refusal = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, QNAgentBus::busName, QNAgentBus::objectPath, QNAgentBus::interfaceName,
            "DeleteFiles", g_variant_new("(as)", &paths), nullptr, G_DBUS_CALL_FLAGS_NONE, 20000,
            nullptr, &refusal);
        g_object_unref(bus);
        if (reply)
            g_variant_unref(reply);
        g_clear_error(&refusal);
        return turnUntil([this] {
            return linesLogged(
                       "[INFO] Received a request from the file manager to delete files.") ==
                   deleteRequests;
        });
    }

    long linesLogged(const std::string& line) const { return std::ranges::count(home.log(), line); }

    qn::testing::DevServer server;
    qn::testing::DevServerUser user;
    long deleteRequests = 0;
    AgentHome home;
    fs::path agent;
    std::unique_ptr<QNTexts> texts;
    FakeTrayHost host;
    std::unique_ptr<AgentProcess> process;
};

TEST_F(AgentSignedIn, TheMenuFollowsTheSessionAndSigningOutForgetsTheTokens) {
    // The status line and the icon come from one table: up to date and the
    // OK icon, or, should a cycle against the local back end fail, the
    // engine's error with the error icon.
    const std::string idle = texts->format("menu.status", texts->text("menu.status.upToDate"));
    const std::string errorPrefix =
        texts->format("menu.status", texts->format("menu.status.error", std::string()));
    std::string status;
    ASSERT_TRUE(turnUntil([&] {
        const auto rows = host.openMenu();
        status = rows.empty() ? "" : rows.front().label;
        return status == idle || status.starts_with(errorPrefix);
    })) << status;
    EXPECT_TRUE(turnUntil([&] {
        const bool failed = host.openMenu().front().label.starts_with(errorPrefix);
        return host.itemProperty("IconName") ==
               (failed ? "MenuBarIconError-symbolic" : "MenuBarIconOK-symbolic");
    }));
    EXPECT_TRUE(row(host, texts->text("menu.signOut")).has_value());
    EXPECT_FALSE(qn::testing::windowShown(texts->text("firstRun.signIn.title")));

    // The settings window leaves only Quit until it closes.
    const auto settings = row(host, texts->text("menu.settings"));
    ASSERT_TRUE(settings);
    ASSERT_TRUE(host.click(settings->id));
    const std::string title = texts->text("menu.settingsWindow.title");
    ASSERT_TRUE(turnUntil([&title] { return qn::testing::windowShown(title); }));
    EXPECT_TRUE(turnUntil(
        [&] { return enabledLabels(host) == std::vector<std::string>{texts->text("menu.quit")}; }));
    ASSERT_TRUE(qn::testing::closeWindow(title));
    EXPECT_TRUE(turnUntil([&] { return enabledLabels(host).size() == 5; }));

    // Signing out, confirmed: the tokens go and no sign-in prompt follows.
    const auto signOut = row(host, texts->text("menu.signOut"));
    ASSERT_TRUE(signOut);
    ASSERT_TRUE(host.click(signOut->id));
    const std::string question = texts->text("menu.signOut.title");
    ASSERT_TRUE(turnUntil([&question] { return qn::testing::windowShown(question); }));
    qn::testing::runTool("xdotool search --name '" + question +
                         "' windowfocus --sync key --clearmodifiers alt+s");
    expectSignedOutByTheUser();
}

// The user brings the agent forward by opening its menu, and another launch
// (or the file manager) by asking it to show itself: each is one check of the
// access token, which renews a token that falls due.
TEST_F(AgentSignedIn, BringingTheAgentForwardChecksTheTokenOncePerOpening) {
    const std::string check = "[INFO] App became active. Checking if token refresh needed.";
    // Once the start-up cycle has checked the session, nothing but the
    // agent's own token check looks at the token (its timer a minute after
    // start): the token falls due now.
    ASSERT_TRUE(turnUntil([this] {
        const auto lines = home.log();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("[INFO] Executing sync plan: ");
        });
    }));
    QNTokenManager::shared()->storeTokens({user.accessToken, user.refreshToken, 60, "Bearer"});
    ASSERT_TRUE(logSettled());
    const long before = linesLogged(check);

    ASSERT_FALSE(host.openMenu().empty());
    EXPECT_TRUE(turnUntil([this] {
        return home.logged("[INFO] Proactive token refresh successful. New token acquired.");
    })) << "opening the menu did not renew the token";
    EXPECT_NE(storedTokens()->getRefreshToken(), user.refreshToken);
    ASSERT_TRUE(QNAgentBus::activateRunningAgent());
    const std::string title = texts->text("menu.settingsWindow.title");
    EXPECT_TRUE(turnUntil([&title] { return qn::testing::windowShown(title); }));
    ASSERT_TRUE(logSettled());
    EXPECT_EQ(linesLogged(check) - before, 2);
}

TEST_F(AgentSignedIn, SigningOutFromTheSettingsWindowForgetsTheTokens) {
    // The tray's Settings row opens the settings content, whose first
    // control is the account button: signed in, it signs out.
    const auto settings = row(host, texts->text("menu.settings"));
    ASSERT_TRUE(settings);
    ASSERT_TRUE(host.click(settings->id));
    const std::string title = texts->text("menu.settingsWindow.title");
    ASSERT_TRUE(turnUntil([&title] { return qn::testing::windowShown(title); }));
    qn::testing::runTool("xdotool search --name '" + title +
                         "' windowfocus --sync key --clearmodifiers space");
    const std::string question = texts->text("settings.logout.title");
    ASSERT_TRUE(turnUntil([&question] { return qn::testing::windowShown(question); }))
        << "the account button did not ask to sign out";
    qn::testing::runTool("xdotool search --name '" + question +
                         "' windowfocus --sync key --clearmodifiers alt+s");
    // The window closes before the sign-out, so the menu offers everything again.
    EXPECT_TRUE(turnUntil([&title] { return !qn::testing::windowShown(title); }));
    expectSignedOutByTheUser();
}

}  // namespace
