#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "core/model/SyncBookkeeping.h"

// The sync manager as the folder watcher and the background helper hold it.
//
// isWatcherSuspended() is read on the main thread; the other members may be
// called from any thread. sync() and syncChangedPaths() return at once: the
// work runs in the manager's own task.
class QNSyncManagerProtocol {
  public:
    virtual ~QNSyncManagerProtocol() = default;

    // True while the agent's own file operations change the sync folder, and
    // for a short while after the last of them ended.
    virtual bool isWatcherSuspended() const = 0;
    // The paths being downloaded right now.
    virtual const std::shared_ptr<DownloadTracker>& downloadTracker() const = 0;
    // Starts one full sync cycle.
    virtual void sync() = 0;
    // Starts a pass over the paths the watcher saw change (absolute, as the
    // file system reported them, not normalised); the manager chooses between
    // an incremental pass and a full cycle.
    virtual void syncChangedPaths(const std::set<std::string>& paths) = 0;
    // The user wants these cloud documents back (by cloud id): the next full
    // cycle downloads each one its listing still holds to its place in the
    // folder, in either sync mode. Starts nothing by itself.
    virtual void restoreFromCloud(const std::set<std::string>& remoteIds) = 0;
    // Main thread: the watcher has put a question about `count` deletions to
    // the user (0: none is open), for the interface to show it waits.
    virtual void setDeletionQuestion(int64_t count) { (void)count; }
};
