#pragma once

#include <filesystem>
#include <memory>

// A running folder watcher as its owner sees it.
class QNFileWatcherProtocol {
  public:
    virtual ~QNFileWatcherProtocol() = default;
    // Stops listening for good (main thread). A second call only logs again.
    virtual void stopWatching() = 0;
};

// Builds and starts watchers (main thread).
class QNFileWatcherFactory {
  public:
    virtual ~QNFileWatcherFactory() = default;
    // A watcher on `folder` that is already starting to listen. Never fails:
    // a watcher that cannot listen is returned all the same and reports nothing.
    virtual std::shared_ptr<QNFileWatcherProtocol> makeWatcher(
        const std::filesystem::path& folder) = 0;
};
