#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qn::private_files {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

}  // namespace

std::error_code createFolder(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return lastError();
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return lastError();
    if (!S_ISDIR(st.st_mode))
        return std::make_error_code(std::errc::not_a_directory);
    return restrict(folder);
}

std::error_code restrict(const std::filesystem::path& path) {
    // O_PATH opens links and special files without touching them; the mode
    // is then changed through the descriptor, never through the name again.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? std::error_code() : lastError();
    std::error_code result;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result = lastError();
    } else if ((S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && (st.st_mode & 077) != 0) {
        // fchmod refuses O_PATH descriptors; the descriptor's own entry does not.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::chmod(self.c_str(), st.st_mode & 07700) != 0)
            result = lastError();
    }
    ::close(fd);
    return result;
}

}  // namespace qn::private_files
