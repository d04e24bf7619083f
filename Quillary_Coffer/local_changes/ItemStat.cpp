/*
 * Reads one file-system entry with a single statx call and turns the answer into a QNFileMetadata
 * value. statItem makes the call and hands a successful result to fromStatx, which checks the
 * returned mask for fields the file system may have left out and converts the rest through
 * timeFrom and kindOf. A call can return 0 and still leave the metadata empty, so a caller has to
 * test both.
 */
#include "local_changes/ItemStat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace qn::local_changes {
namespace {

qn::TimePoint timeFrom(const struct statx_timestamp& t) {
    // The cast cuts off any precision finer than TimePoint's own duration.
    return qn::TimePoint(std::chrono::duration_cast<qn::TimePoint::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

QNFileMetadata::Kind kindOf(uint16_t mode) {
    if (S_ISREG(mode))
        return QNFileMetadata::Kind::regularFile;
    if (S_ISDIR(mode))
        return QNFileMetadata::Kind::directory;
    if (S_ISLNK(mode))
        return QNFileMetadata::Kind::symbolicLink;
    return QNFileMetadata::Kind::other;
}

std::optional<QNFileMetadata> fromStatx(const struct statx& x) {
    constexpr unsigned kRequired = STATX_INO | STATX_SIZE | STATX_MTIME;
    if ((x.stx_mask & kRequired) != kRequired)
        return std::nullopt;
    QNFileMetadata m;
    m.inode = static_cast<int64_t>(x.stx_ino);
    m.fileSize = static_cast<int64_t>(x.stx_size);
    m.modificationDate = timeFrom(x.stx_mtime);
    if (x.stx_mask & STATX_NLINK)
        m.linkCount = static_cast<int64_t>(x.stx_nlink);
    // statx gives the device as two numbers; makedev joins them into the single form that stat
    // uses.
    m.device = static_cast<int64_t>(makedev(x.stx_dev_major, x.stx_dev_minor));
    // A zero creation time is what some file systems report for "unknown".
    if ((x.stx_mask & STATX_BTIME) && (x.stx_btime.tv_sec != 0 || x.stx_btime.tv_nsec != 0))
        m.birthTime = timeFrom(x.stx_btime);
    m.kind = (x.stx_mask & STATX_TYPE) ? kindOf(x.stx_mode) : QNFileMetadata::Kind::other;
    return m;
}

}  // namespace

int statItem(int directoryFd, const char* name, std::optional<QNFileMetadata>& metadata) {
    struct statx x {};
    constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;
    // Cleared before the call, so that a caller reusing one variable never sees an earlier item's
    // metadata after a failure.
    metadata.reset();
    // Without AT_EMPTY_PATH an empty name fails with ENOENT. The name is dereferenced here, so it
    // must not be null.
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(directoryFd, name, flags, kWanted, &x) != 0)
        return errno;
    metadata = fromStatx(x);
    return 0;
}

}  // namespace qn::local_changes
