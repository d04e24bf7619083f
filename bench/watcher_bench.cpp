// The folder watcher on a generated tree of 100,000 files in 5,000 folders:
// setting up the watches against `find DIR` walking the same tree in the same
// run, with the memory our side keeps per watched folder; and the latency from
// a write in the folder to the debounced sync request, with the real main
// queue and its timers (goal: the 1.0 s debounce plus at most 50 ms).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "core/config/QNSettingsManager.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/InotifyWatchTree.h"
#include "local_changes/QNFileWatcher.h"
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

  private:
    std::shared_ptr<DownloadTracker> tracker_ = std::make_shared<DownloadTracker>();
};

class NoQuestion final : public QNDeletionConfirmationPresenter {
  public:
    void confirmDeletion(int, std::function<void(bool)> completion) override { completion(true); }
};

void BM_WriteToDebouncedRequest(benchmark::State& state) {
    qn::testing::TempHome home;
    const fs::path folder = home.root() / "sync";
    fs::create_directories(folder);
    QNBandwidthThrottler throttler;
    auto manager = std::make_shared<CountingManager>();
    QNFileWatcherDependencies deps;
    deps.syncManager = manager;
    deps.deletionPresenter = std::make_shared<NoQuestion>();
    deps.settingsManager = std::make_shared<QNSettingsManager>(
        std::make_shared<qn::testing::InMemoryKeyValueStore>(),
        std::make_shared<qn::testing::FakeConfig>(folder.string()), throttler);
    deps.dbManager = std::make_shared<QNDatabaseManager>(home.root() / "store");
    auto watcher = QNFileWatcher::start(folder, deps);
    while (!watcher->isListening())
        g_main_context_iteration(nullptr, TRUE);

    double worstOverMs = 0;
    int n = 0;
    for (auto _ : state) {
        const int before = manager->requests.load();
        const auto start = std::chrono::steady_clock::now();
        std::ofstream(folder / ("file" + std::to_string(n++))) << "x";
        while (manager->requests.load() == before)
            g_main_context_iteration(nullptr, TRUE);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        worstOverMs = std::max(worstOverMs, elapsed.count() * 1000 - 1000);
    }
    state.counters["worst_over_debounce_ms"] = worstOverMs;
    watcher->stopWatching();
}
BENCHMARK(BM_WriteToDebouncedRequest)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
