/*
 * Drives the tray item: it takes a snapshot of the session, sync and window state, derives the
 * icon and the menu from it, and carries out the chosen row. Changes in the session or sync, the
 * menu's opening and the settings window's opening and closing lead to menuNeedsUpdate(). Reading
 * and copying the log happens on a worker, which posts the result back to the main queue. Deferred
 * callbacks hold the controller weakly and leave it alone once it is gone.
 */
#include "shell_ui/menu/QNMenuBarController.h"

#include <gio/gio.h>

#include <exception>
#include <system_error>

#include "core/logging/QNLogger.h"
#include "platform/MainQueue.h"
#include "platform/Tasks.h"
#include "shell_ui/menu/QNRecentActivity.h"
#include "shell_ui/texts/QNTexts.h"

namespace fs = std::filesystem;

namespace {

// GIO escapes what a URI cannot hold, so a space in the path becomes %20. The GFile and the string
// it returns are both owned here and released after the copy.
std::string fileURI(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    std::string out = uri;
    g_free(uri);
    g_object_unref(file);
    return out;
}

}  // namespace

std::shared_ptr<QNMenuBarController> QNMenuBarController::create(
    QNMenuBarDependencies dependencies) {
    if (!dependencies.timers)
        dependencies.timers = qn::TimerScheduler::mainQueue();
    if (!dependencies.startWorker) {
        dependencies.startWorker = [](std::function<void()> body) {
            qn::startTask([body = std::move(body)](std::stop_token) { body(); });
        };
    }
    // Setup is kept out of the constructor because weak_from_this() is empty until a shared_ptr
    // owns the object, and the subscriptions capture it.
    std::shared_ptr<QNMenuBarController> controller(
        new QNMenuBarController(std::move(dependencies)));
    controller->deps_.view->setIcon(kMenuBarIconOK);
    controller->subscribeToStateChanges();
    controller->menuNeedsUpdate();
    return controller;
}

QNMenuBarController::QNMenuBarController(QNMenuBarDependencies dependencies)
    : deps_(std::move(dependencies)) {}

void QNMenuBarController::subscribeToStateChanges() {
    const auto update = [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->menuNeedsUpdate();
    };
    subscriptions_.push_back(
        deps_.session->isAuthenticated().subscribe([update](const bool&) { update(); }, false));
    subscriptions_.push_back(deps_.session->backendState().subscribe(
        [update](const QNBackendState&) { update(); }, false));
    subscriptions_.push_back(deps_.sync->subscribeToChanges(update));
}

// The visibility of the login window has no subscription of its own, so a change in it shows at
// the next rebuild, at the latest when menuWillOpen() runs.
QNMenuState QNMenuBarController::state() const {
    return {.signedIn = deps_.session->isAuthenticated().get(),
            .backendReachable = deps_.session->backendState().get().reachable,
            .syncStatus = deps_.sync->syncStatus(),
            .pendingFilesCount = deps_.sync->pendingFilesCount(),
            .deletionsAwaitingAnswer = deps_.sync->deletionsAwaitingAnswer(),
            .settingsWindowOpen = deps_.settingsWindow->isOpen(),
            .loginWindowVisible = deps_.session->isLoginWindowVisible()};
}

void QNMenuBarController::menuNeedsUpdate() {
    // One snapshot feeds both calls, so the icon and the menu cannot disagree.
    const QNMenuState current = state();
    deps_.view->setIcon(qnMenuIconName(current));
    deps_.view->setMenu(qnBuildMenu(current, *deps_.texts));
}

void QNMenuBarController::menuWillOpen() {
    deps_.session->applicationDidBecomeActive();
    menuNeedsUpdate();
}

void QNMenuBarController::perform(QNMenuAction action) {
    switch (action) {
        case QNMenuAction::none:
            return;
        case QNMenuAction::signIn:
            return signInClicked();
        case QNMenuAction::signOut:
            return signOutClicked();
        case QNMenuAction::recentActivity:
            return recentActivityClicked();
        case QNMenuAction::myAccount:
            return myAccountClicked();
        case QNMenuAction::settings:
            return showSettingsWindow();
        case QNMenuAction::quit:
            return quitClicked();
    }
}

void QNMenuBarController::signInClicked() {
    deps_.timers->schedule(signInDelay, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        // Visibility is checked when the timer fires, not at the click, so a login window that
        // appeared during the delay is focused instead of a second login being started.
        if (self->deps_.session->isLoginWindowVisible())
            self->deps_.session->focusLoginWindow();
        else
            self->deps_.session->startWebViewLogin();
    });
}

void QNMenuBarController::signOutClicked() {
    // No rebuild is needed here: a change of isAuthenticated() reaches the menu through its
    // subscription.
    if (deps_.dialogs->confirmSignOut())
        deps_.session->logout();
}

void QNMenuBarController::recentActivityClicked() {
    deps_.startWorker([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->showRecentActivity();
    });
}

// On a worker: the log is read and its tail written off the main queue.
void QNMenuBarController::showRecentActivity() {
    // The flush comes before the read, so that lines still queued make it into the copied tail.
    if (deps_.flushLog)
        deps_.flushLog();
    std::optional<std::string> uri;
    const auto logFile = deps_.currentLogFile();
    std::error_code error;
    // With the error_code overload a failed check gives false instead of throwing, and the log
    // folder is opened instead.
    if (logFile && fs::exists(*logFile, error)) {
        try {
            uri = fileURI(deps_.recentActivity->writeTail(*logFile));
        } catch (const std::exception& failure) {
            // A log that exists but cannot be copied ends the command; the folder stands in only
            // for a log that is absent.
            QNLogger::error(std::string("Failed to show recent activity tail: ") + failure.what());
            return;
        }
    } else if (const auto folder = deps_.logDirectory()) {
        uri = fileURI(*folder);
    }
    if (!uri)
        return;
    // openURI belongs to the main queue, so the worker hands over its own copy of the address.
    qn::MainQueue::post([weak = weak_from_this(), uri = *uri] {
        if (auto self = weak.lock())
            self->deps_.openURI(uri);
    });
}

void QNMenuBarController::myAccountClicked() {
    if (!deps_.accountPageURL.empty())
        deps_.openURI(deps_.accountPageURL);
}

void QNMenuBarController::showSettingsWindow() {
    deps_.session->applicationDidBecomeActive();
    deps_.settingsWindow->show([weak = weak_from_this()] {
        QNLogger::debug(
            "Settings window is closing. Destroying content view and clearing "
            "references.");
        if (auto self = weak.lock())
            self->menuNeedsUpdate();
    });
    // This runs after show(), so that the rebuild reads isOpen() with the window already
    // requested.
    menuNeedsUpdate();
}

void QNMenuBarController::quitClicked() {
    deps_.quit();
}
