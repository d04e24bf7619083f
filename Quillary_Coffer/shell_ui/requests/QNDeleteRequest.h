#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

class QNKeyValueStore;
class QNItemTrash;

// One item of a delete request that lies inside the sync folder.
struct QNContainedItem {
    // Where the item is: the real path of its parent plus its own name (a
    // final link is the link itself).
    std::filesystem::path actual;
    // The same item under the configured sync folder, as the folder watcher
    // and the file records name it.
    std::filesystem::path inFolder;
};

// Decides whether `path` names an item strictly inside the sync folder. The
// parent is resolved with realpath and must be the real sync folder or lie
// below it; the last component is not followed. The folder itself, a path
// that is not absolute, ends in "." or "..", or whose parent cannot be
// resolved, gives none.
std::optional<QNContainedItem> qnContainedItem(const std::string& path,
                                               const std::filesystem::path& configuredFolder,
                                               const std::filesystem::path& realFolder);

struct QNDeleteOutcome {
    uint32_t deleted = 0;
    uint32_t received = 0;
    bool operator==(const QNDeleteOutcome&) const = default;
};

// The file-manager's delete request: the items inside the sync folder are
// authorised under "AuthorizedDeletes" (so the folder watcher does not ask
// again) with everything below them, then moved to the trash deepest first.
// Items outside the folder are dropped; links are never followed, neither at
// the end of a path nor inside a listed folder.
//
// Thread safety: handle() blocks on file work and belongs on a worker; one
// request at a time (the caller serialises them).
class QNDeleteRequestHandler {
  public:
    QNDeleteRequestHandler(std::function<std::filesystem::path()> syncFolder,
                           std::shared_ptr<QNKeyValueStore> sharedConfig,
                           std::shared_ptr<QNItemTrash> trash,
                           std::shared_ptr<qn::Clock> clock = qn::Clock::system());

    // Absent when no path lies inside the sync folder (nothing is marked or
    // removed); else the items removed (or already gone) of those received.
    std::optional<QNDeleteOutcome> handle(const std::vector<std::string>& paths);

  private:
    std::vector<QNContainedItem> keepContained(const std::vector<std::string>& paths) const;
    void authorize(const std::vector<QNContainedItem>& items) const;
    bool remove(const QNContainedItem& item) const;

    std::function<std::filesystem::path()> syncFolder_;
    std::shared_ptr<QNKeyValueStore> sharedConfig_;
    std::shared_ptr<QNItemTrash> trash_;
    std::shared_ptr<qn::Clock> clock_;
};
