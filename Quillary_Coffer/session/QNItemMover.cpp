/*
 * Moves an item by renaming it and falls back to a recursive copy when the rename answers EXDEV.
 * copyThenRemove fixes the order of the fallback: check the destination, copy, flush the parent
 * folder, remove the source. copyItem picks a copier by file type, and copyFolder calls it again
 * for each entry. Errors travel up as std::error_code, empty on success, and the clean-up of a
 * failed copy is done once, at the top.
 */
#include "session/QNItemMover.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FileIO.h"

namespace {

namespace fs = std::filesystem;

// Call this straight after the failing call, before another can change errno. In a return
// statement the value is built before any Fd closes its descriptor.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor number twice, the second time perhaps after another
    // open had reused it.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::error_code syncPath(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return lastError();
    return ::fsync(fd.get()) == 0 ? std::error_code{} : lastError();
}

std::error_code copyTimes(int fd, const struct stat& source) {
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    return ::futimens(fd, times) == 0 ? std::error_code{} : lastError();
}

std::error_code copyFile(const fs::path& from, const fs::path& to, const struct stat& source) {
    Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return lastError();
    // O_EXCL makes an existing destination fail with EEXIST. Mode 0600 keeps the contents private
    // to the owner until the source's mode is applied below.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return lastError();
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return lastError();
        if (got == 0)
            break;
        if (const int error = qn::writeAll(out.get(), buffer.data(), static_cast<size_t>(got)))
            return {error, std::generic_category()};
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644. Unlike the mode given to open, this one is not cut by the umask.
    if (::fchmod(out.get(), source.st_mode & 07777) != 0)
        return lastError();
    // Times are set after the last write, since writing would move the modification time again.
    if (auto error = copyTimes(out.get(), source))
        return error;
    return ::fsync(out.get()) == 0 ? std::error_code{} : lastError();
}

std::error_code copyLink(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // The link's text is copied as it stands, so a relative target such as ../a is then resolved
    // from the new place.
    const auto target = fs::read_symlink(from, error);
    if (error)
        return error;
    return ::symlink(target.c_str(), to.c_str()) == 0 ? std::error_code{} : lastError();
}

std::error_code copyItem(const fs::path& from, const fs::path& to);

std::error_code copyFolder(const fs::path& from, const fs::path& to, const struct stat& source) {
    // The folder starts as 0700 so that entries can be created in it even when the source is
    // read-only, such as 0500. Its own mode and times follow once it is filled, because adding
    // entries changes the modification time.
    if (::mkdir(to.c_str(), 0700) != 0)
        return lastError();
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        if (auto failed = copyItem(it->path(), to / it->path().filename()))
            return failed;
    }
    if (error)
        return error;
    Fd folder(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return lastError();
    if (::fchmod(folder.get(), source.st_mode & 07777) != 0)
        return lastError();
    if (auto failed = copyTimes(folder.get(), source))
        return failed;
    return ::fsync(folder.get()) == 0 ? std::error_code{} : lastError();
}

std::error_code copyItem(const fs::path& from, const fs::path& to) {
    struct stat source {};
    // lstat describes a link itself; stat would follow it and copy its target instead.
    if (::lstat(from.c_str(), &source) != 0)
        return lastError();
    if (S_ISREG(source.st_mode))
        return copyFile(from, to, source);
    if (S_ISDIR(source.st_mode))
        return copyFolder(from, to, source);
    if (S_ISLNK(source.st_mode))
        return copyLink(from, to);
    // Devices, pipes and sockets have no contents to archive.
    return std::make_error_code(std::errc::operation_not_supported);
}

std::error_code copyThenRemove(const fs::path& from, const fs::path& to) {
    // A rename may report EXDEV before it looks at the destination; what is
    // there already is never touched, let alone removed as a failed copy.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0)
        return std::make_error_code(std::errc::file_exists);
    if (auto error = copyItem(from, to)) {
        if (error != std::errc::file_exists) {
            std::error_code ignored;
            fs::remove_all(to, ignored);
        }
        return error;
    }
    // The new name must be on disk before the original goes, or a crash could lose both. If this
    // flush fails, both copies stay.
    if (auto error = syncPath(to.parent_path()))
        return error;
    std::error_code error;
    fs::remove_all(from, error);
    return error;
}

}  // namespace

int QNItemMover::renameNoReplace(const fs::path& from, const fs::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0
                                                                                            : errno;
}

QNItemMover::QNItemMover(Rename rename) : rename_(std::move(rename)) {}

std::error_code QNItemMover::move(const fs::path& from, const fs::path& to) const {
    const int error = rename_(from, to);
    if (error == 0)
        return {};
    // Other errors, such as EEXIST for a taken destination, go back unchanged; a copy is tried
    // only for EXDEV.
    if (error != EXDEV)
        return {error, std::generic_category()};
    return copyThenRemove(from, to);
}
