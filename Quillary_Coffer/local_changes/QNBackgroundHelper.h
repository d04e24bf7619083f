#pragma once

#include <filesystem>
#include <memory>

#include "core/config/QNSettingsManagerProtocol.h"
#include "local_changes/QNFileWatcher.h"
#include "local_changes/QNFileWatcherFactory.h"
#include "local_changes/QNSyncManagerProtocol.h"
#include "platform/NotificationCenter.h"

// Builds QNFileWatcher objects with one set of dependencies.
class DefaultFileWatcherFactory final : public QNFileWatcherFactory {
  public:
    // Raises std::invalid_argument without a sync manager or a presenter.
    explicit DefaultFileWatcherFactory(QNFileWatcherDependencies dependencies);
    std::shared_ptr<QNFileWatcherProtocol> makeWatcher(
        const std::filesystem::path& folder) override;

  private:
    QNFileWatcherDependencies dependencies_;
};

// Owns the one running folder watcher: starts it on the configured sync folder
// when the user is signed in, drops it at sign-out and quit, and builds a new
// one when the sync folder had to be created anew ("cofferFolderRecreated").
// Every (re)start also asks for a full sync, which picks up whatever changed
// while nobody watched.
//
// The agent's interface creates the one helper and keeps it for the life of
// the process. Thread safety: start() and the notification may come from any
// thread; the (re)start itself, stop() and the watcher live on the main
// thread. Create it with create().
class QNBackgroundHelper final : public std::enable_shared_from_this<QNBackgroundHelper> {
  public:
    // Registers for "com.qnsyncapp.cofferFolderRecreated" on `center` for as
    // long as the helper lives.
    static std::shared_ptr<QNBackgroundHelper> create(
        std::shared_ptr<QNSettingsManagerProtocol> settingsManager,
        std::shared_ptr<QNSyncManagerProtocol> syncManager,
        std::shared_ptr<QNFileWatcherFactory> watcherFactory,
        qn::NotificationCenter& center = qn::NotificationCenter::defaultCenter());

    // Signed in: reads the configured folder now and restarts the watcher on
    // it on the main queue, returning at once. Signed out: only a warning.
    void start(bool isAuthenticated);

    // Stops and drops the running watcher, if any (on the main thread: at
    // once; elsewhere: posted to it).
    void stop();

    // The sync folder was created anew: restart on the configured folder,
    // signed in or not.
    void handleCofferFolderRecreated();

  private:
    QNBackgroundHelper(std::shared_ptr<QNSettingsManagerProtocol> settingsManager,
                       std::shared_ptr<QNSyncManagerProtocol> syncManager,
                       std::shared_ptr<QNFileWatcherFactory> watcherFactory);
    std::filesystem::path configuredFolder() const;
    void postRestart(std::filesystem::path folder);
    void restart(const std::filesystem::path& folder);
    void stopNow();

    std::shared_ptr<QNSettingsManagerProtocol> settingsManager_;
    std::shared_ptr<QNSyncManagerProtocol> syncManager_;
    std::shared_ptr<QNFileWatcherFactory> watcherFactory_;
    std::shared_ptr<QNFileWatcherProtocol> watcher_;
    qn::Subscription folderRecreated_;
};
