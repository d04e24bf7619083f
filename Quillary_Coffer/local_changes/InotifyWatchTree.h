#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/UniqueFd.h"

// What one read of the event queue found.
struct FolderEvents {
    // Absolute paths of the items that changed, with the names' bytes as they
    // are on disk (never normalised), in arrival order; duplicates possible.
    std::vector<std::string> paths;
    // Some change may be missing from `paths` (the queue overflowed, a folder
    // could not be watched, the sync folder itself went or came back): only a
    // full sync finds everything.
    bool needsFullSync = false;
};

// Watches one folder tree with one inotify instance: a watch on every folder
// of the tree (created and moved-in folders are watched at once and walked,
// since their first items raise no events of their own), plus a watch on the
// root's parent that notices the root being deleted, moved away or created
// again. Renames inside the tree are paired by their cookie so that the
// paths of a moved folder's watches follow it; a folder moved out of the tree
// loses its watches when the read that saw it leave finds no arrival.
//
// Walks never follow symbolic links and stay on the root's device; a folder
// that cannot be read is skipped with a warning. A full queue or a refused
// watch (the per-user watch limit) marks the result for a full sync; the
// first is mended by walking the tree again, the second by
// requestRebuildIfIncomplete().
//
// Reading never walks: an event that needs a walk (a folder created or moved
// in, the root back, the queue overflowed) ends the read there and leaves the
// walk pending; the events after it stay buffered. The caller runs the walk
// with runPendingWalk(), on another thread if it likes, and then reads on,
// so events are handled in the order they came, as if the walk had been
// made in their midst.
//
// Thread safety: none. One thread at a time uses an instance (it may be
// built or walked on a worker and then handed back to the main thread).
class InotifyWatchTree {
  public:
    // Opens the inotify instance (non-blocking, close-on-exec). Raises a
    // QNError (domain "inotify", code errno) when the kernel refuses one.
    explicit InotifyWatchTree(std::filesystem::path root);
    InotifyWatchTree(const InotifyWatchTree&) = delete;
    InotifyWatchTree& operator=(const InotifyWatchTree&) = delete;

    // The descriptor to poll for readability.
    int fd() const { return fd_.get(); }
    const std::string& root() const { return root_; }

    // Watches the root's parent and every folder of the tree. Ends early,
    // leaving the tree incomplete, when `stop` is requested.
    void build(const std::stop_token& stop = {});

    // Reads the events queued now (up to about a megabyte of them; the rest
    // stays queued for the next call), without blocking. Stops early, with
    // hasPendingWalk(), at an event that needs a walk.
    FolderEvents readEvents();

    // A walk waits: run it before reading on.
    bool hasPendingWalk() const { return pending_.kind != PendingWalk::Kind::none; }
    // Runs the pending walk, if any, and gives what it found (the items of a
    // new folder; a rebuild reports nothing, since the read that asked for it
    // already asked for a full sync). Ends early, leaving the tree
    // incomplete, when `stop` is requested.
    FolderEvents runPendingWalk(const std::stop_token& stop = {});

    // When some folder could not be watched, leaves a walk of the whole tree
    // pending to add the missing watches; gives true when it did (the caller
    // then needs a full sync, since changes in unwatched folders went
    // unseen). Does nothing while another walk is pending.
    bool requestRebuildIfIncomplete();

    bool isComplete() const { return complete_; }
    // Folders of the tree being watched (the root's parent not counted).
    size_t watchedFolderCount() const { return pathOfWd_.size(); }

  private:
    // A folder that left its place: its watches, by path below it, wait
    // outside the maps for the arrival that tells where it went.
    struct PendingMove {
        std::vector<std::pair<std::string, int>> watches;
    };
    struct PendingWalk {
        enum class Kind { none, folder, rebuild } kind = Kind::none;
        std::string folder;  // for `folder`: walked, and every item found reported
    };

    void handle(const struct inotify_event& event, FolderEvents& out);
    void handleParentEvent(const struct inotify_event& event, FolderEvents& out);
    void handleEntryEvent(uint32_t mask, uint32_t cookie, const std::string& path,
                          FolderEvents& out);
    // Watches `top` and every folder below it; with `report`, every item found
    // below `top` is added to `out`.
    void walk(const std::string& top, bool report, FolderEvents& out,
              const std::stop_token& stop = {});
    bool addWatch(const std::string& path, bool isRoot, FolderEvents& out);
    void forgetWd(int wd);
    // Drops the watches of `folder` and everything below it from the maps,
    // removing them from the kernel too when `unwatch`.
    void forgetSubtree(const std::string& folder, bool unwatch);
    std::vector<std::pair<std::string, int>> detachSubtree(const std::string& folder);
    void attachSubtree(const std::vector<std::pair<std::string, int>>& watches,
                       const std::string& folder);
    void finishUnpairedMoves();
    void rootGone(FolderEvents& out);
    void rootBack(FolderEvents& out);
    // Watches the whole tree again; its callers ask for the full sync.
    void rebuild(const std::stop_token& stop);

    std::string root_;
    std::string rootName_;
    qn::UniqueFd fd_;
    dev_t rootDevice_ = 0;
    int parentWd_ = -1;
    int rootWd_ = -1;
    bool rootPresent_ = false;
    bool complete_ = true;
    bool limitWarned_ = false;
    std::unordered_map<int, std::string> pathOfWd_;
    std::map<std::string, int> wdOfPath_;
    std::unordered_map<uint32_t, PendingMove> pendingMoves_;
    PendingWalk pending_;
    bool overflowed_ = false;
    std::vector<char> buffer_;
    size_t bufferOffset_ = 0;  // the first event not handled yet
    size_t bufferFill_ = 0;    // bytes of the last read
};
