/*
 * Moves, replaces and removes items on disk. A move first tries a one-step rename and copies only
 * when that fails with EXDEV, meaning the two paths lie on different file systems. The copy route
 * ends in the same rename helper, so the Mode chosen by the public function governs both routes.
 */
#include "local_changes/QNFileCoordinator.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/logging/QNLogger.h"
#include "local_changes/FileTree.h"
#include "platform/PosixErrors.h"
#include "platform/Unicode.h"

namespace fs = std::filesystem;
using qn::posix_errors::fromErrno;

namespace {

enum class Mode { noReplace, replace };

// Uses lstat, so a link counts as an item even when its target is gone.
bool itemExists(const fs::path& item) {
    struct stat info {};
    return ::lstat(item.c_str(), &info) == 0;
}

// 0 or the errno of a one-step rename.
int renameInPlace(const fs::path& from, const fs::path& to, Mode mode) {
    if (mode == Mode::replace)
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These codes can mean that RENAME_NOREPLACE is unsupported here. EEXIST is not among them, so
    // an occupied destination is reported, not retried.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return qn::file_tree::renameWithoutReplacing(from, to);
    return errno;
}

// Copies into a hidden sibling of `to`, renames that into place, then removes
// `from`. The copy never replaces anything but `to` itself (when asked).
void moveAcrossFileSystems(const fs::path& from, const fs::path& to, Mode mode) {
    if (!itemExists(from))
        throw fromErrno(ENOENT, "move " + from.string());
    // Spares a copy bound to fail; the later rename checks again, since an item may appear during
    // the copy.
    if (mode == Mode::noReplace && itemExists(to))
        throw fromErrno(EEXIST, "move to " + to.string());
    // Staging beside the target keeps the final rename within one folder: docs/b.txt is staged as
    // docs/.b.txt.qnmove- plus a UUID. A bare b.txt has no parent, hence the dot.
    const fs::path parent = to.has_parent_path() ? to.parent_path() : fs::path(".");
    const fs::path staging = parent / ("." + to.filename().string() + ".qnmove-" + qn::makeUuid());
    qn::file_tree::copyTree(from, staging);
    if (const int error = renameInPlace(staging, to, mode); error != 0) {
        // A failed cleanup is swallowed so that the caller gets the rename's error.
        try {
            qn::file_tree::removeTree(staging);
        } catch (const QNError&) {
        }
        throw fromErrno(error, "move " + from.string() + " to " + to.string());
    }
    // The new name must reach the disk before the source goes, or a crash could lose both.
    qn::file_tree::syncFolder(parent);
    try {
        qn::file_tree::removeTree(from);
    } catch (const QNError& error) {
        // The item is whole at its destination; what is left at the source is
        // a copy, never the only one.
        QNLogger::warning([&] {
            return "Moved " + from.string() + " to " + to.string() +
                   " but could not remove the original: " + error.description();
        });
    }
}

void move(const fs::path& from, const fs::path& to, Mode mode) {
    const int error = renameInPlace(from, to, mode);
    if (error == 0)
        return;
    if (error != EXDEV)
        throw fromErrno(error, "move " + from.string() + " to " + to.string());
    moveAcrossFileSystems(from, to, mode);
}

}  // namespace

namespace QNFileCoordinator {

void moveItem(const fs::path& source, const fs::path& destination) {
    move(source, destination, Mode::noReplace);
}

fs::path replaceItem(const fs::path& original, const fs::path& replacement) {
    // The arguments swap roles here: the replacement is the source of the move.
    move(replacement, original, Mode::replace);
    return original;
}

void removeItem(const fs::path& item) {
    qn::file_tree::removeTree(item);
}

}  // namespace QNFileCoordinator
