#include "shell_ui/app/QNAgentApp.h"

#include <glib-unix.h>
#include <gtkmm.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/config/LogLevelFeed.h"
#include "core/config/QNBackendOverride.h"
#include "core/config/QNBundle.h"
#include "core/config/QNSettingsManager.h"
#include "core/config/QNSharedConfig.h"
#include "core/logging/FileLogger.h"
#include "core/logging/QNLogger.h"
#include "core/system/QNNetworkMonitor.h"
#include "platform/MainQueue.h"
#include "platform/Tasks.h"
#include "service_client/QNStorageAlerts.h"
#include "shell_ui/app/QNAgentServices.h"
#include "shell_ui/app/QNAppDelegate.h"
#include "shell_ui/extension/QNExtensionManager.h"
#include "shell_ui/gtk/QNGtkShell.h"
#include "shell_ui/menu/QNMenuBarController.h"
#include "shell_ui/menu/QNRecentActivity.h"
#include "shell_ui/requests/QNAgentBus.h"
#include "shell_ui/requests/QNAgentRequests.h"
#include "shell_ui/requests/QNDeleteRequest.h"
#include "shell_ui/requests/QNItemTrash.h"
#include "shell_ui/settings/QNSettingsContent.h"
#include "shell_ui/settings/QNSettingsWindow.h"
#include "shell_ui/texts/QNTexts.h"
#include "structure_ops/QNStructureOps.h"
#include "transfers/QNTransfers.h"

namespace fs = std::filesystem;

namespace {

struct Agent {
    std::shared_ptr<QNAppDelegate> delegate;
    std::shared_ptr<QNAgentRequests> requests;
    std::unique_ptr<QNAgentBus> bus;
    std::shared_ptr<QNExtensionManager> extension;
    std::shared_ptr<QNSettingsWindowHost> settingsWindow;
    int exitStatus = 0;
    bool quitting = false;
};

Agent* theAgent = nullptr;

std::string infoText(const char* key, const std::string& fallback) {
    const auto value = QNBundle::main()->objectForInfoDictionaryKey(key);
    const auto text = value ? value->asString() : std::nullopt;
    return text && !text->empty() ? *text : fallback;
}

fs::path imagesFolder() {
    return QNBundle::main()->folder() / "images";
}

// Quit (menu or signal): the watcher stops, the last line is written and
// everything queued reaches the disk before the loop ends.
void quit() {
    if (!theAgent || theAgent->quitting)
        return;
    theAgent->quitting = true;
    if (theAgent->delegate)
        theAgent->delegate->applicationWillTerminate();
    FileLogger::shared().flush();
    QNSharedConfig::shared()->synchronize();
    // A modal dialog's loop (the sign-in prompt, an alert) would hold the
    // main loop open until answered: a quit from inside one ends the process
    // here, with everything already written out.
    if (qn::gtk::isInModalLoop()) {
        // Replies already queued (the tray host's click among them) go out first.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        _exit(theAgent->exitStatus);
    }
    gtk_main_quit();
}

void failAndQuit(const std::string& line) {
    std::fprintf(stderr, "quillary-coffer: %s\n", line.c_str());
    QNLogger::error(line);
    theAgent->exitStatus = 1;
    FileLogger::shared().flush();
    gtk_main_quit();
}

std::function<void()> extensionTask(Agent& agent) {
    return [extension = agent.extension] {
        qn::startTask([extension](std::stop_token) {
            const auto bundle = QNBundle::main();
            const auto text = [&bundle](const char* key) -> std::optional<std::string> {
                const auto value = bundle->objectForInfoDictionaryKey(key);
                return value ? value->asString() : std::nullopt;
            };
            extension->runStartupTask(
                *QNUserDefaults::standard(),
                QNExtensionManager::versionText(text("CFBundleShortVersionString"),
                                                text("CFBundleVersion")));
        });
    };
}

std::shared_ptr<QNMenuBarController> makeMenuBar(Agent& agent,
                                                 std::shared_ptr<QNShellDialogs> dialogs,
                                                 std::shared_ptr<QNShellSync> sync) {
    auto controllerSlot = std::make_shared<std::weak_ptr<QNMenuBarController>>();
    auto view = qn::gtk::makeTrayView(
        imagesFolder(),
        [controllerSlot] {
            if (auto controller = controllerSlot->lock())
                controller->menuWillOpen();
        },
        [controllerSlot](QNMenuAction action) {
            if (auto controller = controllerSlot->lock())
                controller->perform(action);
        });
    const char* runtime = g_get_user_runtime_dir();
    auto controller = QNMenuBarController::create({
        .session = agent.delegate->session(),
        .sync = std::move(sync),
        .dialogs = std::move(dialogs),
        .view = view,
        .settingsWindow = agent.settingsWindow,
        .recentActivity = std::make_shared<QNRecentActivity>(runtime),
        .texts = &QNTexts::main(),
        .currentLogFile = [] { return FileLogger::shared().getCurrentLogFilePath(); },
        .logDirectory = [] { return FileLogger::shared().getLogDirectory(); },
        .flushLog = [] { FileLogger::shared().flush(); },
        .openURI = qn::gtk::openURI,
        .accountPageURL = infoText("AccountPageURL", ""),
        .quit = quit,
    });
    *controllerSlot = controller;
    qn::gtk::checkTrayHost([weak = std::weak_ptr(controller)](bool present) {
        if (present)
            return;
        QNLogger::warning("No tray host on this desktop: the settings window opens instead.");
        if (auto controller = weak.lock())
            controller->showSettingsWindow();
    });
    return controller;
}

void build(Agent& agent) {
    auto settings = QNSettingsManager::shared();
    auto dialogs = qn::gtk::makeDialogs(QNTexts::main(), infoText("AgreementPageURL", ""),
                                        imagesFolder() / "AppIcon.svg");
    auto sync = QNAgentServices::makeSync();
    auto deleter = std::make_shared<QNDeleteRequestHandler>(
        [settings] { return settings->syncFolder(); }, QNSharedConfig::shared(),
        std::make_shared<QNGioTrash>());
    agent.settingsWindow = makeSettingsWindowHost(
        QNTexts::main(), QNUserDefaults::standard(),
        qnSettingsContent(QNTexts::main(), imagesFolder() / "AppIcon.svg", qn::gtk::openURI));
    agent.extension = std::make_shared<QNExtensionManager>(QNExtensionPaths::standard());
    agent.requests = QNAgentRequests::create({
        .sync = [sync] { sync->sync(); },
        .activate =
            [&agent] {
                if (auto menu = agent.delegate ? agent.delegate->menuBarController() : nullptr)
                    menu->showSettingsWindow();
            },
        .deleteFiles =
            [deleter](const std::vector<std::string>& paths) { return deleter->handle(paths); },
    });
    const fs::path dataFolder = QNSharedConfig::shared()->containerURL().value_or(
        fs::path(g_get_user_data_dir()) / QNSharedConfig::bundleIdentifier);
    agent.delegate = QNAppDelegate::create({
        .dialogs = dialogs,
        .settings = settings,
        .currentInstallID = [] { return QNSettingsManager::currentInstallID(); },
        .isRunningFromDevelopment = getppid() != 1 && std::getenv("QN_DEV_LAUNCH") != nullptr,
        .makeSession = QNAgentServices::makeSession,
        .sharedStore = QNSharedConfig::shared(),
        .startExtensionTask = extensionTask(agent),
        .makeMenuBar = [&agent, dialogs, sync] { return makeMenuBar(agent, dialogs, sync); },
        .iconApplier =
            qn::gtk::makeFolderIconApplier(imagesFolder() / "folderIcon.svg", dataFolder),
        .makeConnectionStatus =
            [] {
                return QNConnectionStatusController::create(
                    QNNetworkMonitor::shared().isConnectedPublisher(),
                    qn::gtk::makeToastView(QNTexts::main()));
            },
        .sync = sync,
        .background = QNAgentServices::makeBackground(),
        .requests = agent.requests,
        .terminate = quit,
    });
}

gboolean onSignal(gpointer) {
    quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int qnRunAgent(int argc, char** argv) {
    // Every thread that allocates gets a malloc arena of its own, which keeps
    // what it freed; the agent runs a few dozen workers but is not bound by
    // allocation, so two arenas keep its idle memory down (about 4 MiB).
    // Set before any thread starts.
    ::mallopt(M_ARENA_MAX, 2);
    // A back end named for this run that cannot be used must not leave the
    // agent on the bundle's default, which may be another program.
    const auto backend = qn::backend_override::fromEnvironment();
    if (const auto problem = backend ? qn::backend_override::problem(*backend) : std::nullopt) {
        std::fprintf(stderr, "quillary-coffer: %s\n", problem->c_str());
        return 2;
    }
    qn::MainQueue::markCurrentThreadAsMain();
    LogLevelFeed::bindShared();
    if (backend) {
        QNLogger::info("Back end for this run: " + *backend + " (from " +
                       qn::backend_override::kEnvironmentVariable + ")");
    }
    // The secret store's first use (an encrypted session with the Secret
    // Service, then a round trip per item) runs beside GTK's start instead of
    // before the tray appears; whoever needs the configuration first waits
    // for it to be made. Joined when the agent ends.
    std::jthread secrets([] { QNAgentServices::prepareSecrets(); });
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "quillary-coffer: cannot open a display\n");
        return 1;
    }
    Gtk::Main::init_gtkmm_internals();
    Agent agent;
    theAgent = &agent;
    // The interface's seams, filled before anything applies a theme or
    // reports storage.
    QNSettingsManager::setThemeApplier(qn::gtk::makeThemeApplier());
    QNStorageAlerts::shared().setPresenter(qn::gtk::makeStorageAlertPresenter());
    // Before the sync manager is first made (it is made on first use).
    QNTransfers::installInProcessManager();
    QNStructureOps::installInProcessManager();
    build(agent);
    g_unix_signal_add(SIGTERM, onSignal, nullptr);
    g_unix_signal_add(SIGINT, onSignal, nullptr);
    agent.bus = std::make_unique<QNAgentBus>(agent.requests, [&agent](QNAgentBus::Ownership owner) {
        switch (owner) {
            case QNAgentBus::Ownership::owned:
                agent.delegate->applicationDidFinishLaunching();
                return;
            case QNAgentBus::Ownership::takenByAnother:
                QNAgentBus::activateRunningAgent();
                agent.delegate->anotherInstanceIsRunning();
                return;
            case QNAgentBus::Ownership::noSessionBus:
                failAndQuit("No session bus: the agent needs one to run.");
                return;
        }
    });
    gtk_main();
    agent.bus.reset();
    theAgent = nullptr;
    return agent.exitStatus;
}
