/*
 * Decides whether paths lie in the configured sync folder by resolving them with realpath and then
 * comparing text. An item has only its parent resolved, so a link keeps its own place, while an
 * opened folder is resolved completely. SyncFolder keeps its own real path once found; the
 * parents' results live in a cache the caller passes in.
 */
#include "nautilus_extension/SyncFolder.h"

#include <stdlib.h>

#include <memory>

namespace quillary_sync {

namespace {

std::optional<std::string> realPath(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, so it must be released with
    // free.
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace

bool isStrictlyBelow(std::string_view base, std::string_view candidate) {
    // The root already ends in its slash; the general test below would look for a second one and
    // refuse "/a".
    if (base == "/")
        return candidate.size() > 1 && candidate.front() == '/';
    // The size test comes first because it keeps the index in range. With base "/a/Coffer" (9
    // characters), "/a/Coffer2/x" has '2' at index 9 and is refused.
    return candidate.size() > base.size() + 1 && candidate.starts_with(base) &&
           candidate[base.size()] == '/';
}

std::optional<std::string> realPathOfItem(const std::string& path, ParentCache& parents) {
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    const auto slash = path.find_last_of('/');
    const std::string name = path.substr(slash + 1);
    // A trailing slash also leaves an empty name, so "/a/link/" is followed to its target.
    if (name.empty() || name == "." || name == "..")
        return realPath(path);  // the root or a dot name: nothing to keep unfollowed
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    // A new entry starts absent and stays so when resolving fails, so a failure is remembered too
    // and not retried with this cache.
    auto [it, inserted] = parents.try_emplace(parent);
    if (inserted)
        it->second = realPath(parent);
    if (!it->second)
        return std::nullopt;
    return *it->second == "/" ? "/" + name : *it->second + "/" + name;
}

void SyncFolder::set(std::optional<std::string> configured) {
    configured_ = std::move(configured);
    // Without this, realFolder() would go on answering with the previous folder's path.
    real_.reset();
}

const std::optional<std::string>& SyncFolder::realFolder() {
    if (!real_ && configured_)
        real_ = realPath(*configured_);
    return real_;
}

bool SyncFolder::containsItem(const std::string& itemPath, ParentCache& parents) {
    const auto& folder = realFolder();
    if (!folder)
        return false;
    const auto item = realPathOfItem(itemPath, parents);
    return item && isStrictlyBelow(*folder, *item);
}

bool SyncFolder::containsFolder(const std::string& folderPath) {
    const auto& folder = realFolder();
    if (!folder)
        return false;
    // The open folder is where the user stands: a link leading into the sync
    // folder puts them inside it, so it is followed all the way.
    const auto open = realPath(folderPath);
    return open && (*open == *folder || isStrictlyBelow(*folder, *open));
}

}  // namespace quillary_sync
