/*
 * Puts a finished download at its destination, by a plain rename where that works and otherwise by
 * a copy that is flushed, closed and then renamed. Failures travel back as an optional error, and
 * each later step of the copy runs only while that optional is still empty.
 */
#include "service_client/QNDownloadPlacement.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/FileIO.h"
#include "platform/UniqueFd.h"
#include "service_client/QNTransferErrors.h"

namespace fs = std::filesystem;
using qn::transfer_errors::fromErrno;

namespace {

// Both loops use the descriptors' own offsets, so the second one carries on from the byte where
// the first stopped. Each kernel call is asked for at most 1 GiB: a 2.5 GiB file needs at least
// three calls, then one that returns 0 at the end of the file.
std::optional<QNError> copyAll(int in, int out) {
    while (true) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            return std::nullopt;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return fromErrno(errno, "copy");
        break;  // No in-kernel copy between these file systems: copy by hand.
    }
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return std::nullopt;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fromErrno(errno, "read");
        }
        if (const int error = qn::writeAll(out, buffer, static_cast<size_t>(n)); error != 0)
            return fromErrno(error, "write");
    }
}

// Copies `source` to a new file beside `destination`, then renames it there.
std::optional<QNError> copyAcross(const fs::path& source, const fs::path& destination) {
    qn::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return fromErrno(errno, "open " + source.string());
    // For /data/a.pdf the pattern is /data/.a.pdf.qnpart-XXXXXX. mkostemp overwrites the X's in
    // place, so from then on `pattern` holds the real name. Sharing the destination's folder keeps
    // the final rename within one file system.
    std::string pattern =
        (destination.parent_path() / ("." + destination.filename().string() + ".qnpart-XXXXXX"))
            .string();
    qn::UniqueFd out(::mkostemp(pattern.data(), O_CLOEXEC));
    if (out.get() < 0)
        return fromErrno(errno, "create " + pattern);
    auto failed = copyAll(in.get(), out.get());
    // Flushed before the rename, so that the destination's name does not come to point at contents
    // still missing from the disk.
    if (!failed && ::fsync(out.get()) != 0)
        failed = fromErrno(errno, "fsync " + pattern);
    // release() gives up ownership, so the descriptor is not closed a second time by UniqueFd;
    // closing by hand lets a late write error stop the rename.
    if (!failed && ::close(out.release()) != 0)
        failed = fromErrno(errno, "close " + pattern);
    if (!failed && ::rename(pattern.c_str(), destination.c_str()) != 0)
        failed = fromErrno(errno, "rename " + pattern);
    if (failed)
        ::unlink(pattern.c_str());
    return failed;
}

}  // namespace

namespace qn {

std::optional<QNError> placeDownloadedFile(const fs::path& source, const fs::path& destination) {
    std::optional<QNError> failed;
    std::error_code ec;
    // A bare name such as a.pdf has no parent path, and there is then no folder to make.
    if (destination.has_parent_path())
        fs::create_directories(destination.parent_path(), ec);
    if (ec) {
        failed = fromErrno(ec.value(), "create folder " + destination.parent_path().string());
    } else if (::rename(source.c_str(), destination.c_str()) == 0) {
        // The rename has already taken the source's name away, so this path skips the unlink that
        // the others share.
        return std::nullopt;
    } else if (errno == EXDEV) {
        failed = copyAcross(source, destination);
    } else {
        failed = fromErrno(errno, "rename to " + destination.string());
    }
    ::unlink(source.c_str());
    return failed;
}

}  // namespace qn
