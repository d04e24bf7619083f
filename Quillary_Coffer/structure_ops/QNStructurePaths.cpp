/*
 * Checks where an item may be placed and what already stands there. Names and paths are judged as
 * text first, and lstat then answers for the item itself rather than for what a link points to.
 */
#include "structure_ops/QNStructurePaths.h"

#include <sys/stat.h>

#include "core/model/QNSyncNamingUtilities.h"
#include "local_changes/LocalPaths.h"
#include "transfers/QNPathContainment.h"

namespace fs = std::filesystem;

namespace qn::structure_paths {

std::string nameRefusal(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return "the name \"" + std::string(name) + "\" names no item";
    if (name.find('/') != std::string_view::npos)
        return "the name holds a \"/\"";
    // A std::string can hold a NUL, but system calls stop at it, so such a name would reach them
    // cut short.
    if (name.find('\0') != std::string_view::npos)
        return "the name holds a NUL byte";
    return {};
}

Target placeBelow(const fs::path& syncFolder, const std::string& path) {
    const std::string folder = qn::local_paths::standardise(syncFolder.string());
    // The root already ends in a slash; adding another would give "//", which ordinary paths do
    // not start with.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    // The text below the folder is checked as given, before any ".." in it
    // could be folded away.
    if (!path.starts_with(prefix))
        return {std::nullopt, "not below the sync folder"};
    auto target = qn::containment::downloadTarget(folder, path.substr(prefix.size()));
    if (!target.path)
        return {std::nullopt, target.refusal};
    return {fs::path(*target.path), {}};
}

fs::path firstFreeNumberedPath(const fs::path& item) {
    const fs::path folder = item.parent_path();
    const std::string name = item.filename().string();
    // Only a name is returned; nothing is created to reserve it.
    for (int64_t n = 2;; ++n) {
        fs::path candidate = folder / QNSyncNamingUtilities::addNumberToProjectName(name, n);
        if (!existsItem(candidate))
            return candidate;
    }
}

bool existsItem(const fs::path& path) {
    // A link whose target is gone still counts as existing, so its name is not taken for free.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool sameItem(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    // Inode numbers are unique only within one device, so both values must match. Two hard links
    // to one file count as the same item.
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace qn::structure_paths
