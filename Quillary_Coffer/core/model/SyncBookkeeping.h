#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/Tasks.h"

// The small shared state of a running sync: paths being transferred, paths
// transferred or trashed a moment ago, the running tasks and a counter.
//
// Each object serialises its own operations with one mutex: any thread may
// call any operation, and each operation sees and leaves a consistent state.
// No operation spans two objects and no lock is held while calling out.
// Paths are compared under canonical Unicode equivalence (a precomposed and a
// decomposed accented letter are the same); no other normalisation applies
// (letter case, slashes and relative parts are significant).

// A set of paths.
class PathSet {
  public:
    // Adding a present path or removing an absent one changes nothing.
    void insert(const std::string& path);
    // Inserts the path when absent, in one step: true when it was absent, so
    // of two callers racing for one path exactly one gets true.
    bool insertIfAbsent(const std::string& path);
    void remove(const std::string& path);
    bool contains(const std::string& path) const;
    void clear();

  protected:
    PathSet() = default;

  private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;
};

// Paths being downloaded right now.
class DownloadTracker final : public PathSet {
  public:
    DownloadTracker() = default;
};

// Paths being uploaded right now.
class UploadTracker final : public PathSet {
  public:
    UploadTracker() = default;
};

// Paths with the time they were last marked. Entries never age out: the map
// shrinks only through unmark and clear.
class PathTimes {
  public:
    void clear();

  protected:
    explicit PathTimes(std::shared_ptr<qn::Clock> clock);

    // Records now for the path, replacing an earlier time.
    void mark(const std::string& path);
    // True when the path has a time and less than `within` seconds have
    // passed since (exactly `within` is not recent).
    bool isRecent(std::string_view path, double within) const;
    void unmark(const std::string& path);

  private:
    std::shared_ptr<qn::Clock> clock_;
    mutable std::mutex mutex_;
    std::map<std::string, qn::TimePoint, std::less<>> times_;
};

// Paths downloaded a moment ago.
class RecentDownloads final : public PathTimes {
  public:
    explicit RecentDownloads(std::shared_ptr<qn::Clock> clock = qn::Clock::system())
        : PathTimes(std::move(clock)) {}
    using PathTimes::mark;
    using PathTimes::unmark;
    bool isRecentlyDownloaded(std::string_view path, double within) const {
        return isRecent(path, within);
    }
};

// Paths uploaded a moment ago.
class RecentUploads final : public PathTimes {
  public:
    explicit RecentUploads(std::shared_ptr<qn::Clock> clock = qn::Clock::system())
        : PathTimes(std::move(clock)) {}
    using PathTimes::mark;
    bool isRecentlyUploaded(std::string_view path, double within) const {
        return isRecent(path, within);
    }
};

// Paths moved to the cloud trash a moment ago.
class RecentlyTrashed final : public PathTimes {
  public:
    explicit RecentlyTrashed(std::shared_ptr<qn::Clock> clock = qn::Clock::system())
        : PathTimes(std::move(clock)) {}
    using PathTimes::mark;
    using PathTimes::unmark;
    bool isRecentlyTrashed(std::string_view path, double within) const {
        return isRecent(path, within);
    }
};

// A counter shared by the tasks of one executor run.
class TaskCounter {
  public:
    explicit TaskCounter(int64_t initial) : val_(initial) {}
    // Adds one and gives the new value.
    int64_t incrementAndGet();

  private:
    std::mutex mutex_;
    int64_t val_;
};

// The running sync tasks with their handles, keyed by a UUID text.
class TaskManager {
  public:
    // Registers the handle under a new random UUID and gives the UUID.
    std::string addTask(qn::TaskHandle handle);
    // Forgets the task; an unknown UUID changes nothing.
    void removeTask(const std::string& id);
    // Takes every handle out and gives them, leaving the manager empty. It
    // does not cancel them: the caller cancels and waits.
    std::vector<qn::TaskHandle> cancelAllTasks();

  private:
    std::mutex mutex_;
    std::set<std::string> tasks_;
    std::map<std::string, qn::TaskHandle> handles_;
};
