/*
 * Copies and removes whole trees with POSIX calls made relative to open folder descriptors, and
 * offers a non-replacing rename and a folder flush beside them. removeTree() and copyTree() open
 * the parent folder and hand its descriptor and a bare name to recursive helpers, which open each
 * sub-folder from the descriptor above it. The `shown` paths passed along serve error messages
 * only. The helpers raise through fail(), while renameWithoutReplacing() gives the errno back and
 * syncFolder() reports nothing.
 */
#include "local_changes/FileTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "platform/PosixErrors.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;
using qn::UniqueFd;
using qn::posix_errors::fromErrno;

namespace qn::file_tree {
namespace {

// O_NOFOLLOW makes the open fail when the name has become a link since it was examined, so the
// recursion cannot step out of the tree.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void fail(int error, const std::string& what) {
    throw fromErrno(error, what);
}

// A bare name such as "a.txt" has an empty parent path, which open() would refuse; "." stands for
// it.
fs::path parentOf(const fs::path& item) {
    return item.has_parent_path() ? item.parent_path() : fs::path(".");
}

// The names in the open folder, "." and ".." left out. The folder's own
// descriptor stays usable: the listing reads a duplicate.
std::vector<std::string> namesIn(int folderFd, const fs::path& shown) {
    // closedir() also closes the descriptor given to fdopendir(), so the caller's own is not
    // handed over. A duplicate shares its read position with the original, hence the rewind before
    // reading.
    const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        fail(errno, "list " + shown.string());
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        // Saved first, since close() may change errno.
        const int error = errno;
        ::close(copy);
        fail(error, "list " + shown.string());
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    // readdir() gives null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        fail(error, "list " + shown.string());
    // The list is complete before the caller acts on it, so removeEntry() never deletes from a
    // folder that is still being read.
    return names;
}

void removeEntry(int parentFd, const std::string& name, const fs::path& shown) {
    if (::unlinkat(parentFd, name.c_str(), 0) == 0)
        return;
    if (errno != EISDIR && errno != EPERM)
        fail(errno, "remove " + shown.string());
    // A folder (unlink of a folder fails with EISDIR, or EPERM on some systems).
    UniqueFd folder(::openat(parentFd, name.c_str(), kOpenFolder));
    if (folder.get() < 0)
        fail(errno, "open " + shown.string());
    for (const auto& child : namesIn(folder.get(), shown))
        removeEntry(folder.get(), child, shown / child);
    // By now the folder should be empty; an item added after the listing makes this call fail
    // rather than vanish with the folder.
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0)
        fail(errno, "remove " + shown.string());
}

void copyTimes(int fd, const struct stat& info) {
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(fd, times);
}

void copyBytes(int in, int out, const fs::path& shown) {
    for (;;) {
        // Null offsets make the call use and advance both descriptors' own positions. Each round
        // therefore resumes where the last one ended, and so does the read and write loop below if
        // the kernel gives up part way.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            return;
        if (n > 0 || errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            fail(errno, "copy " + shown.string());
        break;  // no copy inside the kernel between these file systems
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            return;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "read " + shown.string());
        }
        if (const int error = qn::writeAll(out, buffer.data(), static_cast<size_t>(n)); error)
            fail(error, "write " + shown.string());
    }
}

// Declared ahead because copyFolder() and copyEntry() call each other.
void copyEntry(int fromFd, const std::string& fromName, int toFd, const std::string& toName,
               const fs::path& shown);

void copyFile(int fromFd, const std::string& fromName, int toFd, const std::string& toName,
              const struct stat& info, const fs::path& shown) {
    UniqueFd in(::openat(fromFd, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        fail(errno, "open " + shown.string());
    // O_EXCL refuses a name that is already taken, even by a link. The mode given here is cut by
    // the umask, so fchmod() sets it again later: 0664 under umask 022 is created as 0644 and then
    // becomes 0664.
    UniqueFd out(::openat(toFd, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          info.st_mode & 07777));
    if (out.get() < 0)
        fail(errno, "create copy of " + shown.string());
    copyBytes(in.get(), out.get(), shown);
    ::fchmod(out.get(), info.st_mode & 07777);
    // Set after the bytes are written, because writing would move the modification time again.
    copyTimes(out.get(), info);
    if (::fsync(out.get()) != 0)
        fail(errno, "flush copy of " + shown.string());
}

void copyLink(int fromFd, const std::string& fromName, int toFd, const std::string& toName,
              const struct stat& info, const fs::path& shown) {
    // readlinkat() adds no terminator, so its count sets the final length: for the target "a/b"
    // st_size is 3, the buffer 4 bytes and n is 3.
    std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(fromFd, fromName.c_str(), target.data(), target.size());
    if (n < 0)
        fail(errno, "read link " + shown.string());
    target.resize(static_cast<size_t>(n));
    if (::symlinkat(target.c_str(), toFd, toName.c_str()) != 0)
        fail(errno, "create link copy of " + shown.string());
}

void copyFolder(int fromFd, const std::string& fromName, int toFd, const std::string& toName,
                const struct stat& info, const fs::path& shown) {
    UniqueFd from(::openat(fromFd, fromName.c_str(), kOpenFolder));
    if (from.get() < 0)
        fail(errno, "open " + shown.string());
    // Created as 0700 so that the copy can be filled even when the source folder is read-only, say
    // 0555. The real mode and the times follow after the children, since each new child changes
    // the folder's modification time.
    if (::mkdirat(toFd, toName.c_str(), 0700) != 0)
        fail(errno, "create copy of " + shown.string());
    UniqueFd to(::openat(toFd, toName.c_str(), kOpenFolder));
    if (to.get() < 0)
        fail(errno, "open copy of " + shown.string());
    for (const auto& child : namesIn(from.get(), shown))
        copyEntry(from.get(), child, to.get(), child, shown / child);
    ::fchmod(to.get(), info.st_mode & 07777);
    copyTimes(to.get(), info);
    if (::fsync(to.get()) != 0)
        fail(errno, "flush copy of " + shown.string());
}

void copyEntry(int fromFd, const std::string& fromName, int toFd, const std::string& toName,
               const fs::path& shown) {
    struct stat info {};
    // Looks at the item itself, so a link reaches copyLink() and not the branch for what it points
    // to.
    if (::fstatat(fromFd, fromName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        fail(errno, "read " + shown.string());
    if (S_ISREG(info.st_mode))
        copyFile(fromFd, fromName, toFd, toName, info, shown);
    else if (S_ISLNK(info.st_mode))
        copyLink(fromFd, fromName, toFd, toName, info, shown);
    else if (S_ISDIR(info.st_mode))
        copyFolder(fromFd, fromName, toFd, toName, info, shown);
    else
        fail(ENOTSUP, "copy special file " + shown.string());
}

// Opened without O_NOFOLLOW: the folder that holds the item may be reached through a link, unlike
// the folders below it.
UniqueFd openParent(const fs::path& item) {
    UniqueFd parent(::open(parentOf(item).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        fail(errno, "open " + parentOf(item).string());
    return parent;
}

}  // namespace

void removeTree(const fs::path& item) {
    const UniqueFd parent = openParent(item);
    // The path must not end in a slash: "a/b/" has an empty filename, and the removal fails with
    // ENOENT.
    removeEntry(parent.get(), item.filename().string(), item);
}

void copyTree(const fs::path& source, const fs::path& destination) {
    const UniqueFd from = openParent(source);
    const UniqueFd to = openParent(destination);
    const std::string name = destination.filename().string();
    // Checked outside the try block, because the cleanup below removes whatever bears the
    // destination's name; an item that was there before must not reach it.
    struct stat existing {};
    if (::fstatat(to.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        fail(EEXIST, "copy to " + destination.string());
    try {
        copyEntry(from.get(), source.filename().string(), to.get(), name, source);
    } catch (const QNError&) {
        try {
            removeEntry(to.get(), name, destination);
        } catch (const QNError&) {
            // Nothing was created, or what was cannot be removed either.
        }
        // Raises the copy's own error again; the inner handler keeps a failed cleanup from taking
        // its place.
        throw;
    }
}

int renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode)) {
        // When the link succeeds but the unlink fails, the item keeps both names and the errno of
        // the unlink is given.
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0)
            return ::unlink(from.c_str()) == 0 ? 0 : errno;
        // A taken name, a missing path and two different file systems are final answers. Other
        // errors lead to the check and rename below.
        if (errno == EEXIST || errno == ENOENT || errno == EXDEV)
            return errno;
        // No hard links on this file system either: check, then rename.
    }
    // lstat() also finds a dangling link, so such a name counts as taken.
    if (::lstat(to.c_str(), &info) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void syncFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

}  // namespace qn::file_tree
