#include "planning/QNLocalPlanningFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "local_changes/QNHasher.h"
#include "planning/QNPlanPaths.h"
#include "platform/Unicode.h"

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

struct DirEntry {
    std::string name;
    bool isFolder;
};

// The entries of an open folder (the descriptor is taken over and closed).
std::vector<DirEntry> readEntries(int folderFd) {
    std::vector<DirEntry> entries;
    DIR* dir = ::fdopendir(folderFd);
    if (dir == nullptr) {
        ::close(folderFd);
        return entries;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            isFolder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(info.st_mode);
        }
        entries.push_back({name, isFolder});
    }
    ::closedir(dir);
    return entries;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The name in the open folder that is `name` or canonically equal to it.
std::optional<std::string> nameIn(int folderFd, const std::string& name) {
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return name;
    if (isAscii(name))
        return std::nullopt;
    const int copy = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return std::nullopt;
    const auto wanted = qn::toNFC(name);
    for (const auto& entry : readEntries(copy)) {
        if (qn::toNFC(entry.name) == wanted)
            return entry.name;
    }
    return std::nullopt;
}

// The bytes on disk of an absolute path given in any normal form, when the
// item is there.
std::optional<std::string> diskPath(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return path;
    if (isAscii(path) || path.empty() || path.front() != '/')
        return std::nullopt;
    std::string resolved;
    for (const auto& part : components(path)) {
        Fd folder(
            ::open(resolved.empty() ? "/" : resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.fd < 0)
            return std::nullopt;
        const auto name = nameIn(folder.fd, part);
        if (!name)
            return std::nullopt;
        resolved += "/" + *name;
    }
    return resolved;
}

void walkFolder(const std::string& diskFolder, const std::string& shownFolder, bool enterHidden,
                const std::function<bool(const QNFolderEntry&)>& visit, bool& stopped) {
    const int fd = ::open(diskFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    for (const auto& entry : readEntries(fd)) {
        QNFolderEntry shown{shownFolder + "/" + qn::toNFC(entry.name), qn::toNFC(entry.name),
                            entry.isFolder};
        if (visit(shown)) {
            stopped = true;
            return;
        }
        if (entry.isFolder && (enterHidden || !entry.name.starts_with('.'))) {
            walkFolder(diskFolder + "/" + entry.name, shown.path, enterHidden, visit, stopped);
            if (stopped)
                return;
        }
    }
}

// Opens the folder `relative` below the open `rootFd` without following a
// link on the way; the names may be in any normal form.
int openBelow(int rootFd, const std::vector<std::string>& relative, std::string& failure) {
    int current = ::dup(rootFd);
    for (const auto& part : relative) {
        Fd parent(current);
        const auto name = nameIn(parent.fd, part);
        current = name ? ::openat(parent.fd, name->c_str(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)
                       : -1;
        if (current < 0) {
            failure = "cannot open folder " + part + ": " +
                      (name ? std::strerror(errno) : "no such folder");
            return -1;
        }
    }
    return current;
}

bool renameNoReplace(int fromFd, const char* fromName, int toFd, const char* toName) {
    if (::renameat2(fromFd, fromName, toFd, toName, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exclusive rename: test, then rename.
    struct stat info {};
    if (::fstatat(toFd, toName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromFd, fromName, toFd, toName) == 0;
}

}  // namespace

QNItemKind QNLocalPlanningFileSystem::kind(const std::string& path) {
    const auto disk = diskPath(path);
    struct stat info {};
    if (!disk || ::stat(disk->c_str(), &info) != 0)
        return QNItemKind::missing;
    if (S_ISDIR(info.st_mode))
        return QNItemKind::folder;
    return S_ISREG(info.st_mode) ? QNItemKind::file : QNItemKind::other;
}

std::optional<QNFileMetadata> QNLocalPlanningFileSystem::metadata(const std::string& path) {
    const auto disk = diskPath(path);
    return disk ? QNHasher::metadata(*disk) : std::nullopt;
}

std::optional<std::string> QNLocalPlanningFileSystem::md5(const std::string& path) {
    const auto disk = diskPath(path);
    return disk ? QNHasher::md5(*disk) : std::nullopt;
}

void QNLocalPlanningFileSystem::walk(const std::string& root, bool enterHidden,
                                     const std::function<bool(const QNFolderEntry&)>& visit) {
    const auto disk = diskPath(root);
    if (!disk)
        return;
    bool stopped = false;
    walkFolder(*disk, qn::toNFC(root), enterHidden, visit, stopped);
}

std::optional<std::string> QNLocalPlanningFileSystem::moveItem(const std::string& root,
                                                               const std::string& from,
                                                               const std::string& to) {
    // Resolved as text first: "root/../x" is not inside root.
    const auto fromParts =
        qn::planning::relativePathUnder(root, qn::planning::standardisePath(from));
    const auto toParts = qn::planning::relativePathUnder(root, qn::planning::standardisePath(to));
    if (!fromParts || !toParts || fromParts->empty() || toParts->empty())
        return "the move would leave the sync folder";
    auto fromNames = components(*fromParts);
    auto toNames = components(*toParts);
    const std::string fromName = fromNames.back();
    const std::string toName = toNames.back();
    fromNames.pop_back();
    toNames.pop_back();

    const auto diskRoot = diskPath(root);
    Fd rootFd(diskRoot ? ::open(diskRoot->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (rootFd.fd < 0)
        return std::string("cannot open the sync folder: ") + std::strerror(errno);
    std::string failure;
    Fd fromFolder(openBelow(rootFd.fd, fromNames, failure));
    if (fromFolder.fd < 0)
        return failure;
    Fd toFolder(openBelow(rootFd.fd, toNames, failure));
    if (toFolder.fd < 0)
        return failure;
    const auto diskFrom = nameIn(fromFolder.fd, fromName);
    if (!diskFrom)
        return "no item " + fromName;
    if (!renameNoReplace(fromFolder.fd, diskFrom->c_str(), toFolder.fd, toName.c_str()))
        return std::strerror(errno);
    return std::nullopt;
}
