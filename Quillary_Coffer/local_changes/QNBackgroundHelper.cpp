/*
 * Keeps at most one folder watcher and swaps it for a fresh one on request. Both triggers, start()
 * and the folder-recreated notification, read the configured folder on the calling thread and then
 * go through postRestart(), so the swap itself runs in restart() on the main queue. There the old
 * watcher is stopped, the factory makes a new one, and a sync is requested, in that order. Posted
 * blocks hold a strong reference to the helper, while the notification observer holds a weak one.
 */
#include "local_changes/QNBackgroundHelper.h"

#include "core/logging/QNLogger.h"
#include "core/model/QNNotificationNames.h"
#include "platform/MainQueue.h"

DefaultFileWatcherFactory::DefaultFileWatcherFactory(QNFileWatcherDependencies dependencies)
    : dependencies_(std::move(dependencies)) {
    // The check reads the member, because the parameter has already been moved from at this point.
    if (!dependencies_.syncManager || !dependencies_.deletionPresenter)
        throw std::invalid_argument("A folder watcher needs a sync manager and a presenter.");
}

std::shared_ptr<QNFileWatcherProtocol> DefaultFileWatcherFactory::makeWatcher(
    const std::filesystem::path& folder) {
    return QNFileWatcher::start(folder, dependencies_);
}

std::shared_ptr<QNBackgroundHelper> QNBackgroundHelper::create(
    std::shared_ptr<QNSettingsManagerProtocol> settingsManager,
    std::shared_ptr<QNSyncManagerProtocol> syncManager,
    std::shared_ptr<QNFileWatcherFactory> watcherFactory, qn::NotificationCenter& center) {
    std::shared_ptr<QNBackgroundHelper> helper(new QNBackgroundHelper(
        std::move(settingsManager), std::move(syncManager), std::move(watcherFactory)));
    // Registration waits until a shared_ptr owns the helper, since the handler ends in
    // shared_from_this(). The capture is weak because the registration lasts as long as the
    // helper; a strong one would let the observer keep the helper alive.
    helper->folderRecreated_ = center.addObserver(
        QNNotificationName::cofferFolderRecreated,
        [weak = std::weak_ptr<QNBackgroundHelper>(helper)](const qn::Notification&) {
            if (auto self = weak.lock())
                self->handleCofferFolderRecreated();
        });
    return helper;
}

QNBackgroundHelper::QNBackgroundHelper(std::shared_ptr<QNSettingsManagerProtocol> settingsManager,
                                       std::shared_ptr<QNSyncManagerProtocol> syncManager,
                                       std::shared_ptr<QNFileWatcherFactory> watcherFactory)
    : settingsManager_(std::move(settingsManager)),
      syncManager_(std::move(syncManager)),
      watcherFactory_(std::move(watcherFactory)) {
    QNLogger::debug("QNBackgroundHelper initialized with dependencies.");
}

std::filesystem::path QNBackgroundHelper::configuredFolder() const {
    return settingsManager_->configManager()->syncFolderPath();
}

void QNBackgroundHelper::start(bool isAuthenticated) {
    if (!isAuthenticated) {
        QNLogger::warning("Cannot start background helper: User is not authenticated.");
        return;
    }
    postRestart(configuredFolder());
}

void QNBackgroundHelper::handleCofferFolderRecreated() {
    QNLogger::info(
        "[CofferFolderRecovery] Received .cofferFolderRecreated notification. Restarting file "
        "watcher for folder: " +
        configuredFolder().string());
    postRestart(configuredFolder());
    QNLogger::info("[CofferFolderRecovery] File watcher restart complete.");
}

void QNBackgroundHelper::postRestart(std::filesystem::path folder) {
    // The strong reference keeps the helper alive until the block has run. The folder is fixed
    // here, so a setting changed afterwards does not affect a restart already queued.
    qn::MainQueue::post(
        [self = shared_from_this(), folder = std::move(folder)] { self->restart(folder); });
}

void QNBackgroundHelper::restart(const std::filesystem::path& folder) {
    // Stopping first keeps two watchers from overlapping and makes repeated starts harmless. If
    // makeWatcher() throws, watcher_ stays empty.
    stopNow();
    watcher_ = watcherFactory_->makeWatcher(folder);
    QNLogger::info("Background helper started. Watching folder: " + folder.string());
    syncManager_->sync();
}

void QNBackgroundHelper::stop() {
    if (qn::MainQueue::isMainThread()) {
        stopNow();
        return;
    }
    qn::MainQueue::post([self = shared_from_this()] { self->stopNow(); });
}

void QNBackgroundHelper::stopNow() {
    // Null before the first start and after a stop, so stopping twice does no harm.
    if (watcher_)
        watcher_->stopWatching();
    watcher_.reset();
    QNLogger::info("Background helper stopped.");
}
