/*
 * Builds the sync manager, ties it to what triggers a sync, and holds its pause, stop and
 * watcher-suspension controls. The constructor fills in absent dependencies; create() then
 * installs the operations and subscribes to the network, which needs a manager already owned by a
 * shared_ptr. shared() also starts it on the main queue, which brings in the scheduler and crash
 * recovery. The network, the scheduler and recovery reach sync() through weak pointers. Setters
 * that may run on a worker pass their change to the main queue and wait for it.
 */
#include "coordination/QNSyncManager.h"

#include "coordination/MainRoundTrip.h"
#include "coordination/QNBackendReachabilityCheck.h"
#include "core/config/QNSettingsManager.h"
#include "core/logging/QNLogger.h"
#include "core/store/QNCrashRecoveryHandler.h"
#include "core/store/QNDatabaseManager.h"
#include "core/system/QNNetworkMonitor.h"
#include "service_client/QNAPIService.h"
#include "session/QNAuthenticator.h"

namespace {

std::mutex processHooksMutex;
// Allocated once and not destroyed, so it stays usable during process exit. Use the returned
// reference only with processHooksMutex held.
std::vector<std::function<void(QNSyncManagerDependencies&)>>& processHooks() {
    static auto* hooks = new std::vector<std::function<void(QNSyncManagerDependencies&)>>();
    return *hooks;
}

// Gathers the process's services, then lets the hooks edit the result. The hooks run with
// processHooksMutex held, so a hook must not call addProcessDependencyHook(), which would lock the
// same mutex again.
QNSyncManagerDependencies processDependencies() {
    const auto database = QNDatabaseManager::shared();
    const auto& settings = QNSettingsManager::shared();
    const auto& authenticator = QNAuthenticator::shared();
    // Both services live for the whole process; the aliases keep them alive anyway.
    auto& monitor = QNNetworkMonitor::shared();
    QNSyncManagerDependencies deps{
        QNSyncConstants(3, 3, 50, 100, 1.0, 2'000'000'000, 3'000'000'000)};
    deps.apiService = QNAPIService::shared();
    // Points at the authenticator's member but shares ownership of the whole authenticator.
    deps.isAuthenticated =
        std::shared_ptr<qn::Published<bool>>(authenticator, &authenticator->isAuthenticated);
    deps.dbManager = database;
    deps.journalManager = database->journalManager();
    deps.settingsManager = settings;
    deps.fileManager = QNFileManager::defaultManager();
    // Aliases an empty owner: the pointer is not null, so the test in subscribeToNetwork() passes,
    // yet it owns nothing and relies on the monitor outliving it.
    deps.networkConnected = std::shared_ptr<qn::Published<bool>>(std::shared_ptr<void>(),
                                                                 &monitor.isConnectedPublisher());
    // Hooks come last and can therefore replace any field set above.
    std::lock_guard lock(processHooksMutex);
    for (const auto& hook : processHooks())
        hook(deps);
    return deps;
}

}  // namespace

void QNSyncManager::addProcessDependencyHook(std::function<void(QNSyncManagerDependencies&)> hook) {
    std::lock_guard lock(processHooksMutex);
    processHooks().push_back(std::move(hook));
}

std::shared_ptr<QNSyncManager> QNSyncManager::shared() {
    // Never destroyed: tasks of the process may still use it at exit.
    static const auto* instance = new std::shared_ptr<QNSyncManager>([] {
        auto manager = create(processDependencies());
        QNLogger::debug("QNSyncManager initialized");
        // Off the main thread the start is posted, not waited for: the main thread may itself be
        // blocked on this static's initialisation. A caller can thus get the manager before
        // start() has run.
        if (qn::MainQueue::isMainThread())
            manager->start();
        else
            qn::MainQueue::post([manager] { manager->start(); });
        return manager;
    }());
    return *instance;
}

std::shared_ptr<QNSyncManager> QNSyncManager::create(QNSyncManagerDependencies dependencies) {
    // Ownership has to exist first: until make_shared returns, weak_from_this() gives an empty
    // pointer and the subscription's callback could never lock it.
    auto manager = std::make_shared<QNSyncManager>(Passkey{}, std::move(dependencies));
    manager->installOperations();
    manager->subscribeToNetwork();
    return manager;
}

// Members are initialised in their declared order, not the order written here: deps_ must stay
// declared first, and recentlyTrashed_ before remoteTree_, because later initialisers read them.
// settingsManager is dereferenced here and must not be null.
QNSyncManager::QNSyncManager(Passkey, QNSyncManagerDependencies dependencies)
    : deps_(std::move(dependencies)),
      networkCheck_(deps_.networkCheck),
      downloadTracker_(std::make_shared<DownloadTracker>()),
      uploadTracker_(std::make_shared<UploadTracker>()),
      recentDownloads_(
          std::make_shared<RecentDownloads>(deps_.clock ? deps_.clock : qn::Clock::system())),
      recentUploads_(
          std::make_shared<RecentUploads>(deps_.clock ? deps_.clock : qn::Clock::system())),
      recentlyTrashed_(
          std::make_shared<RecentlyTrashed>(deps_.clock ? deps_.clock : qn::Clock::system())),
      taskManager_(std::make_shared<TaskManager>()),
      folderRecovery_(deps_.settingsManager->configManager(), deps_.dbManager,
                      deps_.notificationCenter ? *deps_.notificationCenter
                                               : qn::NotificationCenter::defaultCenter()),
      remoteTree_(deps_.apiService, recentlyTrashed_, deps_.sleeper) {
    if (!deps_.timers)
        deps_.timers = qn::TimerScheduler::mainQueue();
    if (!deps_.localChanges) {
        deps_.localChanges = [](QNSyncManagerView& view) {
            return std::make_shared<QNLocalStateChanges>(std::make_shared<QNLocalStateManager>(
                view.dbManager(), view.settingsManager(), view.constants()));
        };
    }
    if (!deps_.planner) {
        // Captures the settings pointer instead of the manager, so the stored function does not
        // refer back to its owner.
        deps_.planner = [settings = deps_.settingsManager](const QNSyncContext& context) {
            return std::make_shared<QNReconcilerPlanner>(
                std::make_shared<QNSyncReconciler>(context, settings));
        };
    }
    if (!networkCheck_) {
        // The check object lives in the closure, so every call asks the same one.
        networkCheck_ = [reachability = std::make_shared<QNBackendReachabilityCheck>(
                             deps_.settingsManager->configManager())] {
            return reachability->isReachable();
        };
    }
}

QNSyncManager::~QNSyncManager() = default;

// Runs after construction, so the factories receive a view whose trackers and defaults are ready.
// A factory that is absent leaves its pointer null.
void QNSyncManager::installOperations() {
    if (deps_.transferOperations)
        transfers_ = deps_.transferOperations(*this);
    if (deps_.structureOperations)
        structure_ = deps_.structureOperations(*this);
    if (deps_.renamePass)
        renamePass_ = deps_.renamePass(*this);
}

void QNSyncManager::subscribeToNetwork() {
    if (!deps_.networkConnected)
        return;
    // Only a change to connected counts: the current value and repeats are dropped.
    auto last = std::make_shared<bool>(deps_.networkConnected->get());
    // The previous value sits behind a shared_ptr, so copies of the callback agree on it. The
    // sequence true, false, true triggers one sync, at the last step; true, true triggers none.
    networkSubscription_ = deps_.networkConnected->subscribe(
        [weak = weak_from_this(), last](bool connected) {
            // Must be worked out before the previous value is overwritten on the next line.
            const bool restored = connected && !*last;
            *last = connected;
            if (!restored)
                return;
            QNLogger::info("Network connectivity restored. Triggering sync.");
            if (auto self = weak.lock())
                self->sync();
        },
        false);
}

void QNSyncManager::start() {
    configureAutoSync();
    recoverInterruptedOperations();
}

void QNSyncManager::configureAutoSync() {
    auto scheduler = QNSyncScheduler::create({
        .settingsManager = deps_.settingsManager,
        .isAuthenticated = deps_.isAuthenticated,
        .constants = deps_.constants,
        .performSync =
            [weak = weak_from_this()] {
                // The pause is checked when the timer fires, not when the scheduler is set up.
                auto self = weak.lock();
                if (self && !self->isPaused())
                    self->sync();
            },
        .timers = deps_.timers,
        .notificationCenter = deps_.notificationCenter,
    });
    {
        // The lock covers the assignment only. start() runs outside it, so code it calls may use
        // scheduler() without locking the mutex twice.
        std::lock_guard lock(schedulerMutex_);
        scheduler_ = scheduler;
    }
    scheduler->start();
}

// Returns a copy taken under the lock; it is null until start() has run, which is why callers test
// it.
std::shared_ptr<QNSyncScheduler> QNSyncManager::scheduler() const {
    std::lock_guard lock(schedulerMutex_);
    return scheduler_;
}

std::optional<qn::TaskHandle> QNSyncManager::recoverInterruptedOperations() {
    if (!deps_.journalManager)
        return std::nullopt;
    const QNCrashRecoveryHandler handler{deps_.journalManager, deps_.dbManager, deps_.fileManager,
                                         makeSyncTrigger()};
    return handler.recovery();
}

std::function<void()> QNSyncManager::makeSyncTrigger() {
    return [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->sync();
    };
}

// Does nothing when not paused, so it cannot be used just to restart the timer. The idle status is
// posted and may appear after this returns.
void QNSyncManager::resume() {
    if (!isPaused())
        return;
    isPaused_.set(false);
    qn::MainQueue::post([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->syncStatus_.set(QNSyncStatus::idle());
    });
    QNLogger::info("Sync manager has been resumed.");
    // A stop removed the auto-sync timer; resuming brings it back.
    if (auto scheduler = this->scheduler())
        scheduler->updateTimerBasedOnSettings();
}

void QNSyncManager::togglePause() {
    if (isPaused()) {
        // As resume(): a stop's pause removed the auto-sync timer.
        resume();
        // Comes after resume(), because a cycle's start checks include the pause.
        sync();
        return;
    }
    // Pausing only sets the flag and the status: unlike stopAllOperations(), it neither cancels
    // running tasks nor removes the timer.
    isPaused_.set(true);
    qn::MainQueue::post([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->syncStatus_.set(QNSyncStatus::paused());
    });
}

// The order matters: first cut off new triggers, then end what runs, then clear the state. Called
// on the main queue it could deadlock, since a task being waited for may itself be waiting for
// that queue.
void QNSyncManager::stopAllOperations() {
    QNLogger::info("Stopping all sync operations...");
    syncState_.forgetRequest();
    qn::runOnMainAndWait([this] {
        if (auto scheduler = this->scheduler())
            scheduler->invalidateTimer();
    });
    const auto handles = taskManager_->cancelAllTasks();
    // All are cancelled before the first wait, so they wind down side by side.
    for (const auto& handle : handles)
        handle.cancel();
    for (const auto& handle : handles)
        handle.wait();
    // Repeated because a request may have been remembered while the cycles were ending; it would
    // otherwise survive the stop.
    syncState_.forgetRequest();
    // Cleared only after the waits, as running tasks could still add entries.
    downloadTracker_->clear();
    uploadTracker_->clear();
    recentDownloads_->clear();
    recentUploads_->clear();
    // Published last, so that a cycle on its way out cannot overwrite the stopped state.
    qn::runOnMainAndWait([this] {
        isPaused_.set(true);
        syncStatus_.set(QNSyncStatus::paused());
        isSyncTaskGroupActive_ = false;
        pendingFilesCount_.set(0);
        syncProgress_.set(0.0);
        pendingConflicts_.set({});
        pendingConflictsCount_.set(0);
    });
    QNLogger::info("All sync operations stopped and cancelled.");
}

void QNSyncManager::suspendWatcher() {
    // Counted before the flag is published, so a release whose timer is still pending finds the
    // new suspension and leaves the flag set.
    watcherSuspensionCount_.increment();
    qn::runOnMainAndWait([this] { watcherSuspended_.set(true); });
}

// The count drops when the timer fires, not at the call. If A releases and B suspends before A's
// timer fires, the count goes from 2 to 1 and the flag stays set; B's own timer takes it to 0 and
// clears it.
void QNSyncManager::unsuspendWatcher() {
    // Rounds up, so the wait is not shortened: 1,500,001 ns becomes 2 ms.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::nanoseconds(deps_.constants.watcherUnsuspendDelayNs));
    auto release = [weak = weak_from_this(), delay] {
        auto self = weak.lock();
        if (!self)
            return;
        self->deps_.timers->schedule(delay, [weak] {
            auto self = weak.lock();
            if (self && self->watcherSuspensionCount_.decrement() <= 0)
                self->watcherSuspended_.set(false);
        });
    };
    // Timers belong to the main queue.
    if (qn::MainQueue::isMainThread())
        release();
    else
        qn::MainQueue::post(std::move(release));
}

void QNSyncManager::updateProgress(int64_t current, int64_t total) {
    // With 3 of 4 items done this gives 0.75. It sets the value directly, so the caller must
    // already be on the main queue, as the executor's call is.
    syncProgress_.set(total < 1 ? 0.0 : static_cast<double>(current) / static_cast<double>(total));
}

void QNSyncManager::setLastSyncedFile(const std::string& path) {
    qn::runOnMainAndWait([&] { lastSyncedFile_.set(path); });
}

void QNSyncManager::setPendingConflicts(std::vector<QNConflictEvent> conflicts) {
    qn::runOnMainAndWait([&] {
        // Taken before the move on the next line, which leaves the vector's contents unspecified.
        const auto count = static_cast<int64_t>(conflicts.size());
        pendingConflicts_.set(std::move(conflicts));
        pendingConflictsCount_.set(count);
    });
}

void QNSyncManager::addPendingConflict(QNConflictEvent conflict) {
    qn::runOnMainAndWait([&] {
        // Reading, appending and writing back all happen in one main-queue step, so two lanes
        // adding at the same time cannot lose each other's conflict.
        auto conflicts = pendingConflicts_.get();
        conflicts.push_back(std::move(conflict));
        const auto count = static_cast<int64_t>(conflicts.size());
        pendingConflicts_.set(std::move(conflicts));
        pendingConflictsCount_.set(count);
    });
}

const QNSyncContext& QNSyncManager::syncContext() {
    // Threads that arrive during the first call wait for it. The context shares the manager's own
    // trackers, so planning sees what the transfers record, and the returned reference is valid as
    // long as the manager lives.
    std::call_once(contextOnce_, [this] {
        context_ = QNSyncContext{deps_.dbManager, recentDownloads_, recentUploads_,
                                 downloadTracker_, uploadTracker_};
    });
    return *context_;
}
