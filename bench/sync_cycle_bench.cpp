// A full sync cycle that finds nothing to do, on a synced tree of 100,000
// files in 1,000 folders, beside its baselines measured in the same run:
// `find DIR -printf '%s %T@\n'` of the tree, and the same listing pages
// fetched by a minimal keep-alive client with 8 connections
// (KeepAliveListing.h). The engine runs whole against coffer-devserver (the
// scenario harness); the counters split the cycle into the local scan (with
// rename detection and record clean-up), the cloud fetch and flattening, and
// planning, and report the agent's CPU time for the cycle, the resident
// memory the cycle adds per file above the idle engine's and the main
// queue's longest stall seen by a 10 ms heartbeat timer.
//
// Goal, printed beside each cycle: wall time at most 2 x (find + fetch);
// agent CPU under 2 s; under 1 KB per file above idle. BM_TenNoChangeCycles
// reports the resident memory after the first and the tenth cycle (goal:
// within 5 %) and the lines the logger wrote per cycle at the default level
// (an idle agent runs one such cycle a minute; goal: under 20).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "KeepAliveListing.h"
#include "coordination/QNCycleSteps.h"
#include "core/logging/QNLogger.h"
#include "local_changes/QNLocalStateManager.h"
#include "platform/MainQueue.h"
#include "support/LogCapture.h"
#include "support/scenario/SyncScenario.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The agent limits malloc to two arenas before its first thread starts; the
// engine's memory is measured as the agent runs it.
[[maybe_unused]] const int kArenasAsInTheAgent = ::mallopt(M_ARENA_MAX, 2);

}  // namespace

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system CPU seconds of this process so far.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Seconds spent in each step, added up over the cycles run, and the step
// running now (0: the cloud fetch and the rest, 1: local changes, 2: planning).
struct StepTimes {
    std::atomic<double> local{0}, plan{0};
    std::atomic<int> step{0};
    void reset() {
        local = 0;
        plan = 0;
    }
    void add(std::atomic<double>& to, double seconds) {
        double old = to.load();
        while (!to.compare_exchange_weak(old, old + seconds)) {
        }
    }
};

class TimedLocalChanges final : public QNLocalChanges {
  public:
    TimedLocalChanges(std::shared_ptr<QNLocalChanges> inner, StepTimes& times)
        : inner_(std::move(inner)), times_(times) {}

    template <class F>
    auto timed(F&& f) -> decltype(f()) {
        const auto start = Clock::now();
        times_.step = 1;
        auto result = f();
        times_.step = 0;
        times_.add(times_.local, secondsSince(start));
        return result;
    }
    std::vector<DetectedRename> detectRenames(const fs::path& folder,
                                              const std::vector<QNFileRecord>& records) override {
        return timed([&] { return inner_->detectRenames(folder, records); });
    }
    QNRecordMap scanLocalFilesAndRefreshDB(const fs::path& folder, std::stop_token stop) override {
        return timed([&] { return inner_->scanLocalFilesAndRefreshDB(folder, stop); });
    }
    void cleanUpMissingFileRecords(const QNRecordMap& records, RecentDownloads& recent) override {
        timed([&] {
            inner_->cleanUpMissingFileRecords(records, recent);
            return 0;
        });
    }
    std::vector<QNFileRecord> scanAndCleanUp(const fs::path& folder,
                                             std::optional<std::vector<QNFileRecord>> current,
                                             RecentDownloads& recent,
                                             std::stop_token stop) override {
        return timed(
            [&] { return inner_->scanAndCleanUp(folder, std::move(current), recent, stop); });
    }
    std::optional<std::string> md5(const fs::path& file) override { return inner_->md5(file); }

  private:
    std::shared_ptr<QNLocalChanges> inner_;
    StepTimes& times_;
};

class TimedPlanner final : public QNPlanCalculator {
  public:
    TimedPlanner(std::shared_ptr<QNPlanCalculator> inner, StepTimes& times)
        : inner_(std::move(inner)), times_(times) {}
    QNSyncPlan calculateSyncPlan(const std::vector<CofferDocument>& remote, const fs::path& folder,
                                 const std::vector<QNFileRecord>& records) override {
        return calculateSyncPlan(CofferListing(remote), folder, records, std::nullopt);
    }
    QNSyncPlan calculateSyncPlan(const CofferListing& remote, const fs::path& folder,
                                 std::vector<QNFileRecord> records,
                                 std::optional<QNStoreMark> mark) override {
        const auto start = Clock::now();
        times_.step = 2;
        QNSyncPlan plan = inner_->calculateSyncPlan(remote, folder, std::move(records), mark);
        times_.step = 0;
        times_.add(times_.plan, secondsSince(start));
        return plan;
    }
    void approveRefusedListingDeletions() override { inner_->approveRefusedListingDeletions(); }

  private:
    std::shared_ptr<QNPlanCalculator> inner_;
    StepTimes& times_;
};

int64_t residentBytes() {
    std::ifstream status("/proc/self/statm");
    int64_t size = 0, resident = 0;
    status >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// The synced tree: planted in the cloud, written locally, recorded as synced.
struct SyncedTree {
    StepTimes times;
    std::unique_ptr<qn::testing::SyncScenario> scenario;

    SyncedTree() {
        qn::testing::SyncScenario::Options options;
        options.planner = [this](const QNSyncContext& context,
                                 std::shared_ptr<QNSettingsManagerProtocol> settings) {
            return std::make_shared<TimedPlanner>(enginePlanner(context, settings), times);
        };
        options.customise = [this](QNSyncManagerDependencies& deps) {
            deps.localChanges = [this](QNSyncManagerView& view) {
                auto inner =
                    std::make_shared<QNLocalStateChanges>(std::make_shared<QNLocalStateManager>(
                        view.dbManager(), view.settingsManager(), view.constants()));
                return std::make_shared<TimedLocalChanges>(std::move(inner), times);
            };
        };
        scenario = std::make_unique<qn::testing::SyncScenario>(std::move(options));
        build();
    }

    static std::shared_ptr<QNPlanCalculator> enginePlanner(
        const QNSyncContext& context, const std::shared_ptr<QNSettingsManagerProtocol>& settings) {
        return std::make_shared<QNReconcilerPlanner>(
            std::make_shared<QNSyncReconciler>(context, settings));
    }

    void build() {
        std::map<std::string, std::string> ids;  // path below the folder -> cloud id
        std::mutex mutex;
        auto plantFolderContents = [&](int first, int last) {
            std::map<std::string, std::string> planted;
            for (int f = first; f < last; ++f) {
                const std::string folder = "folder " + std::to_string(f);
                const std::string id = scenario->plantFolder(folder);
                planted["/" + folder] = id;
                for (int i = 0; i < kFilesPerFolder; ++i) {
                    const std::string name = "file " + std::to_string(i) + ".txt";
                    const std::string content = "content of " + std::to_string(f) + "/" + name;
                    planted["/" + folder + "/" + name] = scenario->plantFile(name, content, id);
                    std::ofstream(scenario->syncFolder() / folder / name) << content;
                }
            }
            std::lock_guard lock(mutex);
            ids.merge(planted);
        };
        for (int f = 0; f < kFolders; ++f)
            fs::create_directories(scenario->syncFolder() / ("folder " + std::to_string(f)));
        std::vector<std::thread> planters;
        constexpr int kThreads = 8;
        for (int t = 0; t < kThreads; ++t)
            planters.emplace_back(plantFolderContents, t * kFolders / kThreads,
                                  (t + 1) * kFolders / kThreads);
        for (auto& thread : planters)
            thread.join();

        // The scan records the folder; then every record is marked synced with
        // its cloud id, as a finished first sync leaves it. (A first cycle
        // would also plan the linking of 100,000 local files to their cloud
        // copies, which is not what is measured here.)
        auto& manager = scenario->manager();
        QNLocalStateManager(manager.dbManager(), manager.settingsManager(), manager.constants())
            .scanLocalFilesAndRefreshDB(scenario->syncFolder(), {});
        auto records = scenario->database().getAllFiles();
        const std::string root = scenario->syncFolder().string();
        for (auto& record : records) {
            record.remoteId = ids.at(record.path.substr(root.size()));
            record.status = QNFileStatus::synced;
            record.lastSyncedHash = record.hash;
        }
        scenario->database().batchSaveOrUpdate(records);
        times.reset();
    }
};

SyncedTree& tree() {
    static auto* instance = new SyncedTree();
    return *instance;
}

// Seconds of one `find` walk of the synced folder.
double findWalk() {
    const std::string command =
        "find '" + tree().scenario->syncFolder().string() + "' -printf '%s %T@\\n' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("find failed");
    return secondsSince(start);
}

// Seconds of one listing by the minimal keep-alive client.
double keepAliveFetch() {
    const auto setup = tree().scenario->setup();
    const auto start = Clock::now();
    bench::KeepAliveListing(setup.backendURL, setup.accessToken).fetchAll();
    return secondsSince(start);
}

void BM_FindBaseline(benchmark::State& state) {
    for (auto _ : state)
        state.SetIterationTime(findWalk());
}
BENCHMARK(BM_FindBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_KeepAliveFetchBaseline(benchmark::State& state) {
    const auto setup = tree().scenario->setup();
    bench::KeepAliveListing::Result result;
    double cpu = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpuBefore = cpuSeconds();
        result = bench::KeepAliveListing(setup.backendURL, setup.accessToken).fetchAll();
        cpu += cpuSeconds() - cpuBefore;
        state.SetIterationTime(secondsSince(start));
    }
    state.counters["requests"] = double(result.requests);
    state.counters["MB"] = double(result.bytes) / 1e6;
    state.counters["client_cpu_s"] = cpu / double(state.iterations());
}
BENCHMARK(BM_KeepAliveFetchBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NoChangeFullCycle(benchmark::State& state) {
    SyncedTree& synced = tree();
    auto& scenario = *synced.scenario;
    int64_t added = 0;  // the largest rise of one cycle over the resident memory before it
    int64_t addedInStep[3] = {0, 0, 0};  // the same while each step ran
    // The largest rise of what malloc had handed out (live data, without what
    // it keeps freed): with QN_BENCH_HEAP=1 only, as reading it often slows
    // every allocation of the cycle.
    const bool watchHeap = std::getenv("QN_BENCH_HEAP") != nullptr;
    int64_t heapAdded = 0;
    double longestStall = 0;
    double total = 0;
    double cpu = 0;
    double baselines = 0;  // find + keep-alive fetch, measured before each cycle
    synced.times.reset();
    for (auto _ : state) {
        baselines += findWalk() + keepAliveFetch();
        malloc_trim(0);
        const int64_t idle = residentBytes();
        int64_t peak = idle;
        int64_t peakInStep[3] = {idle, idle, idle};
        const auto heapIdle = static_cast<int64_t>(mallinfo2().uordblks);
        int64_t heapPeak = heapIdle;
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling) {
                const int64_t now = residentBytes();
                peak = std::max(peak, now);
                int64_t& inStep = peakInStep[synced.times.step.load()];
                inStep = std::max(inStep, now);
                if (watchHeap)
                    heapPeak = std::max(heapPeak, static_cast<int64_t>(mallinfo2().uordblks));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        auto last = Clock::now();
        const auto heartbeat = qn::MainQueue::addRepeatingTimer(std::chrono::milliseconds(10), [&] {
            const auto now = Clock::now();
            longestStall =
                std::max(longestStall, std::chrono::duration<double>(now - last).count() - 0.010);
            last = now;
            return true;
        });
        const auto start = Clock::now();
        const double cpuBefore = cpuSeconds();
        const QNSyncStatus status = scenario.syncOnce();
        const double seconds = secondsSince(start);
        cpu += cpuSeconds() - cpuBefore;
        qn::MainQueue::cancelTimer(heartbeat);
        sampling = false;
        sampler.join();
        added = std::max(added, peak - idle);
        for (int step = 0; step < 3; ++step)
            addedInStep[step] = std::max(addedInStep[step], peakInStep[step] - idle);
        heapAdded = std::max(heapAdded, heapPeak - heapIdle);
        if (!(status == QNSyncStatus::idle()))
            state.SkipWithError(("the cycle ended with " + status.message()).c_str());
        const auto plan = scenario.planner().lastPlan();
        if (plan &&
            (!plan->downloads.empty() || !plan->uploads.empty() || !plan->deletions.empty()))
            state.SkipWithError("the synced tree was not in step");
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double cycles = static_cast<double>(state.iterations());
    state.counters["files"] = kFiles;
    const double scan = synced.times.local.load() / cycles;
    const double plan = synced.times.plan.load() / cycles;
    state.counters["scan_s"] = scan;
    state.counters["plan_s"] = plan;
    state.counters["fetch_and_rest_s"] = total / cycles - scan - plan;
    state.counters["agent_cpu_s"] = cpu / cycles;
    state.counters["rss_added_bytes_per_file"] = static_cast<double>(added) / kFiles;
    state.counters["of_which_in_fetch"] = static_cast<double>(addedInStep[0]) / kFiles;
    state.counters["in_local"] = static_cast<double>(addedInStep[1]) / kFiles;
    state.counters["in_plan"] = static_cast<double>(addedInStep[2]) / kFiles;
    if (watchHeap)
        state.counters["heap_in_use_added_bytes_per_file"] =
            static_cast<double>(heapAdded) / kFiles;
    state.counters["main_queue_longest_stall_ms"] = longestStall * 1000;
    state.counters["cycle_s"] = total / cycles;
    state.counters["goal_2x_find_plus_fetch_s"] = 2 * baselines / cycles;
    std::printf(
        "no-change cycle %.2f s (agent CPU %.2f s) against 2 x (find + keep-alive fetch) "
        "= %.2f s; %.0f bytes per file above idle (goal: under 1024)\n",
        total / cycles, cpu / cycles, 2 * baselines / cycles, static_cast<double>(added) / kFiles);
}
BENCHMARK(BM_NoChangeFullCycle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten no-change cycles in a row, as an idle agent runs them: the resident
// memory after the first and after the tenth (nothing is trimmed between).
void BM_TenNoChangeCycles(benchmark::State& state) {
    auto& scenario = *tree().scenario;
    for (auto _ : state) {
        const qn::testing::LogCapture log;
        double first = 0;
        double last = 0;
        double heapFirst = 0;
        double heapLast = 0;
        for (int cycle = 1; cycle <= 10; ++cycle) {
            if (!(scenario.syncOnce() == QNSyncStatus::idle()))
                state.SkipWithError("a cycle did not end idle");
            last = double(residentBytes()) / 1e6;
            // What the program holds, apart from what malloc keeps free.
            heapLast = double(mallinfo2().uordblks) / 1e6;
            std::printf("after cycle %2d: resident %.1f MB, heap in use %.1f MB\n", cycle, last,
                        heapLast);
            if (cycle == 1) {
                first = last;
                heapFirst = heapLast;
            }
        }
        state.counters["rss_after_1st_MB"] = first;
        state.counters["rss_after_10th_MB"] = last;
        state.counters["growth_pct"] = 100 * (last - first) / first;
        const auto lines = log.lines();
        state.counters["log_lines_per_cycle"] = double(lines.size()) / 10;
        std::map<std::string, int> kinds;  // a line's first words -> how often
        for (const auto& line : lines)
            ++kinds[line.substr(0, 60)];
        for (const auto& [kind, count] : kinds)
            std::printf("%6d x %s\n", count, kind.c_str());
        std::printf("log level %d: %.1f lines per no-change cycle (goal: under 20 a minute)\n",
                    int(QNLogger::currentLevel()), double(lines.size()) / 10);
        state.counters["heap_in_use_after_1st_MB"] = heapFirst;
        state.counters["heap_in_use_after_10th_MB"] = heapLast;
        std::printf(
            "resident memory after 1 no-change cycle %.1f MB, after 10 %.1f MB (%+.1f %%; "
            "goal within 5 %%)\n",
            first, last, 100 * (last - first) / first);
    }
}
BENCHMARK(BM_TenNoChangeCycles)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
