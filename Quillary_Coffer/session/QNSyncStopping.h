#pragma once

// What sign-out needs of the sync manager, which sits above this library.
// The sync manager adopts it; the agent hands it to the authenticator.
class QNSyncStopping {
  public:
    virtual ~QNSyncStopping() = default;
    // Stops the auto-sync timer, cancels every running sync task, waits for
    // them to end and clears the trackers. Blocks: called on a worker thread.
    virtual void stopAllOperations() = 0;
};
