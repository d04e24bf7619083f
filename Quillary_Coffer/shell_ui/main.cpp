// The Quillary Coffer agent.
#include <glib-unix.h>
#include <glib.h>
#include <gtkmm/main.h>

#include <csignal>
#include <cstdio>

#include "coordination/QNSyncManager.h"
#include "core/config/LogLevelFeed.h"
#include "core/config/QNSettingsManager.h"
#include "core/config/QNSharedConfig.h"
#include "core/logging/FileLogger.h"
#include "core/logging/QNLogger.h"
#include "local_changes/QNUserSwitchPreparation.h"
#include "platform/MainQueue.h"
#include "session/QNAuthenticator.h"
#include "shell_ui/login/QNGtkLoginWindowPresenter.h"
#include "structure_ops/QNStructureOps.h"
#include "transfers/QNTransfers.h"

namespace {

// Sign-out and a change of user stop the sync through this; the sync manager
// and the archive sit above the authenticator, so the agent connects them.
class SyncManagerStopper final : public QNSyncStopping {
  public:
    void stopAllOperations() override { QNSyncManager::shared()->stopAllOperations(); }
};

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// Services are created on first use and live for the whole process; touching
// them here fixes the start-up order: settings (which feed the transfer
// throttle), the authenticator (which signs out when the session expires and
// checks the stored tokens), then the sync manager, whose creation opens the
// database and replays interrupted transfers from the journal.
void startServices() {
    QNSettingsManager::shared();
    QNAuthenticator::shared()->setSyncStopper(std::make_shared<SyncManagerStopper>());
    QNAuthenticator::shared()->setUserSwitchPreparation(QNUserSwitchPreparation::makeShared());
    QNAuthenticator::shared()->checkAuthenticationStatus();
    QNTransfers::installInProcessManager();
    QNStructureOps::installInProcessManager();
    QNSyncManager::shared();
}

// The desktop, when there is one: GTK and the login window. Without a
// display the agent runs on the tokens it has.
bool startInterface() {
    if (!gtk_init_check(nullptr, nullptr)) {
        QNLogger::info("No display: web sign-in needs a desktop session.");
        return false;
    }
    Gtk::Main::init_gtkmm_internals();
    QNAuthenticator::shared()->setLoginWindowPresenter(makeLoginWindowPresenter());
    return true;
}

// A first start, or one after a sign-out, shows the sign-in at once.
void signInWhenNeeded(bool desktop) {
    if (desktop && !QNAuthenticator::shared()->getAccessToken())
        QNAuthenticator::shared()->startWebViewLogin([](const std::optional<QNAuthError>&) {});
}

// Nothing is closed at quit, but queued log lines and settings changes are
// written out so the last ones are not lost with the process.
void flushStores() {
    FileLogger::shared().flush();
    QNSharedConfig::shared()->synchronize();
}

}  // namespace

int main() {
    qn::MainQueue::markCurrentThreadAsMain();
    LogLevelFeed::bindShared();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);

    QNLogger::info("Quillary Coffer agent started.");
    const bool desktop = startInterface();
    startServices();
    signInWhenNeeded(desktop);
    std::printf("Quillary Coffer agent running; press Ctrl-C to stop.\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    QNLogger::info("Quillary Coffer agent stopped.");
    flushStores();
    g_main_loop_unref(loop);
    return 0;
}
