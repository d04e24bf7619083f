// Planning at 100,000 items, on a real folder and a real record database:
// - every item unchanged, linked to its cloud document;
// - every item new (never uploaded) against an empty listing;
// beside a plain hash join of the same paths (one unordered_map lookup per
// document) and the no-change scan of the same tree. Reported per item: time,
// and the peak of heap bytes the measured call held (operator new is counted
// in this program). The digests planning computes are counted too: an
// unchanged item must not be hashed.
//
// The tree lives under $QN_BENCH_DIR (default /dev/shm when it is writable),
// so that setting up 100,000 files and records costs seconds, not minutes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <unordered_map>

#include "core/model/QNSyncConstants.h"
#include "core/store/QNDatabaseManager.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "local_changes/QNLocalStateManager.h"
#include "planning/QNLocalPlanningFileSystem.h"
#include "planning/QNSyncReconciler.h"
#include "platform/Dates.h"
#include "support/FakeSettingsManager.h"

namespace {

std::atomic<size_t> heapNow{0};
std::atomic<size_t> heapPeak{0};

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    const size_t now = heapNow += malloc_usable_size(p);
    size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void operator delete(void* p) noexcept {
    if (p != nullptr)
        heapNow -= malloc_usable_size(p);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;  // 100,000 items in all
constexpr int64_t kItems = int64_t{kFolders} * kFilesPerFolder;

// The real folder view, counting the digests asked of it.
class CountingFileSystem final : public QNPlanningFileSystem {
  public:
    std::atomic<int64_t> digests{0};
    QNItemKind kind(const std::string& path) override { return real_.kind(path); }
    std::optional<QNFileMetadata> metadata(const std::string& path) override {
        return real_.metadata(path);
    }
    std::optional<std::string> md5(const std::string& path) override {
        ++digests;
        return real_.md5(path);
    }
    void walk(const std::string& root, bool includeHidden,
              const std::function<bool(const QNFolderEntry&)>& visit) override {
        real_.walk(root, includeHidden, visit);
    }
    std::optional<std::string> moveItem(const std::string& root, const std::string& from,
                                        const std::string& to) override {
        return real_.moveItem(root, from, to);
    }

  private:
    QNLocalPlanningFileSystem real_;
};

fs::path benchBase() {
    if (const char* dir = std::getenv("QN_BENCH_DIR"))
        return dir;
    return ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
}

std::string relative(int folder, int file) {
    return "Project " + std::to_string(folder) + "/document-" + std::to_string(file) + ".txt";
}

// One tree of 100,000 small files and a database of their records, linked
// (with a listing of their documents) or local-only.
struct Tree {
    fs::path base;
    fs::path root;
    std::shared_ptr<QNDatabaseManager> db;
    std::vector<QNFileRecord> records;
    std::vector<CofferDocument> listing;

    Tree(const std::string& name, bool linked) {
        base = benchBase() / ("qn-planning-bench-" + std::to_string(::getpid()) + "-" + name);
        root = base / "Coffer";
        fs::remove_all(base);
        db = std::make_shared<QNDatabaseManager>(base / "db");
        const auto updated = qn::dates::formatRfc3339Millis(qn::fromSecondsSince1970(1.6e9));
        for (int folder = 0; folder < kFolders; ++folder) {
            fs::create_directories(root / ("Project " + std::to_string(folder)));
            std::vector<QNFileRecord> batch;
            for (int file = 0; file < kFilesPerFolder; ++file) {
                const auto path = root / relative(folder, file);
                std::ofstream(path) << "content of " << folder << "/" << file;
                const auto metadata = QNHasher::metadata(path);
                QNFileRecord r;
                r.path = path.string();
                r.hash = *QNHasher::md5(path);
                r.lastModified = metadata->modificationDate;
                takeIdentity(r, *metadata);
                r.status = linked ? QNFileStatus::synced : QNFileStatus::pendingUpload;
                if (linked) {
                    const auto id = "doc-" + std::to_string(folder * kFilesPerFolder + file);
                    r.remoteId = id;
                    r.lastSyncedHash = r.hash;
                    CofferDocument doc;
                    doc.id = id;
                    doc.name = "document-" + std::to_string(file) + ".txt";
                    doc.fullPath = "/" + relative(folder, file);
                    doc.objectType = "document";
                    doc.status = "active";
                    doc.md5 = r.hash;
                    doc.updatedAt = updated;
                    doc.createdAt = updated;
                    listing.push_back(std::move(doc));
                }
                batch.push_back(std::move(r));
            }
            db->batchSaveOrUpdate(batch);
            records.insert(records.end(), batch.begin(), batch.end());
        }
    }
    ~Tree() { fs::remove_all(base); }
};

Tree& linkedTree() {
    static Tree tree("linked", true);
    return tree;
}

Tree& newTree() {
    static Tree tree("new", false);
    return tree;
}

// Runs `run(prepare())` once per iteration, timing only `run`. Reports the
// time per item and the most heap bytes one run held beyond what it was given.
template <class Prepare, class Run>
void measure(benchmark::State& state, Prepare&& prepare, Run&& run) {
    size_t peak = 0;
    std::chrono::nanoseconds elapsed{0};
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto input = prepare();
            heapPeak = heapNow.load();
            const size_t before = heapNow.load();
            const auto start = std::chrono::steady_clock::now();
            state.ResumeTiming();
            auto output = run(std::move(input));
            state.PauseTiming();
            elapsed += std::chrono::steady_clock::now() - start;
            peak = std::max(peak, heapPeak.load() - before);
            benchmark::DoNotOptimize(output);
        }  // what the run made is freed untimed
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ns_per_item"] =
        static_cast<double>(elapsed.count()) / runs / static_cast<double>(kItems);
    state.counters["peak_bytes_per_item"] = static_cast<double>(peak) / static_cast<double>(kItems);
}

void planOnce(benchmark::State& state, Tree& tree, const std::vector<CofferDocument>& listing,
              QNSyncMode mode) {
    auto settings = std::make_shared<qn::testing::FakeSettingsManager>();
    settings->config->setSyncFolderPath(tree.root.string());
    settings->mode = mode;
    auto fileSystem = std::make_shared<CountingFileSystem>();
    const QNSyncContext context{
        tree.db, std::make_shared<RecentDownloads>(), std::make_shared<RecentUploads>(),
        std::make_shared<DownloadTracker>(), std::make_shared<UploadTracker>()};
    QNSyncReconciler reconciler(context, settings, fileSystem);
    size_t planned = 0;
    measure(
        state, [&] { return tree.records; },  // the scan's records, handed over by value
        [&](std::vector<QNFileRecord> records) {
            auto plan = reconciler.calculateSyncPlan(listing, tree.root, std::move(records));
            planned = plan.downloads.size() + plan.uploads.size();
            return plan;
        });
    state.counters["digests"] = static_cast<double>(fileSystem->digests.load());
    state.counters["planned"] = static_cast<double>(planned);
}

void BM_PlanUnchangedLinked(benchmark::State& state) {
    auto& tree = linkedTree();
    planOnce(state, tree, tree.listing, static_cast<QNSyncMode>(state.range(0)));
}
BENCHMARK(BM_PlanUnchangedLinked)
    ->Arg(static_cast<int>(QNSyncMode::bidirectional))
    ->Arg(static_cast<int>(QNSyncMode::cloudOnly))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_PlanNewLocalFilesEmptyListing(benchmark::State& state) {
    planOnce(state, newTree(), {}, static_cast<QNSyncMode>(state.range(0)));
}
BENCHMARK(BM_PlanNewLocalFilesEmptyListing)
    ->Arg(static_cast<int>(QNSyncMode::bidirectional))
    ->Arg(static_cast<int>(QNSyncMode::cloudOnly))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The floor: each document's place in the folder looked up among the records.
void BM_HashJoinOfTheSamePaths(benchmark::State& state) {
    auto& tree = linkedTree();
    measure(
        state, [] { return 0; },
        [&](int) {
            std::unordered_map<std::string, const QNFileRecord*> byPath;
            byPath.reserve(tree.records.size());
            for (const auto& record : tree.records)
                byPath.emplace(record.path, &record);
            size_t matched = 0;
            const std::string root = tree.root.string();
            for (const auto& doc : tree.listing)
                matched += byPath.count(root + *doc.fullPath);
            return matched;
        });
}
BENCHMARK(BM_HashJoinOfTheSamePaths)->Unit(benchmark::kMillisecond)->Iterations(3);

// The scan that precedes planning in every full cycle, nothing changed.
void BM_NoChangeScan(benchmark::State& state) {
    auto& tree = linkedTree();
    auto settings = std::make_shared<qn::testing::FakeSettingsManager>();
    settings->config->setSyncFolderPath(tree.root.string());
    const QNLocalStateManager localState(tree.db, settings,
                                         QNSyncConstants(3, 3, 50, 100, 1.0, 0, 0));
    measure(
        state, [] { return 0; },
        [&](int) { return localState.scanLocalFilesAndRefreshDB(tree.root); });
}
BENCHMARK(BM_NoChangeScan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
