#pragma once

#include <functional>
#include <optional>
#include <string>

#include "local_changes/QNFileMetadata.h"

// What is at a path, as planning asks.
enum class QNItemKind { missing, file, folder, other };

// One entry met by a walk: its path (NFC, as records hold paths), its name
// and whether it is a folder itself (a link to a folder is not).
struct QNFolderEntry {
    std::string path;
    std::string name;
    bool isFolder = false;
};

// Planning's view of the sync folder. Paths are the NFC texts that records
// hold; an implementation finds the item under whatever name bytes it has on
// disk. Reading is all planning does, apart from the one move that sets a
// colliding local item aside so the cloud version can take its place.
//
// No operation raises: what cannot be examined counts as missing, unreadable
// content or metadata gives none. Implementations must be callable from the
// thread that plans; they are not shared between concurrent plans.
class QNPlanningFileSystem {
  public:
    virtual ~QNPlanningFileSystem() = default;

    // The item at the path, following symbolic links.
    virtual QNItemKind kind(const std::string& path) = 0;
    bool exists(const std::string& path) { return kind(path) != QNItemKind::missing; }

    // The item's own metadata (a link is described, not followed).
    virtual std::optional<QNFileMetadata> metadata(const std::string& path) = 0;

    // The lower-case MD5 of a regular file's content; none for anything else
    // or when it cannot be read.
    virtual std::optional<std::string> md5(const std::string& path) = 0;

    // Visits every entry below `root` (the root itself is not visited), a
    // folder before what it holds; links are reported, never entered. With
    // `includeHidden` false the folder is seen as the scan sees it: items whose
    // name begins with "." are neither reported nor entered. With it true every
    // item is. `visit` returns true to end the walk. Folders that cannot be
    // read are passed over.
    virtual void walk(const std::string& root, bool includeHidden,
                      const std::function<bool(const QNFolderEntry&)>& visit) = 0;

    // Moves the item at `from` to `to`, which must be free: an item that
    // appears at `to` meanwhile is never replaced. Both must lie inside `root`
    // with no symbolic link among the folders between `root` and them, so the
    // move cannot reach outside. Gives none on success and the reason otherwise.
    virtual std::optional<std::string> moveItem(const std::string& root, const std::string& from,
                                                const std::string& to) = 0;
};
