#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/config/QNKeyValueStore.h"
#include "platform/Clock.h"

// The deletions the agent itself is about to make in the sync folder, kept
// under "AuthorizedDeletes" of the shared configuration (a dictionary from an
// item's absolute path to the time its deletion was authorised), so that the
// folder watcher lets them pass without asking the user, and the deletions
// the user confirmed, so that planning may carry a vanished item's deletion
// to its cloud copy.
//
// An entry authorises one deletion for ten minutes: whoever settles that
// deletion consumes it (the delete task once it has dealt with the record,
// planning when it forgets a record), and older entries count for nothing and
// are dropped at the next change. Paths are kept and compared in NFC. Every
// change is one atomic update of the store, so concurrent writers lose nothing.
//
// Thread safety: every member may be called from any thread.
class QNAuthorizedDeletes {
  public:
    static constexpr const char* key = "AuthorizedDeletes";
    static constexpr std::chrono::minutes lifetime{10};

    QNAuthorizedDeletes(std::shared_ptr<QNKeyValueStore> store,
                        std::shared_ptr<qn::Clock> clock = qn::Clock::system());

    // Records now as the time the deletion of `path` was authorised.
    void authorize(const std::string& path);
    // The same for every path, in one update of the store.
    void authorize(const std::vector<std::string>& paths);

    // The paths (NFC) whose deletion was authorised less than ten minutes ago.
    // A value that is not a point in time spoils the whole dictionary: then
    // no path is authorised.
    std::set<std::string> currentPaths() const;

    // Removes the entries of `paths`, every expired entry and every entry
    // that is not a point in time.
    void consume(const std::vector<std::string>& paths);

  private:
    std::shared_ptr<QNKeyValueStore> store_;
    std::shared_ptr<qn::Clock> clock_;
};
