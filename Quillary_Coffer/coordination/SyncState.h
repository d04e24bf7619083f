#pragma once

#include <cstdint>
#include <mutex>

// Keeps full cycles and incremental passes from overlapping, and remembers
// that a request came while one was running, so that exactly one more cycle
// can follow it (several requests during one cycle still give one).
//
// Thread safety: every operation may be called from any thread; each runs
// under one mutex and sees and leaves a consistent state.
class SyncState {
  public:
    // Takes the flag and gives true when it was free. When it is held, gives
    // false; with `rememberRequest` the request is noted for after the end.
    bool begin(bool rememberRequest);
    // Releases the flag and gives whether a request was noted meanwhile; the
    // note is consumed.
    bool end();
    // Drops a noted request (a stop of all operations wants no follow-up).
    void forgetRequest();
    bool isSyncing() const;

  private:
    mutable std::mutex mutex_;
    bool isSyncing_ = false;
    bool requestNoted_ = false;
};

// The open watcher suspensions of the agent's own file operations.
//
// Thread safety: as SyncState.
class WatcherSuspensionCounter {
  public:
    // Adds one and gives the new count.
    int64_t increment();
    // Lowers the count by one, never below 0, and gives the old count minus
    // one: 0 or less means no suspension is left.
    int64_t decrement();
    int64_t current() const;

  private:
    mutable std::mutex mutex_;
    int64_t count_ = 0;
};
