/*
 * Keeps the shared in-memory state of a sync: path sets, path times, a counter and task handles.
 * Paths are turned into NFC before they are stored or looked up, so both spellings of an accented
 * letter reach one entry. That conversion runs before the lock is taken, which keeps the locked
 * part short.
 */
#include "core/model/SyncBookkeeping.h"

#include "platform/Unicode.h"

void PathSet::insert(const std::string& path) {
    auto key = qn::toNFC(path);
    std::lock_guard lock(mutex_);
    paths_.insert(std::move(key));
}

bool PathSet::insertIfAbsent(const std::string& path) {
    auto key = qn::toNFC(path);
    std::lock_guard lock(mutex_);
    // The set itself reports whether the key was new, so test and insertion share one lock.
    // Calling contains and then insert would let two threads both claim the path.
    return paths_.insert(std::move(key)).second;
}

void PathSet::remove(const std::string& path) {
    const auto key = qn::toNFC(path);
    std::lock_guard lock(mutex_);
    paths_.erase(key);
}

bool PathSet::contains(const std::string& path) const {
    const auto key = qn::toNFC(path);
    std::lock_guard lock(mutex_);
    return paths_.contains(key);
}

void PathSet::clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
}

PathTimes::PathTimes(std::shared_ptr<qn::Clock> clock) : clock_(std::move(clock)) {}

void PathTimes::mark(const std::string& path) {
    auto key = qn::toNFC(path);
    const qn::TimePoint now = clock_->now();
    std::lock_guard lock(mutex_);
    times_[std::move(key)] = now;
}

bool PathTimes::isRecent(std::string_view path, double within) const {
    {
        // Nearly always empty: the listing of a whole tree asks about every item.
        std::lock_guard lock(mutex_);
        if (times_.empty())
            return false;
    }
    // Normalising happens between the two locks, so the map may change meanwhile; the lookup below
    // therefore starts afresh.
    const auto key = qn::toNFC(path);
    qn::TimePoint marked;
    {
        std::lock_guard lock(mutex_);
        const auto it = times_.find(key);
        if (it == times_.end())
            return false;
        marked = it->second;
    }
    // With `within` = 3, a path marked 2.5 seconds ago is recent and one marked 3 seconds ago is
    // not.
    const double elapsed = std::chrono::duration<double>(clock_->now() - marked).count();
    return elapsed < within;
}

void PathTimes::unmark(const std::string& path) {
    const auto key = qn::toNFC(path);
    std::lock_guard lock(mutex_);
    times_.erase(key);
}

void PathTimes::clear() {
    std::lock_guard lock(mutex_);
    times_.clear();
}

int64_t TaskCounter::incrementAndGet() {
    std::lock_guard lock(mutex_);
    return ++val_;
}

std::string TaskManager::addTask(qn::TaskHandle handle) {
    std::string id = qn::makeUuid();
    std::lock_guard lock(mutex_);
    tasks_.insert(id);
    handles_.emplace(id, std::move(handle));
    return id;
}

void TaskManager::removeTask(const std::string& id) {
    std::lock_guard lock(mutex_);
    tasks_.erase(id);
    handles_.erase(id);
}

std::vector<qn::TaskHandle> TaskManager::cancelAllTasks() {
    std::map<std::string, qn::TaskHandle> taken;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the map in one step. A task that calls removeTask afterwards finds
        // nothing to erase, which is harmless. The handles come out in UUID order, not in the
        // order they were added.
        taken.swap(handles_);
        tasks_.clear();
    }
    std::vector<qn::TaskHandle> handles;
    handles.reserve(taken.size());
    for (auto& [id, handle] : taken)
        handles.push_back(std::move(handle));
    return handles;
}
