// A cloud rename of a folder holding 100,000 records, applied locally (the
// folder renamed on disk, every record below it re-rooted, the folder's own
// record saved), beside the sqlite3 command running the equivalent single
// UPDATE on a copy of the same database. Both work on files in the same
// temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/config/QNSettingsManager.h"
#include "core/store/QNDatabaseManager.h"
#include "structure_ops/QNStructureOps.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/StubAPIService.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 100;
// Counts the subfolder's own record too: 1 folder + 999 files = 1,000 records, and 100 such
// subfolders give the 100,000.
constexpr int kFilesPerFolder = 1000;  // 100,000 records below the folder
constexpr int kOutside = 1000;         // and some beside it

// Created on the first call and kept until the process exits, so both benchmarks share one sync
// folder and one template store.
const qn::testing::TempHome& benchHome() {
    static qn::testing::TempHome home;
    return home;
}
fs::path syncFolder() {
    return benchHome().root() / "sync";
}
std::string oldFolder() {
    return (syncFolder() / "Big").string();
}
std::string newFolder() {
    return (syncFolder() / "Renamed").string();
}
fs::path templateStore() {
    return benchHome().root() / "template";
}

// A file's hash is made from its number.
QNFileRecord record(const std::string& path, int n, bool folder = false) {
    const std::string hash = folder ? "DIR" : "d41d8cd98f00b204e9800998" + std::to_string(n);
    QNFileRecord r;
    r.remoteId = "6650c0ffee" + std::to_string(1'000'000 + n);
    r.path = path;
    r.lastModified = qn::fromSecondsSince1970(1'700'000'000.0 + n);
    r.hash = hash;
    // Equal to the current hash, so the record reads as unchanged since its last sync.
    r.lastSyncedHash = hash;
    r.inode = 5'000'000 + n;
    r.fileSize = 4096 + n;
    r.status = QNFileStatus::synced;
    return r;
}

// The database every run starts from, written once.
void writeTemplate() {
    // The static's initialiser runs once per process, so the second benchmark to call this reuses
    // the template. The manager is destroyed as the lambda returns, before freshCopy copies its
    // directory.
    static const bool written = [] {
        fs::create_directories(syncFolder() / "Big");
        QNDatabaseManager db(templateStore());
        int n = 0;
        // The folder takes number 0 and so the id 6650c0ffee1000000, which BM_RemoteFolderRename
        // gives its cloud document. Numbering another record first would break that match.
        std::vector<QNFileRecord> batch{record(oldFolder(), n++, true)};
        for (int folder = 0; folder < kFolders; ++folder) {
            const std::string sub = oldFolder() + "/Project " + std::to_string(folder);
            batch.push_back(record(sub, n++, true));
            for (int file = 0; file < kFilesPerFolder - 1; ++file)
                batch.push_back(record(sub + "/document-" + std::to_string(file) + ".txt", n++));
            // Saves one subfolder at a time: 1,001 records in the first batch, which also carries
            // the top folder, then 1,000 in each later one.
            db.batchSaveOrUpdate(batch);
            batch.clear();
        }
        // These paths start with the old folder's name but not with the name and a slash, so a
        // rename matching on the bare prefix would wrongly move them too.
        for (int file = 0; file < kOutside; ++file)
            batch.push_back(
                record((syncFolder() / "Big beside" / std::to_string(file)).string(), n++));
        db.batchSaveOrUpdate(batch);
        return true;
    }();
    (void)written;
}

// A fresh copy of the template store; the folder back under its old name.
fs::path freshCopy(const std::string& name) {
    const fs::path copy = benchHome().root() / name;
    // Clears what the previous iteration left under this name, so each run starts with the old
    // paths in the database.
    fs::remove_all(copy);
    fs::copy(templateStore(), copy, fs::copy_options::recursive);
    // An earlier engine run leaves the folder on disk under its new name; the next one needs it
    // back under the name the copied records hold.
    if (fs::exists(newFolder()))
        fs::rename(newFolder(), oldFolder());
    return copy;
}

// Wires a QNStructureOps by hand to a real database and settings manager, with a stub API and
// callbacks that do nothing, so that the rename runs without a sync manager around it.
struct Engine {
    explicit Engine(const fs::path& store) {
        db = std::make_shared<QNDatabaseManager>(store);
        settings = std::make_shared<QNSettingsManager>(
            std::make_shared<qn::testing::InMemoryKeyValueStore>(),
            std::make_shared<qn::testing::FakeConfig>(syncFolder().string()), throttler);
        QNTransferContext transfer;
        transfer.api = std::make_shared<qn::testing::StubAPIService>();
        transfer.db = db;
        transfer.settings = settings;
        transfer.downloadTracker = std::make_shared<DownloadTracker>();
        transfer.uploadTracker = std::make_shared<UploadTracker>();
        transfer.recentDownloads = std::make_shared<RecentDownloads>();
        transfer.recentUploads = std::make_shared<RecentUploads>();
        transfer.recentlyTrashed = std::make_shared<RecentlyTrashed>();
        transfer.suspendWatcher = [] {};
        transfer.unsuspendWatcher = [] {};
        transfer.setLastSyncedFile = [](const std::string&) {};
        transfer.addPendingConflict = [](QNConflictEvent) {};
        QNStructureContext context;
        context.transfers = std::make_shared<QNTransfers>(std::move(transfer));
        context.setSyncStatus = [](QNSyncStatus) {};
        context.pendingConflicts = [] { return std::vector<QNConflictEvent>{}; };
        context.setPendingConflicts = [](std::vector<QNConflictEvent>) {};
        context.requestSync = [] {};
        ops = std::make_unique<QNStructureOps>(std::move(context));
    }

    // Members are destroyed in reverse order: ops goes first and the throttler, which the settings
    // manager was given, last.
    QNBandwidthThrottler throttler;
    std::shared_ptr<QNDatabaseManager> db;
    std::shared_ptr<QNSettingsManager> settings;
    std::unique_ptr<QNStructureOps> ops;
};

void BM_RemoteFolderRename(benchmark::State& state) {
    writeTemplate();
    CofferDocument doc;
    doc.id = "6650c0ffee1000000";
    // Has to agree with newFolder(), whose path the check after the rename looks up.
    doc.name = "Renamed";
    doc.objectType = "project";
    doc.updatedAt = "2024-05-01T09:30:00Z";
    for (auto _ : state) {
        state.PauseTiming();
        // Copying the store and opening it happen while the timer is paused, so
        // performRemoteRename is what gets measured.
        auto engine = std::make_unique<Engine>(freshCopy("ours"));
        const auto folder = engine->db->getFileRecordByPath(oldFolder()).value();
        state.ResumeTiming();
        engine->ops->performRemoteRename(folder, doc);
        state.PauseTiming();
        // A spot check on the last record written below the folder: subfolders run from 0 to 99
        // and files from 0 to 998.
        if (!engine->db->getFileRecordByPath(newFolder() + "/Project 99/document-998.txt"))
            state.SkipWithError("the records were not re-rooted");
        // Destroys the engine off the clock, and before the next freshCopy deletes the store it
        // was using.
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_RemoteFolderRename)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3CommandUpdate(benchmark::State& state) {
    writeTemplate();
    // substr counts from 1, so starting at size + 1 keeps what follows the old name. With an old
    // path of 11 characters, "/t/sync/Big/Project 0" is cut from character 12, leaving "/Project
    // 0" to append to the new name; the folder's own row leaves an empty rest and becomes exactly
    // the new name. "Big beside" stays outside the range because a space sorts before a slash.
    const std::string old = oldFolder();
    // Every path that is the folder or begins with it and "/" ('0' follows '/').
    const std::string sql = "UPDATE qnFileRecord SET path = '" + newFolder() +
                            "' || substr(path, " + std::to_string(old.size() + 1) +
                            ") WHERE path = '" + old + "' OR (path >= '" + old + "/' AND path < '" +
                            old + "0');";
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path file = freshCopy("sqlite3") / QNDatabaseManager::kFileName;
        const std::string command = "sqlite3 '" + file.string() + "' \"" + sql + "\"";
        state.ResumeTiming();
        // The time covers starting the shell and sqlite3 and opening the database as well as the
        // UPDATE.
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sqlite3 failed");
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
// Wall time is needed here because the work is done in a child process, whose CPU time the
// benchmark's own thread does not show; the engine's run uses the same clock so the two compare.
BENCHMARK(BM_Sqlite3CommandUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
