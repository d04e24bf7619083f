#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillary_sync {

// Whether the canonical path `candidate` lies below the canonical path `base`,
// component by component: "/a/Coffer2" is not below "/a/Coffer". Both must be
// real paths (absolute, no "." or "..", no repeated or trailing "/").
bool isStrictlyBelow(std::string_view base, std::string_view candidate);

// The real path of an item without following the item itself: the real path
// of its parent folder joined with its name, so that a symbolic link inside a
// folder counts as lying in that folder. Parent folders resolved once are kept
// in `parents` (one menu request shares it). Absent when the parent cannot be
// resolved (gone, unreadable) or `path` is not absolute.
using ParentCache = std::unordered_map<std::string, std::optional<std::string>>;
std::optional<std::string> realPathOfItem(const std::string& path, ParentCache& parents);

// The folder the agent syncs, as it stands in the agent's shared configuration,
// and its real path, resolved when set and again while it cannot be resolved
// (the folder may not exist yet).
//
// Not thread-safe: owned and used on the file manager's main thread.
class SyncFolder {
  public:
    // `configured`: an absolute path, or absent when none is configured.
    void set(std::optional<std::string> configured);
    const std::optional<std::string>& configured() const { return configured_; }

    // Whether `itemPath` lies strictly below the folder (not the folder itself).
    bool containsItem(const std::string& itemPath, ParentCache& parents);
    // Whether the open folder `folderPath`, followed through every link, is
    // the folder itself or lies below it.
    bool containsFolder(const std::string& folderPath);

  private:
    const std::optional<std::string>& realFolder();

    std::optional<std::string> configured_;
    std::optional<std::string> real_;
};

}  // namespace quillary_sync
