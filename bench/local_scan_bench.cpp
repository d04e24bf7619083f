// Local change detection on a generated tree of 100,000 files in 5,000
// folders, each side by side with a command-line baseline in the same run:
// the first scan and a no-change scan against `find DIR -printf '%s %T@\n'`,
// rename detection after 1,000 files were renamed, hashing one 1 GiB file and
// 10,000 files of 4 KiB against `md5sum`. The scan reports resident memory
// per tracked file (the heap the returned map holds), and the two halves of a
// no-change scan (reading the records, the walk) on their own. The digests
// report their CPU seconds per iteration (cpu_s) beside md5sum's; run them
// alone with --benchmark_filter=Md5 (no tree is made then).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "core/config/QNSettingsManager.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/QNFolderWalker.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNLocalStateManager.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 5000;
constexpr int kFilesPerFolder = 20;
constexpr int kRenamed = 1000;

struct Bench {
    qn::testing::TempHome home;
    fs::path tree = home.root() / "tree";
    std::shared_ptr<QNDatabaseManager> db;
    std::shared_ptr<QNSettingsManager> settings;
    QNBandwidthThrottler throttler;
    std::unique_ptr<QNLocalStateManager> manager;

    Bench() {
        for (int f = 0; f < kFolders; ++f) {
            const fs::path folder =
                tree / ("group" + std::to_string(f / 100)) / ("folder" + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i)
                std::ofstream(folder / ("file" + std::to_string(i) + ".txt"))
                    << "content of " << f << "/" << i;
        }
        db = std::make_shared<QNDatabaseManager>(home.root() / "store");
        settings = std::make_shared<QNSettingsManager>(
            std::make_shared<qn::testing::InMemoryKeyValueStore>(),
            std::make_shared<qn::testing::FakeConfig>(tree.string()), throttler);
        manager = std::make_unique<QNLocalStateManager>(
            db, settings, QNSyncConstants(4, 4, 50, 100, 1.0, 2'000'000'000, 0));
    }
    ~Bench() { fs::remove_all(home.root()); }
};

Bench& bench() {
    static Bench b;
    return b;
}

// Bytes the allocator has handed out and not taken back: what a live map holds.
long allocatedBytes() {
    return static_cast<long>(mallinfo2().uordblks);
}

void runShell(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

void BM_FindWalk(benchmark::State& state) {
    const std::string command =
        "find '" + bench().tree.string() + "' -printf '%s %T@\\n' >/dev/null";
    for (auto _ : state)
        runShell(command);
}

void BM_FirstScan(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        bench().db->clearAll();
        state.ResumeTiming();
        benchmark::DoNotOptimize(bench().manager->scanLocalFilesAndRefreshDB(bench().tree));
    }
}

void BM_NoChangeScan(benchmark::State& state) {
    bench().db->clearAll();
    bench().manager->scanLocalFilesAndRefreshDB(bench().tree);
    size_t tracked = 0;
    long before = 0, after = 0;
    for (auto _ : state) {
        before = allocatedBytes();
        auto map = bench().manager->scanLocalFilesAndRefreshDB(bench().tree);
        after = allocatedBytes();
        tracked = map.size();
        benchmark::DoNotOptimize(map);
    }
    state.counters["tracked"] = static_cast<double>(tracked);
    state.counters["heap_bytes_per_tracked_file"] =
        tracked ? static_cast<double>(after - before) / static_cast<double>(tracked) : 0;
}

// The two halves of a no-change scan: reading the records (as the scan does,
// and, for comparison, one callback per record copied into the map), and the walk.
void BM_LoadRecords(benchmark::State& state) {
    for (auto _ : state) {
        QNRecordMap map;
        bench().db->addFileRecordsByPath(map);
        benchmark::DoNotOptimize(map);
    }
}

void BM_LoadRecordsThroughCallback(benchmark::State& state) {
    for (auto _ : state) {
        QNRecordMap map;
        bench().db->forEachFileRecord(
            [&](const QNFileRecord& record) { map.emplace(record.path, record); });
        benchmark::DoNotOptimize(map);
    }
}

void BM_WalkOnly(benchmark::State& state) {
    for (auto _ : state) {
        size_t items = 0;
        QNFolderWalker::walk(bench().tree, [&](const QNWalkItem&) {
            ++items;
            return QNWalkStep::enter;
        });
        benchmark::DoNotOptimize(items);
    }
}

void BM_RenameDetection(benchmark::State& state) {
    Bench& b = bench();
    b.db->clearAll();
    b.manager->scanLocalFilesAndRefreshDB(b.tree);
    // The first kRenamed folders each lose their first file under a new name.
    for (int f = 0; f < kRenamed; ++f) {
        const fs::path folder =
            b.tree / ("group" + std::to_string(f / 100)) / ("folder" + std::to_string(f));
        fs::rename(folder / "file0.txt", folder / "renamed0.txt");
    }
    const auto records = b.db->getAllFiles();
    size_t pairs = 0;
    for (auto _ : state)
        pairs = b.manager->detectRenames(b.tree, records).size();
    state.counters["pairs"] = static_cast<double>(pairs);
    for (int f = 0; f < kRenamed; ++f) {
        const fs::path folder =
            b.tree / ("group" + std::to_string(f / 100)) / ("folder" + std::to_string(f));
        fs::rename(folder / "renamed0.txt", folder / "file0.txt");
    }
}

// The hashing inputs, in a folder of their own: they are made before the
// first timed iteration (making them inside it, with the 100,000-file tree,
// once counted towards the digest's time).
struct HashingInputs {
    fs::path folder;
    fs::path bigFile;
    fs::path smallFiles;

    HashingInputs() {
        char name[] = "/tmp/qn-hash-bench.XXXXXX";
        folder = ::mkdtemp(name);
        bigFile = folder / "one-gibibyte";
        smallFiles = folder / "small";
        fs::create_directories(smallFiles);
        runShell("head -c 1073741824 /dev/urandom > '" + bigFile.string() + "'");
        runShell("cd '" + smallFiles.string() +
                 "' && for i in $(seq 1 10000); do head -c 4096 /dev/urandom > f$i; done");
    }
    ~HashingInputs() { fs::remove_all(folder); }
};

const HashingInputs& hashing() {
    static const HashingInputs inputs;
    return inputs;
}

// CPU seconds (user and system) of this process and of its waited-for children.
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times `body` `state` times; reports CPU seconds per iteration of `who`.
template <class Body>
void timedWithCpu(benchmark::State& state, int who, Body body) {
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(who);
        body();
        cpu += cpuSeconds(who) - before;
    }
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void BM_Md5OneGiB(benchmark::State& state) {
    const fs::path& file = hashing().bigFile;
    timedWithCpu(state, RUSAGE_SELF, [&] { benchmark::DoNotOptimize(QNHasher::md5(file)); });
    state.SetBytesProcessed(state.iterations() * (int64_t{1} << 30));
}

void BM_Md5sumOneGiB(benchmark::State& state) {
    const std::string command = "md5sum '" + hashing().bigFile.string() + "' >/dev/null";
    timedWithCpu(state, RUSAGE_CHILDREN, [&] { runShell(command); });
    state.SetBytesProcessed(state.iterations() * (int64_t{1} << 30));
}

void BM_Md5TenThousandSmall(benchmark::State& state) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(hashing().smallFiles))
        files.push_back(entry.path());
    timedWithCpu(state, RUSAGE_SELF, [&] {
        for (const auto& file : files)
            benchmark::DoNotOptimize(QNHasher::md5(file));
    });
}

void BM_Md5sumTenThousandSmall(benchmark::State& state) {
    const std::string command = "cd '" + hashing().smallFiles.string() +
                                "' && find . -type f -print0 | xargs -0 md5sum >/dev/null";
    timedWithCpu(state, RUSAGE_CHILDREN, [&] { runShell(command); });
}

}  // namespace

BENCHMARK(BM_FindWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstScan)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NoChangeScan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadRecords)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadRecordsThroughCallback)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WalkOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RenameDetection)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Md5OneGiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Md5sumOneGiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Md5TenThousandSmall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Md5sumTenThousandSmall)->Unit(benchmark::kMillisecond)->Iterations(3);
