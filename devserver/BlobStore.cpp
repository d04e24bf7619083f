/*
 * Keeps contents as files that appear under their final name only once they are complete. Bytes go
 * to a uniquely named file in the temporary folder, which a rename then moves to a fresh random
 * name below the blob folder. Both folders lie in the same data folder because a rename does not
 * work across file systems. Names are checked before they become paths, and the startup cleanup
 * removes what no record refers to.
 */
#include "BlobStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>

#include "Crypto.h"

namespace fs = std::filesystem;

namespace qn::devserver {

namespace {

// Exactly 32 lower-case hex digits, so a name can hold neither a separator nor a dot and cannot
// lead out of the blob folder.
bool isBlobName(const std::string& name) {
    return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

void makePrivateDir(const fs::path& dir) {
    fs::create_directories(dir);
    // Set explicitly because creation follows the umask and leaves the mode of an existing folder
    // alone.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace

BlobStore::BlobStore(const fs::path& dataDir) : blobs_(dataDir / "blobs"), tmp_(dataDir / "tmp") {
    makePrivateDir(blobs_);
    makePrivateDir(tmp_);
}

BlobStore::TempFile BlobStore::createTemp() const {
    const fs::path path = tmp_ / (crypto::randomHex(16) + ".part");
    // O_EXCL makes a name clash fail instead of writing into another upload's file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    }
    return {path, fd};
}

fs::path BlobStore::pathOf(const std::string& name) const {
    if (!isBlobName(name))
        throw std::invalid_argument("not a blob name");
    // The first two digits pick a subfolder, which spreads the files: "ab12..." lies in "ab/".
    return blobs_ / name.substr(0, 2) / name;
}

std::string BlobStore::commit(const fs::path& tempPath) const {
    const std::string name = crypto::randomHex(16);
    const fs::path target = pathOf(name);
    fs::create_directories(target.parent_path());
    fs::rename(tempPath, target);
    return name;
}

std::string BlobStore::storeBytes(std::string_view bytes) const {
    const TempFile temp = createTemp();
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(temp.fd, bytes.data() + written, bytes.size() - written);
        // An interrupted write is repeated from the same offset; a short one only moves the offset
        // on.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, since closing and removing may overwrite errno.
            const int error = errno;
            ::close(temp.fd);
            fs::remove(temp.path);
            throw std::system_error(error, std::generic_category(), "cannot write a blob");
        }
        written += size_t(n);
    }
    ::close(temp.fd);
    return commit(temp.path);
}

// Best effort: a malformed name is skipped before pathOf could throw, and a file that is already
// gone is no error.
void BlobStore::remove(const std::string& name) const {
    std::error_code ec;
    if (isBlobName(name))
        fs::remove(pathOf(name), ec);
}

void BlobStore::remove(const std::vector<std::string>& names) const {
    for (const auto& name : names)
        remove(name);
}

void BlobStore::removeLeftovers(const std::vector<std::string>& referenced) const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tmp_, ec))
        fs::remove_all(entry.path(), ec);
    const std::set<std::string> keep(referenced.begin(), referenced.end());
    // Only regular files are deleted, so emptied two-digit subfolders stay for later blobs.
    for (const auto& entry : fs::recursive_directory_iterator(blobs_, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !keep.count(name))
            fs::remove(entry.path(), ec);
    }
}

}  // namespace qn::devserver
