#include "coordination/QNSyncManager.h"

#include "core/logging/QNLogger.h"
#include "core/store/QNCrashRecoveryHandler.h"
#include "core/store/QNDatabaseManager.h"

std::shared_ptr<QNSyncManager> QNSyncManager::shared() {
    // Never destroyed: tasks of the process may still use it at exit.
    static const auto* instance = new std::shared_ptr<QNSyncManager>([] {
        const auto database = QNDatabaseManager::shared();
        auto manager = std::make_shared<QNSyncManager>(QNSyncManagerDependencies{
            .dbManager = database,
            .journalManager = database->journalManager(),
            .fileManager = QNFileManager::defaultManager(),
            .constants = QNSyncConstants(3, 3, 50, 100, 1.0, 2'000'000'000, 3'000'000'000),
        });
        manager->recoverInterruptedOperations();
        return manager;
    }());
    return *instance;
}

QNSyncManager::QNSyncManager(QNSyncManagerDependencies dependencies)
    : dependencies_(std::move(dependencies)),
      downloadTracker_(std::make_shared<DownloadTracker>()),
      uploadTracker_(std::make_shared<UploadTracker>()),
      recentDownloads_(std::make_shared<RecentDownloads>()),
      recentUploads_(std::make_shared<RecentUploads>()),
      recentlyTrashed_(std::make_shared<RecentlyTrashed>()),
      taskManager_(std::make_shared<TaskManager>()) {}

std::optional<qn::TaskHandle> QNSyncManager::recoverInterruptedOperations() {
    if (!dependencies_.journalManager)
        return std::nullopt;
    const QNCrashRecoveryHandler handler{dependencies_.journalManager, dependencies_.dbManager,
                                         dependencies_.fileManager, makeSyncTrigger()};
    return handler.recovery();
}

std::function<void()> QNSyncManager::makeSyncTrigger() {
    return [weak = weak_from_this()] {
        if (auto manager = weak.lock())
            qn::startTask([manager = std::move(manager)](std::stop_token) { manager->sync(); });
    };
}

void QNSyncManager::sync() {
    QNLogger::debug("Full sync requested");
}

void QNSyncManager::stopAllOperations() {
    const auto handles = taskManager_->cancelAllTasks();
    for (const auto& handle : handles)
        handle.cancel();
    for (const auto& handle : handles)
        handle.wait();
    downloadTracker_->clear();
    uploadTracker_->clear();
    recentDownloads_->clear();
    recentUploads_->clear();
}

const QNSyncContext& QNSyncManager::syncContext() {
    std::call_once(contextOnce_, [this] {
        context_ = QNSyncContext{dependencies_.dbManager, recentDownloads_, recentUploads_,
                                 downloadTracker_, uploadTracker_};
    });
    return *context_;
}
