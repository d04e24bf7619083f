// The file-record store at 100,000 records: batch writing, lookups by path,
// the cursor walk and the child listing of one folder.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "core/store/QNDatabaseManager.h"
#include "support/TempHome.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;  // 100,000 records in all
const std::string kRoot = "/home/someone/Documents/Coffer/";

std::string filePath(int folder, int file) {
    return kRoot + "Project " + std::to_string(folder) + "/document-" + std::to_string(file) +
           ".txt";
}

// The records of the folders [first, last).
std::vector<QNFileRecord> makeRecords(int first = 0, int last = kFolders) {
    std::vector<QNFileRecord> records;
    records.reserve((last - first) * kFilesPerFolder);
    for (int folder = first; folder < last; ++folder) {
        for (int file = 0; file < kFilesPerFolder; ++file) {
            QNFileRecord r;
            const int n = folder * kFilesPerFolder + file;
            r.remoteId = "6650c0ffee" + std::to_string(1'000'000 + n);
            r.path = filePath(folder, file);
            r.lastModified = qn::fromSecondsSince1970(1'700'000'000.0 + n);
            r.hash = "d41d8cd98f00b204e9800998" + std::to_string(10'000'000 + n);
            r.lastSyncedHash = r.hash;
            r.inode = 5'000'000 + n;
            r.fileSize = 4096 + n;
            r.status = QNFileStatus::synced;
            records.push_back(std::move(r));
        }
    }
    return records;
}

// One populated database shared by the read benchmarks, written a folder at a
// time so that the process's peak memory shows the reads, not the set-up.
QNDatabaseManager& populated() {
    static qn::testing::TempHome home;
    static const auto db = [] {
        auto manager = std::make_shared<QNDatabaseManager>(home.root() / "populated");
        for (int folder = 0; folder < kFolders; ++folder) {
            auto records = makeRecords(folder, folder + 1);
            manager->batchSaveOrUpdate(records);
        }
        return manager;
    }();
    return *db;
}

void BM_BatchSaveOrUpdate(benchmark::State& state) {
    qn::testing::TempHome home;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto records = makeRecords();
        auto db = std::make_unique<QNDatabaseManager>(home.root() / std::to_string(run++));
        state.ResumeTiming();
        db->batchSaveOrUpdate(records);
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_BatchSaveOrUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetFileRecordByPath(benchmark::State& state) {
    auto& db = populated();
    std::mt19937 random(42);
    std::uniform_int_distribution<int> folder(0, kFolders - 1), file(0, kFilesPerFolder - 1);
    for (auto _ : state) {
        auto record = db.getFileRecordByPath(filePath(folder(random), file(random)));
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_GetFileRecordByPath)->Unit(benchmark::kMicrosecond);

void BM_ForEachFileRecord(benchmark::State& state) {
    auto& db = populated();
    for (auto _ : state) {
        int64_t count = 0;
        db.forEachFileRecord([&](const QNFileRecord& r) { count += r.fileSize.value_or(0) > 0; });
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_ForEachFileRecord)->Unit(benchmark::kMillisecond);

void BM_GetChildRecords(benchmark::State& state) {
    auto& db = populated();
    for (auto _ : state) {
        auto children = db.getChildRecords(kRoot + "Project 42");
        benchmark::DoNotOptimize(children);
    }
}
BENCHMARK(BM_GetChildRecords)->Unit(benchmark::kMillisecond);

}  // namespace
