/*
 * Drives the agent from launch to quit on the main queue, reaching the services through the ports
 * handed to it as dependencies. Launch builds the session, the menu and the network notice in a
 * fixed order; after that the session's signed-in value starts or stops the sync and the watcher.
 * Timers, posted blocks and dialog answers hold the delegate weakly and do nothing once it is
 * gone. The blocking stop runs on a worker and is counted in runningStops_, which the quit reads
 * to know when it may write the last log line.
 */
#include "shell_ui/app/QNAppDelegate.h"

#include <system_error>

#include "core/config/QNKeyValueStore.h"
#include "core/config/QNSettingsManager.h"
#include "core/logging/QNLogger.h"
#include "core/model/QNNotificationNames.h"
#include "platform/MainQueue.h"
#include "platform/Tasks.h"
#include "shell_ui/requests/QNAgentRequests.h"

namespace fs = std::filesystem;

// Fills in the three optional dependencies before construction, so the members use them without a
// null check. The constructor is private because weak_from_this(), used throughout, gives a live
// pointer only for an object that a shared_ptr already owns.
std::shared_ptr<QNAppDelegate> QNAppDelegate::create(QNAppDelegateDependencies dependencies) {
    if (!dependencies.center)
        dependencies.center = &qn::NotificationCenter::defaultCenter();
    if (!dependencies.timers)
        dependencies.timers = qn::TimerScheduler::mainQueue();
    if (!dependencies.startWorker) {
        dependencies.startWorker = [](std::function<void()> body) {
            qn::startTask([body = std::move(body)](std::stop_token) { body(); });
        };
    }
    return std::shared_ptr<QNAppDelegate>(new QNAppDelegate(std::move(dependencies)));
}

QNAppDelegate::QNAppDelegate(QNAppDelegateDependencies dependencies)
    : deps_(std::move(dependencies)) {}

void QNAppDelegate::anotherInstanceIsRunning() {
    deps_.dialogs->showAlreadyRunning();
    deps_.requests->abandon();
    deps_.terminate();
}

void QNAppDelegate::applicationDidFinishLaunching() {
    deps_.settings->applyTheme();
    // The development flag is tested first, so such a launch neither asks nor records an
    // acceptance. A refusal returns before the session is made, so no token check starts and
    // nothing is subscribed.
    if (!deps_.isRunningFromDevelopment && !passAgreementGate()) {
        deps_.requests->abandon();
        deps_.terminate();
        return;
    }
    session_ = deps_.makeSession();
    publishSharedSyncFolderPath();
    deps_.startExtensionTask();
    menuBar_ = deps_.makeMenuBar();
    setupSyncFolderAndIcon();
    connectionStatus_ = deps_.makeConnectionStatus();
    // lastAuthValue_ starts empty, so the first value delivered counts as a change even when it is
    // false: the values false, false, true lead to two calls, one for false and one for true.
    authSubscription_ =
        session_->isAuthenticated().subscribe([weak = weak_from_this()](const bool& value) {
            auto self = weak.lock();
            // Duplicates are dropped: only changes start or stop services.
            if (!self || self->lastAuthValue_ == value)
                return;
            self->lastAuthValue_ = value;
            self->handleAuthStatusChange(value);
        });
    setupAppNotifications();

    const bool hasToken = session_->hasStoredAccessToken();
    QNLogger::info(std::string("[SignInDiscovery] Launch check — hasToken: ") +
                   (hasToken ? "true" : "false"));
    if (!hasToken) {
        QNLogger::info(
            "[SignInDiscovery] Showing sign-in discovery dialog on launch (no token "
            "found).");
        showSignInDiscovery();
    }
    // Set only after the launch prompt has returned. The main queue is served while that prompt is
    // open, so a sign-out reaction may run inside it; the flag, still false then, keeps the
    // reaction from opening a second prompt.
    hasFinishedLaunching_ = true;
    QNLogger::info("QNSyncApp launched successfully.");
}

// The acceptance is bound to the installation identifier: with "a" stored and "b" current the
// dialog is shown, and accepting stores "b", so the next launch passes without asking. Declining
// stores nothing.
bool QNAppDelegate::passAgreementGate() {
    const auto current = deps_.currentInstallID();
    const auto accepted = deps_.settings->lastEulaInstallID();
    if (current == accepted)
        return true;
    if (!deps_.dialogs->showEula())
        return false;
    deps_.settings->setLastEulaInstallID(current);
    deps_.settings->setEulaAccepted(true);
    return true;
}

void QNAppDelegate::publishSharedSyncFolderPath() {
    const std::string path = deps_.settings->syncFolder().string();
    QNLogger::info("Initializing Shared Configuration for Extension...");
    deps_.sharedStore->set(qn::PlistValue(path), "SharedSyncFolderPath");
    QNLogger::info("Shared Path set to: " + path);
}

void QNAppDelegate::handleAuthStatusChange(bool isLoggedIn) {
    if (isLoggedIn) {
        QNLogger::info("User is authenticated. Resuming services and starting background helper.");
        deps_.sync->resume();
        deps_.background->start(true);
        return;
    }
    QNLogger::info("User is not authenticated. Scheduling services shutdown.");
    // Signing in acts at once, but signing out only sets a timer. When it fires, the session is
    // read again instead of relying on the value that set it, so false followed by true within 250
    // ms leaves the services running.
    deps_.timers->schedule(signOutDelay, [weak = weak_from_this()] {
        auto self = weak.lock();
        // A quit turns the main queue while a stop ends; no prompt opens then.
        if (!self || self->isTerminating_)
            return;
        if (!self->session_->isAuthenticated().get()) {
            self->delayedSignOutReaction();
            return;
        }
        QNLogger::info("Aborting shutdown task because user has authenticated in the meantime.");
    });
}

void QNAppDelegate::delayedSignOutReaction() {
    QNLogger::info("Executing delayed services shutdown.");
    deps_.background->stop();
    startStoppingSync();
    // Read before the prompt can open, and cleared at the end of this method, so the mark counts
    // for one sign-out: a later one that does not pass through logout() prompts again.
    const bool byUser = session_->didUserInitiateLogout();
    QNLogger::info(
        std::string("[SignInDiscovery] handleAuthStatusChange — hasFinishedLaunching: ") +
        (hasFinishedLaunching_ ? "true" : "false") +
        ", didUserInitiateLogout: " + (byUser ? "true" : "false"));
    if (hasFinishedLaunching_ && !byUser) {
        QNLogger::info(
            "[SignInDiscovery] Showing sign-in discovery after auth status changed to "
            "not authenticated.");
        showSignInDiscovery();
    }
    session_->setDidUserInitiateLogout(false);
}

void QNAppDelegate::startStoppingSync() {
    // Counted before the worker starts, so a quit right after this call already sees the stop and
    // waits for it. Overlapping stops add up: with two running the count is 2, and the quit waits
    // until both have ended.
    runningStops_->fetch_add(1);
    deps_.startWorker([sync = deps_.sync, running = runningStops_] {
        sync->stopAllOperations();
        running->fetch_sub(1);
    });
}

void QNAppDelegate::showSignInDiscovery() {
    deps_.dialogs->showSignInDiscovery([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        // A login window may already be open when the user answers the prompt; it is then brought
        // forward instead of starting another login.
        if (self->session_->isLoginWindowVisible())
            self->session_->focusLoginWindow();
        else
            self->session_->startWebViewLogin();
    });
}

void QNAppDelegate::setupSyncFolderAndIcon() {
    // Posted, so the caller goes on before the disk is touched. The folder is read from the
    // settings when the block runs, not when it is queued.
    qn::MainQueue::post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        const fs::path folder = self->deps_.settings->syncFolder();
        std::error_code error;
        // With an error code, exists() returns false on a failure too, so a path that cannot be
        // examined also goes on to create_directories(), which sets the code anew. An error there
        // ends the work before the icon is tried.
        if (!fs::exists(folder, error)) {
            fs::create_directories(folder, error);
            if (error) {
                QNLogger::error("Could not create sync folder: " + error.message());
                return;
            }
        }
        self->applySyncFolderIcon(folder);
    });
}

void QNAppDelegate::applySyncFolderIcon(const fs::path& folder) {
    // The callback captures nothing, so it may arrive after the delegate is gone.
    deps_.iconApplier->apply(folder, [](const QNFolderIconOutcome& outcome) {
        switch (outcome.kind) {
            case QNFolderIconOutcome::Kind::applied:
                QNLogger::info("Icon applied successfully.");
                return;
            case QNFolderIconOutcome::Kind::unsupported:
                QNLogger::info(
                    "Folder icon not applied: this desktop keeps no custom folder "
                    "icons (" +
                    outcome.reason + ").");
                return;
            case QNFolderIconOutcome::Kind::failed:
                QNLogger::error("Failed to apply icon: " + outcome.reason);
                return;
        }
    });
}

void QNAppDelegate::handleCofferFolderRecreated() {
    QNLogger::info(
        "[CofferFolderRecovery] Received .cofferFolderRecreated notification. "
        "Re-applying folder icon for: " +
        deps_.settings->syncFolder().string());
    setupSyncFolderAndIcon();
}

void QNAppDelegate::setupAppNotifications() {
    folderRecreated_ = deps_.center->addObserver(
        QNNotificationName::cofferFolderRecreated,
        [weak = weak_from_this()](const qn::Notification&) {
            if (auto self = weak.lock())
                self->handleCofferFolderRecreated();
        },
        qn::NotificationCenter::Delivery::mainQueue);
    // Comes after session_ and menuBar_ are set, and before the sign-in prompt, which does not
    // return until the user has answered.
    deps_.requests->markStarted();
}

void QNAppDelegate::applicationWillTerminate() {
    // Has to be set before runUntil() below, which may fire a sign-out timer that is still due.
    isTerminating_ = true;
    if (deps_.background)
        deps_.background->stop();
    // A running stop waits for the main queue twice and logs after that: the
    // queue is turned here until it ended, or it would log after the last line
    // (or stay blocked while the process ends).
    const auto stopped = [running = runningStops_] { return running->load() == 0; };
    // With no stop running the queue is not turned at all. A false result means the count was
    // still above zero after the allowance; the worker holds its own references to the sync and
    // the counter, so the quit can go on without it.
    if (!stopped() && !qn::MainQueue::runUntil(stopped, stopAllowanceAtQuit))
        QNLogger::warning("Quitting while the sync operations are still stopping.");
    QNLogger::info("QNSyncApp terminated.");
}
