// The Quillary Coffer agent.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>

#include "coordination/QNSyncManager.h"
#include "core/config/QNSettingsManager.h"
#include "core/config/QNSharedConfig.h"
#include "core/logging/FileLogger.h"
#include "core/logging/QNLogger.h"
#include "local_changes/QNUserSwitchPreparation.h"
#include "platform/MainQueue.h"
#include "session/QNAuthenticator.h"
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

// Nothing is closed at quit, but queued log lines and settings changes are
// written out so the last ones are not lost with the process.
void flushStores() {
    FileLogger::shared().flush();
    QNSharedConfig::shared()->synchronize();
}

}  // namespace

int main() {
    qn::MainQueue::markCurrentThreadAsMain();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);

    QNLogger::info("Quillary Coffer agent started.");
    startServices();
    std::printf("Quillary Coffer agent running; press Ctrl-C to stop.\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    QNLogger::info("Quillary Coffer agent stopped.");
    flushStores();
    g_main_loop_unref(loop);
    return 0;
}
