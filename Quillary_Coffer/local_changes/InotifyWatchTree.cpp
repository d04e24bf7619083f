/*
 * Turns inotify events into absolute paths of changed items, with two maps that tie watch
 * descriptors to folder paths. build() must run first and fills the maps by walking the tree;
 * readEvents() then passes buffered events to handle(), which updates the maps and may set
 * pending_. While pending_ is set no event is read, because later ones may concern folders that
 * only runPendingWalk() registers. A folder renamed inside the tree waits in pendingMoves_ between
 * its two events, and moves still unpaired when a read runs to its end lose their watches.
 */
#include "local_changes/InotifyWatchTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "core/logging/QNLogger.h"
#include "platform/QNError.h"

namespace {

constexpr uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
// With IN_ONLYDIR and IN_DONT_FOLLOW, a folder replaced by a file or link before it is watched
// gives ENOTDIR, which addWatch() passes over without a warning.
constexpr uint32_t kFolderMask =
    kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK | IN_DONT_FOLLOW;
// The root may be a symbolic link to the real folder: it is followed.
constexpr uint32_t kRootMask =
    kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Only names coming and going matter in the parent; changes to the content of the root's
// neighbours are not asked for.
constexpr uint32_t kParentMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
constexpr size_t kBufferSize = 64 * 1024;
constexpr int kStopCheckInterval = 100;
// 16 reads of at most 64 KiB bound one call to 1 MiB of events.
constexpr int kMaxReadsPerCall = 16;

// A folder that already ends in a slash gets no second one: "/" and "a" give "/a".
std::string join(const std::string& folder, const char* name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// The slash test keeps siblings apart: "/a/bc" starts with "/a/b", but its character at index 4 is
// 'c', so it is not inside.
bool isInside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Gives one spelling to compare against, since walk() recognises the root by string equality:
// "/x/../y//" becomes "/y". The size test keeps "/" from becoming empty.
std::string normalisedRoot(const std::filesystem::path& root) {
    std::string text = root.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// d_type spares a stat call for each entry; only file systems that leave it unknown need one. A
// link counts as no folder either way, so walks do not enter it.
bool entryIsFolder(int dirFd, const struct dirent& entry) {
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_UNKNOWN)
        return false;
    struct stat st {};
    return fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// rootName_ is derived from root_, which is declared earlier and therefore initialised first. No
// watch exists until build() runs.
InotifyWatchTree::InotifyWatchTree(std::filesystem::path root)
    : root_(normalisedRoot(root)),
      rootName_(std::filesystem::path(root_).filename().string()),
      fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      buffer_(kBufferSize) {
    if (fd_.get() < 0) {
        const int err = errno;
        throw QNError("inotify", err,
                      std::string("Cannot open an inotify instance: ") + std::strerror(err));
    }
}

void InotifyWatchTree::build(const std::stop_token& stop) {
    const std::string parent = std::filesystem::path(root_).parent_path().string();
    // The root "/" is its own parent and has no name, so it gets no parent watch. For others the
    // parent is watched before the root is checked, so that a root appearing just after the check
    // still raises an event.
    if (parentWd_ < 0 && !rootName_.empty() && parent != root_) {
        parentWd_ = inotify_add_watch(fd_.get(), parent.c_str(), kParentMask);
        if (parentWd_ < 0)
            QNLogger::warning("File watcher: cannot watch the parent of " + root_ + ": " +
                              std::strerror(errno));
    }
    struct stat st {};
    rootPresent_ = stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A missing root is no error: rootBack() asks for a rebuild when the parent's watch reports
    // it.
    if (!rootPresent_)
        return;
    rootDevice_ = st.st_dev;
    // The first walk reports nothing to the caller; a watch refused for lack of room still shows
    // in complete_.
    FolderEvents ignored;
    walk(root_, false, ignored, stop);
    if (stop.stop_requested())
        complete_ = false;
}

// Gives false when the folder is not watched, and walk() then skips it together with everything
// below it.
bool InotifyWatchTree::addWatch(const std::string& path, bool isRoot, FolderEvents& out) {
    const int wd = inotify_add_watch(fd_.get(), path.c_str(), isRoot ? kRootMask : kFolderMask);
    if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC || err == ENOMEM) {
            complete_ = false;
            out.needsFullSync = true;
            if (!limitWarned_)
                QNLogger::warning("File watcher: cannot watch every folder of " + root_ + " (" +
                                  std::strerror(err) +
                                  "; raise fs.inotify.max_user_watches). Changes in unwatched "
                                  "folders are found by full syncs.");
            // One warning is enough until rebuild() clears the flag, since at the limit each
            // further folder would fail the same way.
            limitWarned_ = true;
        } else if (err != ENOENT && err != ENOTDIR) {
            // Errors such as EACCES leave complete_ as it is, so requestRebuildIfIncomplete() does
            // not try again on their account.
            QNLogger::warning("File watcher: cannot watch folder " + path + ": " +
                              std::strerror(err));
        }
        return false;
    }
    // inotify gives a folder that it already watches the same descriptor again. If 7 was known as
    // /r/a and is now added as /r/b, the /r/a entry goes, unless that path meanwhile belongs to
    // another descriptor.
    if (auto it = pathOfWd_.find(wd); it != pathOfWd_.end() && it->second != path) {
        // The same folder was known under another path: it moved there.
        if (auto old = wdOfPath_.find(it->second); old != wdOfPath_.end() && old->second == wd)
            wdOfPath_.erase(old);
    }
    pathOfWd_[wd] = path;
    wdOfPath_[path] = wd;
    if (isRoot)
        rootWd_ = wd;
    return true;
}

void InotifyWatchTree::walk(const std::string& top, bool report, FolderEvents& out,
                            const std::stop_token& stop) {
    // An explicit stack, so that deep trees do not use up the call stack. `top` itself is not
    // added to `out`; handleEntryEvent() has already reported it.
    std::vector<std::string> pending{top};
    int visited = 0;
    while (!pending.empty()) {
        // The stop request is looked at on folders 100, 200 and so on; a smaller tree is walked to
        // its end.
        if (++visited % kStopCheckInterval == 0 && stop.stop_requested())
            return;
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const bool isRoot = folder == root_;
        // Watch first, list second: an item made in between is seen twice, never missed.
        if (!addWatch(folder, isRoot, out))
            continue;
        const int dirFd =
            open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
        if (dirFd < 0) {
            if (errno != ENOENT)
                QNLogger::warning("File watcher: cannot read folder " + folder + ": " +
                                  std::strerror(errno));
            continue;
        }
        // The device can be told only after the watch was added, so a foreign folder's watch has
        // to be taken back here.
        struct stat st {};
        if (fstat(dirFd, &st) != 0 || st.st_dev != rootDevice_) {
            // Another file system mounted inside the tree is not synced.
            close(dirFd);
            forgetSubtree(folder, true);
            continue;
        }
        // On success the stream owns dirFd and closedir() closes it; only the failure branch
        // closes it by hand.
        DIR* dir = fdopendir(dirFd);
        if (dir == nullptr) {
            close(dirFd);
            continue;
        }
        while (const struct dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            std::string path = join(folder, entry->d_name);
            if (report)
                out.paths.push_back(path);
            if (entryIsFolder(dirfd(dir), *entry))
                pending.push_back(std::move(path));
        }
        closedir(dir);
    }
}

FolderEvents InotifyWatchTree::readEvents() {
    FolderEvents out;
    if (hasPendingWalk())
        return out;
    // A bounded number of reads, so that a steady stream of events cannot hold
    // the caller's thread; what is left is read at the next call.
    for (int reads = 0;;) {
        while (bufferOffset_ < bufferFill_) {
            const auto* event =
                reinterpret_cast<const struct inotify_event*>(buffer_.data() + bufferOffset_);
            // Advanced before the event is handled, so that after an early return the next call
            // goes on with the following event. A 16-byte header with a 16-byte name field moves
            // the offset by 32.
            bufferOffset_ += sizeof(struct inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW)
                overflowed_ = true;
            else
                handle(*event, out);
            if (hasPendingWalk())
                return out;  // the rest of the buffer waits for the walk
        }
        if (reads == kMaxReadsPerCall)
            break;
        const ssize_t n = read(fd_.get(), buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR)
            continue;
        ++reads;
        // EAGAIN is the normal end: the queue is empty for now.
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN)
                QNLogger::error(std::string("File watcher: reading events failed: ") +
                                std::strerror(errno));
            break;
        }
        bufferOffset_ = 0;
        bufferFill_ = static_cast<size_t>(n);
    }
    // If the arrival half comes only in a later call, its cookie is unknown by then and
    // handleEntryEvent() walks the folder as one from outside.
    finishUnpairedMoves();
    // The flag is a member, so an overflow seen before an early return is acted on by the later
    // call that gets this far.
    if (std::exchange(overflowed_, false)) {
        QNLogger::warning("File watcher: the event queue overflowed for " + root_ +
                          ". Watching the folder again and asking for a full sync.");
        out.needsFullSync = true;
        pending_ = {PendingWalk::Kind::rebuild, {}};
    }
    return out;
}

FolderEvents InotifyWatchTree::runPendingWalk(const std::stop_token& stop) {
    FolderEvents out;
    // Cleared before the walk, so that reading can go on afterwards even when the walk was stopped
    // early.
    PendingWalk walkNow = std::exchange(pending_, {});
    if (walkNow.kind == PendingWalk::Kind::folder) {
        walk(walkNow.folder, true, out, stop);
        if (stop.stop_requested())
            complete_ = false;
    } else if (walkNow.kind == PendingWalk::Kind::rebuild) {
        rebuild(stop);
    }
    return out;
}

void InotifyWatchTree::handle(const struct inotify_event& event, FolderEvents& out) {
    // The parent's descriptor is not in pathOfWd_, so it is tested first. Overflow events carry
    // descriptor -1, which is also the value of an unset parentWd_; readEvents() keeps them from
    // coming here.
    if (event.wd == parentWd_) {
        handleParentEvent(event, out);
        return;
    }
    // The kernel has dropped this watch, so its map entries must go too.
    if (event.mask & IN_IGNORED) {
        forgetWd(event.wd);
        return;
    }
    const auto it = pathOfWd_.find(event.wd);
    if (it == pathOfWd_.end())
        return;  // a watch already dropped
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // A sub-folder's own departure is handled through its parent's event.
        if (event.wd == rootWd_)
            rootGone(out);
        return;
    }
    if (event.len == 0 || event.name[0] == '\0')
        return;  // a folder's own change: its parent reports it by name
    handleEntryEvent(event.mask, event.cookie, join(it->second, event.name), out);
}

void InotifyWatchTree::handleEntryEvent(uint32_t mask, uint32_t cookie, const std::string& path,
                                        FolderEvents& out) {
    const bool isFolder = (mask & IN_ISDIR) != 0;
    out.paths.push_back(path);
    if (isFolder && (mask & IN_MOVED_FROM)) {
        // Both halves of a rename carry the same cookie, which serves as the key until the arrival
        // is seen.
        pendingMoves_[cookie] = PendingMove{detachSubtree(path)};
    } else if (isFolder && (mask & IN_MOVED_TO)) {
        const auto pending = pendingMoves_.find(cookie);
        // A departed folder that had no watches, for instance because the limit refused them,
        // leaves nothing to attach, so it is walked like a new arrival.
        if (pending != pendingMoves_.end() && !pending->second.watches.empty()) {
            attachSubtree(pending->second.watches, path);
            pendingMoves_.erase(pending);
        } else {
            pending_ = {PendingWalk::Kind::folder, path};  // arrived from outside the tree
        }
    } else if (isFolder && (mask & IN_CREATE)) {
        pending_ = {PendingWalk::Kind::folder, path};
    } else if (isFolder && (mask & IN_DELETE)) {
        // No unwatching needed: the kernel removes the watches of deleted folders itself.
        forgetSubtree(path, false);
    }
}

void InotifyWatchTree::handleParentEvent(const struct inotify_event& event, FolderEvents& out) {
    if (event.mask & IN_IGNORED) {
        // The parent itself is gone or unmounted; only build() sets this watch again.
        parentWd_ = -1;
        return;
    }
    if (event.len == 0 || rootName_ != event.name)
        return;
    if (event.mask & (IN_DELETE | IN_MOVED_FROM))
        rootGone(out);
    else if (event.mask & (IN_CREATE | IN_MOVED_TO))
        rootBack(out);
}

void InotifyWatchTree::forgetWd(int wd) {
    const auto it = pathOfWd_.find(wd);
    if (it == pathOfWd_.end())
        return;
    // The path may belong to a newer folder by now: if /r/a has passed from descriptor 5 to 9,
    // forgetting 5 must leave the entry for 9.
    if (auto byPath = wdOfPath_.find(it->second); byPath != wdOfPath_.end() && byPath->second == wd)
        wdOfPath_.erase(byPath);
    if (wd == rootWd_)
        rootWd_ = -1;
    pathOfWd_.erase(it);
}

void InotifyWatchTree::forgetSubtree(const std::string& folder, bool unwatch) {
    // Collected first, because forgetWd() erases from the map that the loop is iterating over.
    std::vector<int> wds;
    for (auto it = wdOfPath_.lower_bound(folder);
         it != wdOfPath_.end() && (it->first == folder || isInside(it->first, folder)); ++it)
        wds.push_back(it->second);
    for (int wd : wds) {
        if (unwatch)
            inotify_rm_watch(fd_.get(), wd);
        forgetWd(wd);
    }
}

// Keeps each path relative to the folder so that attachSubtree() can put a new one in front: with
// /r/a and /r/a/c watched, detaching /r/a gives "" and "/c", and attaching at /r/b gives /r/b and
// /r/b/c.
std::vector<std::pair<std::string, int>> InotifyWatchTree::detachSubtree(
    const std::string& folder) {
    std::vector<std::pair<std::string, int>> watches;
    for (auto it = wdOfPath_.lower_bound(folder);
         it != wdOfPath_.end() && (it->first == folder || isInside(it->first, folder));) {
        watches.emplace_back(it->first.substr(folder.size()), it->second);
        pathOfWd_.erase(it->second);
        it = wdOfPath_.erase(it);
    }
    return watches;
}

void InotifyWatchTree::attachSubtree(const std::vector<std::pair<std::string, int>>& watches,
                                     const std::string& folder) {
    for (const auto& [below, wd] : watches) {
        pathOfWd_[wd] = folder + below;
        wdOfPath_[folder + below] = wd;
    }
}

void InotifyWatchTree::finishUnpairedMoves() {
    // Left the tree: their watches would report paths that are no longer inside it.
    for (const auto& [cookie, move] : pendingMoves_) {
        // Each removal raises an IN_IGNORED event later; detachSubtree() has already taken the
        // descriptor out of the map, so forgetWd() ignores it.
        for (const auto& [below, wd] : move.watches)
            inotify_rm_watch(fd_.get(), wd);
    }
    pendingMoves_.clear();
}

void InotifyWatchTree::rootGone(FolderEvents& out) {
    // One departure can be noticed twice, by the root's own watch and by its parent's; only the
    // first is reported.
    if (!rootPresent_)
        return;
    rootPresent_ = false;
    QNLogger::info("File watcher: the sync folder " + root_ + " was deleted or moved away.");
    finishUnpairedMoves();
    for (const auto& [wd, path] : pathOfWd_)
        inotify_rm_watch(fd_.get(), wd);
    // The parent's watch is not in these maps and stays, so that the root's return is noticed.
    pathOfWd_.clear();
    wdOfPath_.clear();
    rootWd_ = -1;
    out.paths.push_back(root_);
    out.needsFullSync = true;
}

void InotifyWatchTree::rootBack(FolderEvents& out) {
    if (rootPresent_)
        return;
    QNLogger::info("File watcher: the sync folder " + root_ + " is back.");
    out.paths.push_back(root_);
    out.needsFullSync = true;
    // rootPresent_ stays false until rebuild() has checked that the root really is a folder.
    pending_ = {PendingWalk::Kind::rebuild, {}};
}

void InotifyWatchTree::rebuild(const std::stop_token& stop) {
    finishUnpairedMoves();
    std::unordered_map<int, std::string> previous;
    // The old watches are set aside, not removed, so folders that are still there stay watched
    // throughout and get the same descriptors again.
    previous.swap(pathOfWd_);
    wdOfPath_.clear();
    rootWd_ = -1;
    // Reset before the walk, because addWatch() sets both again if the limit is still in the way.
    complete_ = true;
    limitWarned_ = false;
    struct stat st {};
    rootPresent_ = stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (rootPresent_) {
        rootDevice_ = st.st_dev;
        FolderEvents ignored;
        walk(root_, false, ignored, stop);
        if (stop.stop_requested())
            complete_ = false;
    }
    // Watches of folders that are no longer in the tree.
    for (const auto& [wd, path] : previous) {
        // If 3, 4 and 5 were watched and the walk found 3 and 5, then 4 is removed. A walk stopped
        // early also loses the folders it did not reach, but complete_ is then false and another
        // rebuild can be requested.
        if (!pathOfWd_.count(wd))
            inotify_rm_watch(fd_.get(), wd);
    }
}

bool InotifyWatchTree::requestRebuildIfIncomplete() {
    // A pending folder walk must not be overwritten, or the items in that new folder would go
    // unreported.
    if (complete_ || hasPendingWalk())
        return false;
    pending_ = {PendingWalk::Kind::rebuild, {}};
    return true;
}
