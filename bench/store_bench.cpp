// The file-record store at 100,000 records: batch writing (beside the same
// rows inserted by one prepared statement), lookups by path,
// the cursor walk, the bulk read into a map by path, and the child listing of one folder (beside a
// bare range query on the path index of the same file, through SQLite's C interface).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <random>
#include <unordered_map>

#include "core/store/QNDatabaseManager.h"
#include "platform/Dates.h"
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
const qn::testing::TempHome& benchHome() {
    static qn::testing::TempHome home;
    return home;
}
std::filesystem::path populatedFolder() {
    return benchHome().root() / "populated";
}

QNDatabaseManager& populated() {
    static const auto db = [] {
        auto manager = std::make_shared<QNDatabaseManager>(populatedFolder());
        for (int folder = 0; folder < kFolders; ++folder) {
            auto records = makeRecords(folder, folder + 1);
            manager->batchSaveOrUpdate(records);
        }
        return manager;
    }();
    return *db;
}

// Waits on the disk: rates from wall time.
void BM_BatchSaveOrUpdate(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto records = makeRecords();
        auto db = std::make_unique<QNDatabaseManager>(benchHome().root() /
                                                      ("batch-" + std::to_string(run++)));
        state.ResumeTiming();
        db->batchSaveOrUpdate(records);
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_BatchSaveOrUpdate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor for the batch above: the same rows inserted by one prepared
// INSERT in one transaction, through SQLite's C interface, into a fresh store
// file (the same schema, write-ahead log and synchronous=NORMAL).
void BM_InsertBaseline(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto records = makeRecords();
        const auto folder = benchHome().root() / ("insert-" + std::to_string(run++));
        QNDatabaseManager{folder};  // the schema
        sqlite3* db = nullptr;
        sqlite3_open((folder / QNDatabaseManager::kFileName).c_str(), &db);
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO qnFileRecord (id, remoteId, path, lastModified, hash, "
                           "lastSyncedHash, inode, fileSize, status, failureCount, device, "
                           "birthTime) VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, 0, NULL, NULL)",
                           -1, &insert, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const auto& r : records) {
            const std::string modified = qn::dates::formatDatabase(r.lastModified);
            sqlite3_bind_text(insert, 1, r.remoteId->c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, r.path.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, modified.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, r.hash.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 5, r.lastSyncedHash->c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 6, *r.inode);
            sqlite3_bind_int64(insert, 7, *r.fileSize);
            sqlite3_bind_text(insert, 8, "synced", -1, SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                state.SkipWithError("an insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_finalize(insert);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_InsertBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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

// The bulk read a scan starts with: every record into a map by path.
void BM_AddFileRecordsByPath(benchmark::State& state) {
    auto& db = populated();
    for (auto _ : state) {
        std::unordered_map<std::string, QNFileRecord> byPath;
        db.addFileRecordsByPath(byPath);
        benchmark::DoNotOptimize(byPath);
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_AddFileRecordsByPath)->Unit(benchmark::kMillisecond);

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
int64_t statusBytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name + ":"))
            return std::stoll(line.substr(name.size() + 1)) * 1024;
    }
    return 0;
}

// Also reports how far one listing raises the process's peak resident size.
void BM_GetChildRecords(benchmark::State& state) {
    auto& db = populated();
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
    const int64_t before = statusBytes("VmRSS");
    db.getChildRecords(kRoot + "Project 42");
    state.counters["peak_growth_KiB"] = double(statusBytes("VmHWM") - before) / 1024;
    for (auto _ : state) {
        auto children = db.getChildRecords(kRoot + "Project 42");
        benchmark::DoNotOptimize(children);
    }
}
BENCHMARK(BM_GetChildRecords)->Unit(benchmark::kMillisecond);

// The same 1,000 children by a bare range query on the path index: the
// floor for the listing above (rows are read, not turned into records).
void BM_PathRangeQueryBaseline(benchmark::State& state) {
    populated();
    sqlite3* db = nullptr;
    const auto file = populatedFolder() / QNDatabaseManager::kFileName;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the database");
        return;
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, remoteId, path, lastModified, hash, lastSyncedHash, inode, "
                       "fileSize, status, failureCount FROM qnFileRecord "
                       "WHERE path >= ?1 AND path < ?2 ORDER BY id",
                       -1, &select, nullptr);
    const std::string from = kRoot + "Project 42/", to = kRoot + "Project 420";
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_bind_text(select, 1, from.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(select, 2, to.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW)
            ++rows;
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (rows != state.iterations() * kFilesPerFolder)
        state.SkipWithError("the range query found another number of rows");
}
BENCHMARK(BM_PathRangeQueryBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
