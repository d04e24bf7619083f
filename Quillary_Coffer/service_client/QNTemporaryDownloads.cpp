/*
 * Hands out files inside one directory per process and clears directories that earlier processes
 * left behind. folder() makes the directory on first use and caches it together with its root
 * under mutex_. createFile() asks folder() again for each file, and reserveFile() goes through
 * createFile(), so a directory that has vanished is replaced before the next file is made. The
 * process id that folder() writes into the name is what ownerPid() reads back for
 * removeLeftovers(), so the two must keep the same name format.
 */
#include "service_client/QNTemporaryDownloads.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include "core/logging/QNLogger.h"
#include "platform/Folders.h"
#include "service_client/QNTransferErrors.h"

namespace fs = std::filesystem;

namespace {

// The process id a folder name carries, or -1 when the name is not ours.
pid_t ownerPid(std::string_view name) {
    if (!name.starts_with(QNTemporaryDownloads::kFolderPrefix))
        return -1;
    name.remove_prefix(QNTemporaryDownloads::kFolderPrefix.size());
    const size_t dash = name.find('-');
    // After the prefix come the id, a dash and the six characters mkdtemp fills in. For
    // "412-aB3xYz" the dash is at 3 and 10 - 3 - 1 = 6, so the name passes.
    if (dash == std::string_view::npos || dash == 0 || name.size() - dash - 1 != 6)
        return -1;
    pid_t pid = -1;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    // from_chars stops at the first non-digit without an error, so the end check is what rejects
    // "12x-". Ids of 0 and below must not get through, because kill() takes them as process
    // groups.
    if (ec != std::errc() || end != name.data() + dash || pid <= 0)
        return -1;
    return pid;
}

bool processRuns(pid_t pid) {
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but may
    // not be signalled by this user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

QNTemporaryDownloads::QNTemporaryDownloads(std::function<fs::path()> root)
    : root_(std::move(root)) {}

QNTemporaryDownloads& QNTemporaryDownloads::shared() {
    static auto* instance = new QNTemporaryDownloads([] { return qn::folders::temp(); });
    return *instance;
}

fs::path QNTemporaryDownloads::folder() {
    const fs::path root = root_();
    // The root callback has already returned, so it does not run under mutex_. The lock spans both
    // the check and the creation, which keeps two threads from each making a folder.
    std::lock_guard lock(mutex_);
    struct stat info {};
    // lstat does not follow links, so a symbolic link now standing at the cached path fails
    // S_ISDIR and a new folder is made.
    if (!folder_.empty() && folderRoot_ == root && ::lstat(folder_.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode))
        return folder_;
    std::error_code ec;
    // A failure here is not reported by itself: mkdtemp then fails for want of the root, and that
    // error is thrown.
    fs::create_directories(root, ec);
    std::string pattern =
        (root / (std::string(kFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so afterwards pattern holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw qn::transfer_errors::fromErrno(errno, "mkdtemp " + pattern);
    folderRoot_ = root;
    folder_ = pattern;
    return folder_;
}

QNTemporaryDownloads::NewFile QNTemporaryDownloads::createFile(std::string_view prefix) {
    std::string pattern = (folder() / (std::string(prefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw qn::transfer_errors::fromErrno(errno, "mkstemp " + pattern);
    return NewFile{pattern, fd};
}

fs::path QNTemporaryDownloads::reserveFile(std::string_view prefix) {
    NewFile file = createFile(prefix);
    ::close(file.fd);
    return file.path;
}

int QNTemporaryDownloads::removeLeftovers() {
    const fs::path root = root_();
    fs::path current;
    {
        std::lock_guard lock(mutex_);
        current = folder_;
    }
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const pid_t pid = ownerPid(name);
        if (pid < 0 || it->path() == current)
            continue;
        struct stat info {};
        // The entry itself is examined, so a link with a matching name is skipped.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        // A live process other than this one still uses its folder. One
        // with this process's id is an earlier process (ids are reused).
        if (pid != ::getpid() && processRuns(pid))
            continue;
        // Kept apart from ec, which the loop condition tests: a folder that cannot be removed is
        // logged and the scan goes on.
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError) {
            QNLogger::warning([&] {
                return "Could not remove leftover download folder " + it->path().string() + ": " +
                       removeError.message();
            });
            continue;
        }
        ++removed;
    }
    if (removed > 0)
        QNLogger::info(
            [&] { return "Removed " + std::to_string(removed) + " leftover download folder(s)"; });
    return removed;
}
