#pragma once

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/config/QNSettingsManager.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/QNFileWatcher.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/ManualClock.h"
#include "support/ManualTimers.h"
#include "support/TempHome.h"

namespace qn::testing {

// A sync manager that only records what it was asked.
class RecordingSyncManager final : public QNSyncManagerProtocol {
  public:
    // One request: a full sync (no paths) or the changed paths.
    struct Call {
        bool full = false;
        std::set<std::string> paths;
        bool operator==(const Call&) const = default;
    };

    bool suspended = false;

    bool isWatcherSuspended() const override { return suspended; }
    const std::shared_ptr<DownloadTracker>& downloadTracker() const override { return tracker_; }
    void sync() override {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{true, {}});
    }
    void syncChangedPaths(const std::set<std::string>& paths) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{false, paths});
    }
    void restoreFromCloud(const std::set<std::string>& remoteIds) override {
        std::lock_guard lock(mutex_);
        restores_.insert(remoteIds.begin(), remoteIds.end());
    }
    // What the interface would show waits for the user's answer.
    void setDeletionQuestion(int64_t count) override { questionShown = count; }
    int64_t questionShown = 0;
    std::set<std::string> restores() {
        std::lock_guard lock(mutex_);
        return restores_;
    }

    std::vector<Call> takeCalls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

  private:
    std::shared_ptr<DownloadTracker> tracker_ = std::make_shared<DownloadTracker>();
    std::mutex mutex_;
    std::vector<Call> calls_;
    std::set<std::string> restores_;
};

// A deletion question that the test answers when it likes.
// A withdrawn question keeps its completion: answer() then plays an answer
// that crossed the withdrawal.
class PendingQuestion final : public QNDeletionConfirmationPresenter {
  public:
    std::vector<int> counts;                // every question put, in order
    std::vector<QNDeletionEffect> effects;  // what each question said
    int withdrawals = 0;

    void confirmDeletion(const std::vector<std::string>& paths, QNDeletionEffect effect,
                         std::function<void(bool)> completion) override {
        counts.push_back(static_cast<int>(paths.size()));
        effects.push_back(effect);
        pending_ = std::move(completion);
        open_ = true;
    }
    void withdraw() override {
        if (open_)
            ++withdrawals;
        open_ = false;
    }
    bool isOpen() const { return open_; }
    void answer(bool confirmed) {
        open_ = false;
        std::exchange(pending_, nullptr)(confirmed);
    }

  private:
    std::function<void(bool)> pending_;
    bool open_ = false;
};

// A watcher on a real folder with real inotify, the real record store and
// settings of its own; time (the debounce) moves only by hand and the
// background work runs in line, so each step ends in a known state.
class WatcherHarness {
  public:
    TempHome home;
    std::filesystem::path sync = home.root() / "sync";
    std::filesystem::path outside = home.root() / "outside";
    std::shared_ptr<RecordingSyncManager> manager = std::make_shared<RecordingSyncManager>();
    std::shared_ptr<PendingQuestion> question = std::make_shared<PendingQuestion>();
    std::shared_ptr<InMemoryKeyValueStore> store = std::make_shared<InMemoryKeyValueStore>();
    std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>(sync.string());
    std::shared_ptr<QNSettingsManager> settings =
        std::make_shared<QNSettingsManager>(store, config);
    std::shared_ptr<QNDatabaseManager> db =
        std::make_shared<QNDatabaseManager>(home.root() / "database");
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<QNFileWatcher> watcher;
    // How the watcher's background work runs: in line unless a test says otherwise.
    std::function<void(std::function<void()>)> runInBackground = [](std::function<void()> job) {
        job();
    };

    explicit WatcherHarness(QNSyncMode mode = QNSyncMode::bidirectional) {
        std::filesystem::create_directories(sync);
        std::filesystem::create_directories(outside);
        settings->setSyncMode(mode);
    }
    ~WatcherHarness() {
        if (watcher)
            watcher->stopWatching();
        watcher.reset();
        pump();
    }

    QNFileWatcherDependencies dependencies() {
        QNFileWatcherDependencies deps;
        deps.syncManager = manager;
        deps.deletionPresenter = question;
        deps.settingsManager = settings;
        deps.dbManager = db;
        deps.timers = timers;
        deps.clock = clock;
        deps.runInBackground = runInBackground;
        return deps;
    }

    void startWatcher(const std::filesystem::path& folder = {}) {
        watcher = QNFileWatcher::start(folder.empty() ? sync : folder, dependencies());
        pump();
    }

    // Runs everything the main queue has ready now (events included).
    static void pump() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Reads the folder's events and lets the debounce run out.
    void settle() {
        pump();
        timers->advance(std::chrono::milliseconds(1000));
        pump();
    }

    std::vector<RecordingSyncManager::Call> settleAndTakeCalls() {
        settle();
        return manager->takeCalls();
    }

    std::string at(const std::string& relative) const { return (sync / relative).string(); }

    // Stores the record of the item now at `relative`, as a scan would.
    QNFileRecord track(const std::string& relative, std::optional<std::string> remoteId = {}) {
        const auto item = sync / relative;
        const auto metadata = QNHasher::metadata(item);
        QNFileRecord record;
        record.path = item.string();
        record.remoteId = std::move(remoteId);
        record.hash =
            metadata && metadata->isDirectory() ? "DIR" : "d41d8cd98f00b204e9800998ecf8427e";
        if (metadata) {
            record.lastModified = metadata->modificationDate;
            takeIdentity(record, *metadata);
        }
        record.status = QNFileStatus::synced;
        db->saveOrUpdate(record);
        return record;
    }

    // Enough empty files made in one go to overflow the kernel's event queue
    // (each makes two events): at least 20,000, more where the limit is raised.
    static int burstSize() {
        int limit = 16384;
        if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
            if (std::fscanf(f, "%d", &limit) != 1)
                limit = 16384;
            std::fclose(f);
        }
        return std::max(20'000, limit + 1);
    }

    static RecordingSyncManager::Call full() { return {true, {}}; }
    static RecordingSyncManager::Call changed(std::set<std::string> paths) {
        return {false, std::move(paths)};
    }
};

}  // namespace qn::testing
