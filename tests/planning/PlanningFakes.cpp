/*
 * Keeps a folder tree in one sorted map from NFC path to item and answers planning's file system
 * calls from it. Adding, removing and moving normalise their paths first, so a composed and a
 * decomposed spelling reach the same item. A folder's contents are tied to it by path prefix
 * alone, which is why removal, walking and moving go through the whole map. Failures come back as
 * empty results or reason texts, not as exceptions.
 */
#include "PlanningFakes.h"

#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningText.h"
#include "platform/Unicode.h"

namespace qn::testing {

namespace {

// Gives "/" for a top-level path and for one without a slash, which is what ends the loop in
// put(): "/S/a.txt" leads to "/S", then to "/".
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

}  // namespace

FakePlanningFileSystem::Item& FakePlanningFileSystem::put(const std::string& path,
                                                          QNItemKind kind) {
    const auto key = qn::toNFC(path);
    for (auto parent = parentOf(key); parent != "/" && !items_.contains(parent);
         parent = parentOf(parent))
        put(parent, QNItemKind::folder);
    // An existing item is updated in place. References into a std::map survive later insertions,
    // so the metadata that addFile() returns can be adjusted until the item is removed or moved.
    Item& item = items_[key];
    item.kind = kind;
    // Replacing an item also gives it a new inode, as if another file had taken the path.
    item.metadata.inode = nextInode_++;
    item.metadata.device = 1;
    item.metadata.linkCount = 1;
    item.metadata.kind = kind == QNItemKind::folder ? QNFileMetadata::Kind::directory
                                                    : QNFileMetadata::Kind::regularFile;
    return item;
}

QNFileMetadata& FakePlanningFileSystem::addFile(const std::string& path,
                                                std::optional<std::string> digest,
                                                qn::TimePoint modified, int64_t size) {
    Item& item = put(path, QNItemKind::file);
    item.digest = std::move(digest);
    item.metadata.modificationDate = modified;
    item.metadata.fileSize = size;
    return item.metadata;
}

QNFileMetadata& FakePlanningFileSystem::addFolder(const std::string& path) {
    return put(path, QNItemKind::folder).metadata;
}

void FakePlanningFileSystem::remove(const std::string& path) {
    const auto key = qn::toNFC(path);
    std::erase_if(items_,
                  [&](const auto& entry) { return qn::planning::isSameOrBelow(key, entry.first); });
}

bool FakePlanningFileSystem::has(const std::string& path) const {
    return items_.contains(qn::toNFC(path));
}

const FakePlanningFileSystem::Item* FakePlanningFileSystem::item(const std::string& path) const {
    const auto it = items_.find(qn::toNFC(path));
    return it == items_.end() ? nullptr : &it->second;
}

QNItemKind FakePlanningFileSystem::kind(const std::string& path) {
    // As the kernel resolves a path: ".." only steps out of a folder that exists.
    std::string current;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const auto part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        // With no folder at /S/a, "/S/a/../b.txt" is missing even if /S/b.txt exists. At the root,
        // where current is empty, ".." stays put.
        if (part == "..") {
            const auto* folder = item(current);
            if (!current.empty() && (!folder || folder->kind != QNItemKind::folder))
                return QNItemKind::missing;
            current = current.empty() ? current : current.substr(0, current.rfind('/'));
            continue;
        }
        current += "/" + part;
    }
    const auto* found = item(current);
    return found ? found->kind : QNItemKind::missing;
}

std::optional<QNFileMetadata> FakePlanningFileSystem::metadata(const std::string& path) {
    const auto* found = item(path);
    return found ? std::optional(found->metadata) : std::nullopt;
}

std::optional<std::string> FakePlanningFileSystem::md5(const std::string& path) {
    // Counted before the lookup, so calls for missing or unreadable files count too.
    ++md5Calls;
    const auto* found = item(path);
    return found && found->kind == QNItemKind::file ? found->digest : std::nullopt;
}

void FakePlanningFileSystem::walk(const std::string& root, bool includeHidden,
                                  const std::function<bool(const QNFolderEntry&)>& visit) {
    const auto base = qn::toNFC(root);
    // Collected first: a visitor may not change the tree, but a copy keeps the walk simple.
    std::vector<std::pair<std::string, Item>> below;
    for (const auto& entry : items_) {
        if (qn::planning::isStrictlyBelow(base, entry.first))
            below.push_back(entry);
    }
    for (const auto& [path, item] : below) {
        // The leading slash lets a dot in the first component match "/.". A hidden component in
        // the root's own path is cut off and hides nothing.
        const auto rest = "/" + *qn::planning::relativePathUnder(base, path);
        if (!includeHidden && rest.find("/.") != std::string::npos)
            continue;  // hidden, or inside a hidden folder
        const auto name = qn::planning::lastPathComponent(path);
        // A visitor that returns true ends the walk.
        if (visit({path, name, item.kind == QNItemKind::folder}))
            return;
    }
}

std::optional<std::string> FakePlanningFileSystem::moveItem(const std::string& root,
                                                            const std::string& from,
                                                            const std::string& to) {
    if (moveFailure)
        return moveFailure;
    if (!qn::planning::isStrictlyBelow(qn::toNFC(root), qn::toNFC(from)) ||
        !qn::planning::isStrictlyBelow(qn::toNFC(root), qn::toNFC(to)))
        return std::string("outside the sync folder");
    // Checked before the source, so moving an item onto its own path reports "File exists".
    if (has(to))
        return std::string("File exists");
    if (!has(from))
        return std::string("No such file or directory");
    const auto source = qn::toNFC(from);
    const auto target = qn::toNFC(to);
    std::map<std::string, Item> moved;
    std::erase_if(items_, [&](const auto& entry) {
        if (!qn::planning::isSameOrBelow(source, entry.first))
            return false;
        // Moving /S/a to /S/b turns /S/a/x into /S/b plus "/x". The item is copied with its
        // metadata, so it keeps its inode as a rename would.
        moved.emplace(target + entry.first.substr(source.size()), entry.second);
        return true;
    });
    items_.merge(moved);
    return std::nullopt;
}

}  // namespace qn::testing
