#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>

// The cloud hashes planning has once taken for stale. A document whose cloud
// hash changed while its time did not may be a server that has not caught up:
// planning lets that pass once per document and hash, and downloads when it
// sees the same hash again. Kept for the life of the process.
//
// Thread-safe: one mutex, held only inside each call.
class QNStaleHashMemory {
  public:
    // True the first time the pair is offered (the caller may skip the
    // download this once), false on every later call with the same pair.
    bool suspectOnce(const std::string& documentId, const std::string& remoteHash);

  private:
    std::mutex mutex_;
    std::set<std::pair<std::string, std::string>> suspected_;
};
