// The folder watcher on a generated tree of 100,000 files in 5,000 folders:
// setting up the watches against `find DIR` walking the same tree in the same
// run, with the memory our side keeps per watched folder; and the latency from
// a write in the folder to the debounced sync request, with the real main
// queue and its timers (goal: the 1.0 s debounce plus at most 50 ms); and how
// long the main queue is held while the watches are rebuilt after the event
// queue overflowed.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/config/QNSettingsManager.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/InotifyWatchTree.h"
#include "local_changes/QNFileWatcher.h"
#include "platform/MainQueue.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 5000;
constexpr int kFilesPerFolder = 20;

struct Tree {
    qn::testing::TempHome home;
    fs::path root = home.root() / "tree";

    Tree() {
        for (int f = 0; f < kFolders; ++f) {
            const fs::path folder =
                root / ("group" + std::to_string(f / 100)) / ("folder" + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i)
                std::ofstream(folder / ("file" + std::to_string(i) + ".txt")) << f << "/" << i;
        }
    }
    ~Tree() { fs::remove_all(home.root()); }
};

Tree& tree() {
    static Tree t;
    return t;
}

long allocatedBytes() {
    return static_cast<long>(mallinfo2().uordblks);
}

void BM_FindWalk(benchmark::State& state) {
    const std::string command = "find '" + tree().root.string() + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("find failed");
    }
}
BENCHMARK(BM_FindWalk)->Unit(benchmark::kMillisecond);

void BM_WatchSetUp(benchmark::State& state) {
    size_t folders = 0;
    long bytes = 0;
    for (auto _ : state) {
        const long before = allocatedBytes();
        InotifyWatchTree watches(tree().root);
        watches.build();
        bytes = allocatedBytes() - before;
        folders = watches.watchedFolderCount();
    }
    state.counters["folders"] = static_cast<double>(folders);
    state.counters["bytes_per_folder"] = static_cast<double>(bytes) / static_cast<double>(folders);
}
BENCHMARK(BM_WatchSetUp)->Unit(benchmark::kMillisecond);

// Counts the requests; never asks anything of the user.
class CountingManager final : public QNSyncManagerProtocol {
  public:
    std::atomic<int> requests{0};
    bool isWatcherSuspended() const override { return false; }
    const std::shared_ptr<DownloadTracker>& downloadTracker() const override { return tracker_; }
    void sync() override { ++requests; }
    void syncChangedPaths(const std::set<std::string>&) override { ++requests; }
    void restoreFromCloud(const std::set<std::string>&) override {}

  private:
    std::shared_ptr<DownloadTracker> tracker_ = std::make_shared<DownloadTracker>();
};

class NoQuestion final : public QNDeletionConfirmationPresenter {
  public:
    void confirmDeletion(const std::vector<std::string>&, QNDeletionEffect,
                         std::function<void(bool)> completion) override {
        completion(true);
    }
    void withdraw() override {}
};

// A watcher with the real main queue, timers and background tasks.
struct LiveWatcher {
    qn::testing::TempHome home;
    QNBandwidthThrottler throttler;
    std::shared_ptr<CountingManager> manager = std::make_shared<CountingManager>();
    std::shared_ptr<QNFileWatcher> watcher;

    explicit LiveWatcher(const fs::path& folder) {
        QNFileWatcherDependencies deps;
        deps.syncManager = manager;
        deps.deletionPresenter = std::make_shared<NoQuestion>();
        deps.settingsManager = std::make_shared<QNSettingsManager>(
            std::make_shared<qn::testing::InMemoryKeyValueStore>(),
            std::make_shared<qn::testing::FakeConfig>(folder.string()), throttler);
        deps.dbManager = std::make_shared<QNDatabaseManager>(home.root() / "store");
        watcher = QNFileWatcher::start(folder, deps);
        while (!watcher->isListening())
            g_main_context_iteration(nullptr, TRUE);
    }
    ~LiveWatcher() { watcher->stopWatching(); }

    // Iterates the main queue until the sync manager was asked once more.
    void awaitRequest(int before) const {
        while (manager->requests.load() == before)
            g_main_context_iteration(nullptr, TRUE);
    }
};

void BM_WriteToDebouncedRequest(benchmark::State& state) {
    qn::testing::TempHome home;
    const fs::path folder = home.root() / "sync";
    fs::create_directories(folder);
    LiveWatcher live(folder);

    double worstOverMs = 0;
    int n = 0;
    for (auto _ : state) {
        const int before = live.manager->requests.load();
        const auto start = std::chrono::steady_clock::now();
        std::ofstream(folder / ("file" + std::to_string(n++))) << "x";
        live.awaitRequest(before);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        worstOverMs = std::max(worstOverMs, elapsed.count() * 1000 - 1000);
    }
    state.counters["worst_over_debounce_ms"] = worstOverMs;
}
BENCHMARK(BM_WriteToDebouncedRequest)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The kernel's event queue overflows on the 100,000-file tree (a burst of
// empty files made while the main queue is not served): from then until the
// full sync is requested, a 10 ms heartbeat timer on the main queue measures
// the longest time the queue was held (the gap between two beats, less the
// beat). The recovery walks the whole tree again to rebuild the watches.
constexpr int kStallRounds = 3;

void BM_OverflowMainQueueStall(benchmark::State& state) {
    constexpr auto kBeat = std::chrono::milliseconds(10);
    int burst = 16384;
    if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%d", &burst) != 1)
            burst = 16384;
        std::fclose(f);
    }
    burst = std::max(20'000, burst + 1);
    // The burst folders exist before the watcher starts: only the files are news.
    const fs::path bursts = tree().root / "bursts";
    for (int round = 0; round < kStallRounds; ++round)
        fs::create_directories(bursts / std::to_string(round));
    {
        LiveWatcher live(tree().root);

        double worstStallMs = 0;
        int round = 0;
        for (auto _ : state) {
            const fs::path folder = bursts / std::to_string(round++);
            const int before = live.manager->requests.load();
            for (int i = 0; i < burst; ++i)
                std::ofstream(folder / std::to_string(i));

            using Clock = std::chrono::steady_clock;
            Clock::time_point last = Clock::now();
            double longest = 0;
            auto beat = [&] {
                const auto now = Clock::now();
                longest = std::max(longest,
                                   std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
            };
            const auto timer = qn::MainQueue::addRepeatingTimer(kBeat, [&] {
                beat();
                return true;
            });
            live.awaitRequest(before);
            beat();
            qn::MainQueue::cancelTimer(timer);
            const double stallMs = std::max(0.0, longest - static_cast<double>(kBeat.count()));
            state.SetIterationTime(stallMs / 1000);
            worstStallMs = std::max(worstStallMs, stallMs);
        }
        state.counters["worst_stall_ms"] = worstStallMs;
        state.counters["burst_files"] = burst;
    }
    fs::remove_all(bursts);
}
BENCHMARK(BM_OverflowMainQueueStall)
    ->Iterations(kStallRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
