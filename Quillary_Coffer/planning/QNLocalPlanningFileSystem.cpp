/*
 * Answers planning's questions about items on disk and moves them, for paths whose normalisation
 * form may differ from that of the names on disk. Lookups try the path as written first and search
 * for another form only when that fails. A move works differently: it goes down from the opened
 * root one folder at a time, so that a link on the way cannot lead it elsewhere, and ends in a
 * rename that refuses an occupied name.
 */
#include "planning/QNLocalPlanningFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "local_changes/LocalPaths.h"
#include "local_changes/QNFolderWalker.h"
#include "local_changes/QNHasher.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningText.h"
#include "platform/Unicode.h"
#include "platform/UniqueFd.h"

namespace {

namespace fs = std::filesystem;
using qn::UniqueFd;

// In UTF-8 each byte of a non-ASCII character has the top bit set; the mask finds it whether char
// is signed or not.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// Where the item of a record path is on disk. An ASCII name has no other
// normalisation form, so a plain miss needs no search of its folders.
struct Located {
    // Starts as missing, so an empty Located means "not there"; diskPath is filled only for found.
    enum class State { found, missing, unreadable } state = State::missing;
    std::string diskPath;
};

// Uses lstat, so a link counts as found even when its target is gone. An ASCII path ends the
// search only on ENOENT: after another error, such as a folder that may not be searched,
// findOnDisk still has to tell unreadable from missing.
Located locate(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return {Located::State::found, path};
    if (isAscii(path) && errno == ENOENT)
        return {};
    const auto lookup = qn::local_paths::findOnDisk(path);
    using S = qn::local_paths::DiskLookup::State;
    if (lookup.state == S::found)
        return {Located::State::found, lookup.diskPath.string()};
    return {lookup.state == S::unreadable ? Located::State::unreadable : Located::State::missing,
            {}};
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    for (const auto& part : fs::path(path).relative_path())
        parts.push_back(part.string());
    return parts;
}

// The name in the open folder that is `name` in any normalisation form.
std::optional<std::string> nameIn(int folderFd, const std::string& name) {
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return name;
    if (isAscii(name))
        return std::nullopt;
    // Opens the folder anew instead of duplicating folderFd, because a duplicate shares the read
    // position. moveItem may search the root twice, for the source and for the target, and the
    // second search must start at the beginning.
    const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (dir == nullptr) {
        // fdopendir takes the descriptor over only when it succeeds, and closedir then closes it;
        // after a failure it must be closed here.
        if (listing >= 0)
            ::close(listing);
        return std::nullopt;
    }
    std::optional<std::string> found;
    const auto wanted = qn::toNFC(name);
    while (const dirent* entry = ::readdir(dir)) {
        if (qn::toNFC(entry->d_name) == wanted) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Opens the folder `relative` below the open `rootFd` without following a
// link on the way.
UniqueFd openBelow(int rootFd, const std::vector<std::string>& relative, std::string& failure) {
    // Duplicates the root, so the result can be closed apart from rootFd, and an empty `relative`
    // yields the root itself.
    UniqueFd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    for (const auto& part : relative) {
        const auto name = nameIn(current.get(), part);
        // O_NOFOLLOW guards only the last component of a path, which is why each folder is opened
        // by its single name from its parent.
        UniqueFd next(name ? ::openat(current.get(), name->c_str(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                           : -1);
        if (next.get() < 0) {
            failure = "cannot open folder " + part + ": " +
                      (name ? std::strerror(errno) : "no such folder");
            return UniqueFd();
        }
        current = std::move(next);
    }
    return current;
}

// On false the reason is in errno, which moveItem turns into its answer. EINVAL and ENOSYS mean
// that the exclusive rename is not supported, not that this move failed.
bool renameNoReplace(int fromFd, const char* fromName, int toFd, const char* toName) {
    if (::renameat2(fromFd, fromName, toFd, toName, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exclusive rename: test, then rename.
    struct stat info {};
    if (::fstatat(toFd, toName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // Gives the caller the same error that the exclusive rename would have set.
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromFd, fromName, toFd, toName) == 0;
}

// Every item below an open folder, hidden ones included, without following links.
bool walkEverything(int folderFd, const std::string& shownFolder,
                    const std::function<bool(const QNFolderEntry&)>& visit) {
    // The duplicate shares its read position with folderFd, so the caller must pass a folder that
    // has not been read yet. False means that `visit` asked to stop and ends all levels; a folder
    // that cannot be listed returns true, and the walk goes on beside it.
    const int listing = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (dir == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return true;
    }
    // Collected first, so the listing is closed before `visit` runs and before going deeper; each
    // level then keeps just its folder descriptor open.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        // An item that cannot be examined, or a link to a folder, is reported as no folder and not
        // entered.
        const bool isFolder = ::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISDIR(info.st_mode);
        entries.emplace_back(name, isFolder);
    }
    ::closedir(dir);
    for (const auto& [name, isFolder] : entries) {
        // The visitor sees the NFC name, while openat below needs the name exactly as it was read.
        const auto shownName = qn::toNFC(name);
        const QNFolderEntry shown{shownFolder + "/" + shownName, shownName, isFolder};
        if (visit(shown))
            return false;
        if (!isFolder)
            continue;
        UniqueFd child(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (child.get() >= 0 && !walkEverything(child.get(), shown.path, visit))
            return false;
    }
    return true;
}

QNItemKind kindOf(const struct stat& info) {
    if (S_ISDIR(info.st_mode))
        return QNItemKind::folder;
    return S_ISREG(info.st_mode) ? QNItemKind::file : QNItemKind::other;
}

}  // namespace

QNItemKind QNLocalPlanningFileSystem::kind(const std::string& path) {
    struct stat direct {};
    if (::stat(path.c_str(), &direct) == 0)
        return kindOf(direct);  // the usual case: one call
    const auto located = locate(path);
    if (located.state == Located::State::unreadable)
        return QNItemKind::other;  // cannot be examined, but is not known to be gone
    // A link whose target is gone is found by locate but fails here, and so counts as missing.
    struct stat info {};
    if (located.state == Located::State::missing || ::stat(located.diskPath.c_str(), &info) != 0)
        return QNItemKind::missing;
    return kindOf(info);
}

std::optional<QNFileMetadata> QNLocalPlanningFileSystem::metadata(const std::string& path) {
    const auto located = locate(path);
    if (located.state != Located::State::found)
        return std::nullopt;
    return QNHasher::metadata(located.diskPath);
}

std::optional<std::string> QNLocalPlanningFileSystem::md5(const std::string& path) {
    const auto located = locate(path);
    if (located.state != Located::State::found)
        return std::nullopt;
    return QNHasher::md5(located.diskPath);
}

// In both modes `visit` returns true to stop. A root that cannot be found or opened gives no
// visits and no error.
void QNLocalPlanningFileSystem::walk(const std::string& root, bool includeHidden,
                                     const std::function<bool(const QNFolderEntry&)>& visit) {
    const auto located = locate(root);
    if (located.state != Located::State::found)
        return;
    if (includeHidden) {
        UniqueFd folder(::open(located.diskPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() >= 0)
            walkEverything(folder.get(), qn::toNFC(root), visit);
        return;
    }
    QNFolderWalker::walk(located.diskPath, [&](const QNWalkItem& item) {
        const QNFolderEntry entry{item.key, std::string(qn::planning::lastPathComponent(item.key)),
                                  item.metadata.isDirectory()};
        return visit(entry) ? QNWalkStep::stop : QNWalkStep::enter;
    });
}

// Returns nothing on success, otherwise the reason as text. To move /s/a/x to /s/b/y with root /s,
// it opens a and b below the root and renames x to y between the two descriptors. Folders are not
// created, so b must exist.
std::optional<std::string> QNLocalPlanningFileSystem::moveItem(const std::string& root,
                                                               const std::string& from,
                                                               const std::string& to) {
    // Resolved as text first: "root/../x" is not inside root.
    const auto fromParts =
        qn::planning::relativePathUnder(root, qn::local_paths::standardise(from));
    const auto toParts = qn::planning::relativePathUnder(root, qn::local_paths::standardise(to));
    // An empty relative path is the root itself, which may not be moved or replaced; refusing it
    // also makes sure there is a last name to take below.
    if (!fromParts || !toParts || fromParts->empty() || toParts->empty())
        return "the move would leave the sync folder";
    auto fromNames = components(*fromParts);
    auto toNames = components(*toParts);
    const std::string fromName = fromNames.back();
    const std::string toName = toNames.back();
    fromNames.pop_back();
    toNames.pop_back();

    const auto rootOnDisk = locate(root);
    UniqueFd rootFd(rootOnDisk.state == Located::State::found
                        ? ::open(rootOnDisk.diskPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : -1);
    if (rootFd.get() < 0)
        return std::string("cannot open the sync folder");
    std::string failure;
    const UniqueFd fromFolder = openBelow(rootFd.get(), fromNames, failure);
    if (fromFolder.get() < 0)
        return failure;
    const UniqueFd toFolder = openBelow(rootFd.get(), toNames, failure);
    if (toFolder.get() < 0)
        return failure;
    // The source must be named as it is on disk, whereas the target gets the name as given.
    const auto diskFrom = nameIn(fromFolder.get(), fromName);
    if (!diskFrom)
        return "no item " + fromName;
    if (!renameNoReplace(fromFolder.get(), diskFrom->c_str(), toFolder.get(), toName.c_str()))
        return std::string(std::strerror(errno));
    return std::nullopt;
}
