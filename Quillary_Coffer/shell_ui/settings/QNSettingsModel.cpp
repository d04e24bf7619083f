/*
 * Holds the state behind the settings window and carries out its buttons and switches. start()
 * subscribes to the session, the sync engine and four settings, and begins gathering statistics;
 * every later change ends in notify(), upon which the window can read account(), status(),
 * buttons() and the other getters afresh. Those getters compute from the live services, while the
 * statistics and the last pressed button are kept here. The callbacks hold the model weakly, so it
 * must be owned by a shared_ptr, as create() arranges.
 */
#include "shell_ui/settings/QNSettingsModel.h"

#include "core/config/QNBundle.h"
#include "core/config/QNSettingsManager.h"
#include "platform/MainQueue.h"
#include "platform/Tasks.h"
#include "shell_ui/settings/QNSettingsPorts.h"

std::shared_ptr<QNSettingsModel> QNSettingsModel::create(QNSettingsDependencies dependencies,
                                                         std::function<void()> dismiss) {
    if (!dependencies.timers)
        dependencies.timers = qn::TimerScheduler::mainQueue();
    if (!dependencies.startWorker) {
        dependencies.startWorker = [](std::function<void()> work) {
            qn::startTask([work = std::move(work)](std::stop_token) { work(); });
        };
    }
    // Lets the statistics read the same log files that the clear button removes, unless the caller
    // chose others.
    if (!dependencies.statistics.logs)
        dependencies.statistics.logs = dependencies.logs;
    return std::shared_ptr<QNSettingsModel>(
        new QNSettingsModel(std::move(dependencies), std::move(dismiss)));
}

// The parameter has been moved from once deps_ is built, so options_ and logs_ are made from
// deps_. This requires deps_ to be declared before them in the class.
QNSettingsModel::QNSettingsModel(QNSettingsDependencies dependencies, std::function<void()> dismiss)
    : deps_(std::move(dependencies)),
      dismiss_(std::move(dismiss)),
      options_(deps_.settings, deps_.prompts),
      logs_(deps_.logs, deps_.prompts, deps_.openURI) {}

QNSettingsModel::~QNSettingsModel() {
    stop();
}

// A model starts once: stop() leaves started_ set, so a later start() has no effect.
void QNSettingsModel::start(std::function<void()> changed) {
    if (started_)
        return;
    started_ = true;
    changed_ = std::move(changed);
    // Recorded before subscribing, so that a cycle already running when the window opens is
    // noticed when it ends.
    wasSyncing_ = deps_.sync->syncStatus().kind() == QNSyncStatusCase::syncing;
    subscribe();
    gatherStatistics();
}

void QNSettingsModel::stop() {
    if (refresh_)
        refresh_->cancel();
    subscriptions_.clear();
    // Without the callback notify() does nothing and syncChanged() gathers no more statistics, so
    // a late event can no longer reach the window.
    changed_ = nullptr;
}

// Replaces the previous refresh with a new one. Results arrive as changes applied to statistics_,
// each followed by a notification, so the numbers can appear piece by piece; one that arrives
// after the model is gone is dropped.
void QNSettingsModel::gatherStatistics() {
    refresh_ = std::make_unique<QNSettingsStatisticsRefresh>(
        deps_.statistics,
        [weak = weak_from_this()](const QNSettingsStatisticsRefresh::Change& change) {
            if (auto self = weak.lock()) {
                change(self->statistics_);
                self->notify();
            }
        });
    refresh_->start(isAuthenticated());
}

// The numbers describe the folder and the cloud; a cycle that ended has
// changed them, so they are gathered again (the last ones stay shown until
// the new ones arrive).
void QNSettingsModel::syncChanged() {
    const bool syncing = deps_.sync->syncStatus().kind() == QNSyncStatusCase::syncing;
    // Acts on the step from syncing to not syncing. The states syncing, syncing, idle, idle gather
    // once, at the first idle; the other events just redraw.
    if (wasSyncing_ && !syncing && changed_)
        gatherStatistics();
    wasSyncing_ = syncing;
    notify();
}

void QNSettingsModel::subscribe() {
    // A strong capture would make the model own subscriptions that own the model, and it would
    // never be destroyed.
    const auto changed = [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->notify();
    };
    // Drops the published value, so that one callback fits publishers of different types; the
    // getters read the current values anyway.
    const auto on = [changed](const auto&) { changed(); };
    auto& settings = *deps_.settings;
    subscriptions_.push_back(deps_.session->subscribeToChanges(changed));
    subscriptions_.push_back(deps_.sync->subscribeToChanges([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->syncChanged();
    }));
    subscriptions_.push_back(settings.deleteServerCopyPublisher().subscribe(on, false));
    subscriptions_.push_back(settings.syncModePublisher().subscribe(on, false));
    subscriptions_.push_back(settings.conflictPolicyPublisher().subscribe(on, false));
    subscriptions_.push_back(settings.themeModePublisher().subscribe(on, false));
}

void QNSettingsModel::notify() const {
    if (changed_)
        changed_();
}

bool QNSettingsModel::isAuthenticated() const {
    return deps_.session->isAuthenticated();
}

QNAccountRow QNSettingsModel::account() const {
    return accountRow(isAuthenticated(), deps_.session->backendState());
}

QNStatusLine QNSettingsModel::status() const {
    return statusLine(isAuthenticated(), deps_.session->backendState(), deps_.sync->syncStatus(),
                      deps_.sync->isPaused(), deps_.sync->deletionsAwaitingAnswer());
}

std::vector<QNStatusButtonModel> QNSettingsModel::buttons() const {
    return statusButtons(isAuthenticated(), deps_.sync->isPaused(), activeStatusButton_);
}

QNSettingsText QNSettingsModel::recentActivityText() const {
    return QNSettingsLogs::recentActivityText(statistics_.eventCount);
}

std::string QNSettingsModel::version() const {
    return getFullAppVersion(deps_.bundle ? *deps_.bundle : *QNBundle::main());
}

void QNSettingsModel::accountButtonPressed() {
    if (isAuthenticated()) {
        signOutPressed();
    } else {
        signInPressed();
    }
}

void QNSettingsModel::signInPressed() {
    if (dismiss_)
        dismiss_();
    // The timer holds the session and not the model, because dismissing may end the model before
    // the delay is over. Whether a login window is visible is checked when the timer fires, not
    // when the button is pressed.
    deps_.timers->schedule(signInDelay, [session = deps_.session] {
        if (session->isLoginWindowVisible()) {
            session->focusLoginWindow();
        } else {
            session->startWebViewLogin();
        }
    });
}

void QNSettingsModel::signOutPressed() {
    // The confirmation runs a nested main loop, in which the window may close.
    const auto keep = shared_from_this();
    if (!deps_.prompts->confirmSignOut())
        return;
    if (dismiss_)
        dismiss_();
    // Posted with its own hold on the session, so the logout does not depend on the model
    // outliving the dismissal.
    qn::MainQueue::post([session = deps_.session] { session->logout(); });
}

void QNSettingsModel::statusButtonPressed(QNStatusButton button) {
    // Reset also works when signed out; the other buttons are ignored then.
    if (button != QNStatusButton::reset && !isAuthenticated())
        return;
    if (button == QNStatusButton::reset) {
        // The question runs a nested main loop, in which the window may close.
        const auto keep = shared_from_this();
        if (!deps_.prompts->confirmReset())
            return;
    }
    // Set after the question, so a declined reset leaves the earlier button marked as active in
    // buttons().
    activeStatusButton_ = button;
    switch (button) {
        case QNStatusButton::syncNow:
            deps_.sync->sync();
            break;
        case QNStatusButton::pause:
            deps_.sync->togglePause();
            break;
        case QNStatusButton::stop:
            // Handed to a worker so that stopping does not hold up the main queue; the closure
            // keeps the sync object alive until it is done.
            deps_.startWorker([sync = deps_.sync] { sync->stopAllOperations(); });
            break;
        case QNStatusButton::reset:
            deps_.settings->reset();
            break;
    }
    notify();
}

// A sheet runs a nested main loop, in which the window may close. The
// switches are drawn again afterwards: a cancelled sheet changed nothing
// that would announce itself.
void QNSettingsModel::writeDeleteServerCopy(bool on) {
    const auto keep = shared_from_this();
    options_.writeDeleteServerCopy(on);
    notify();
}

void QNSettingsModel::writeBidirectionalSync(bool on) {
    const auto keep = shared_from_this();
    options_.writeBidirectionalSync(on);
    notify();
}

void QNSettingsModel::clearLogsPressed() {
    const auto keep = shared_from_this();
    // The last gathered count is what the question names. After a successful clear it is set to
    // zero here instead of gathering again, so recentActivityText() changes to the empty text at
    // once; a cancel or a failure leaves it as it was.
    if (logs_.clearLogs(statistics_.eventCount)) {
        statistics_.eventCount = 0;
        notify();
    }
}
