// Scenarios of the whole engine (planning, transfers, structure operations)
// against the local back end under conditions that come from outside: another
// program reading the engine's database while it syncs, a back end that
// answers slowly, names the other side cannot hold.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <iostream>
#include <set>

#include "FullEngine.h"
#include "structure_ops/QNStructureOps.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/scenario/Sentinel.h"
#include "support/scenario/SyncScenario.h"
#include "transfers/QNTransfers.h"

using namespace qn::testing;
namespace fs = std::filesystem;

namespace {

// A program of its own reading the database (a backup tool, an indexer, the
// sqlite3 shell): a read transaction held open until it is destroyed.
class OutsideReader {
  public:
    explicit OutsideReader(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        exec("BEGIN");
        exec("SELECT count(*) FROM qnFileRecord");
    }
    ~OutsideReader() {
        exec("COMMIT");
        sqlite3_close(db_);
    }
    OutsideReader(const OutsideReader&) = delete;
    OutsideReader& operator=(const OutsideReader&) = delete;

  private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3* db_ = nullptr;
};

class HardConditionsScenario : public ::testing::Test {
  protected:
    // The engine with every part installed.
    void start(SyncScenario::Options options = {}) {
        options.customise = [](QNSyncManagerDependencies& deps) {
            deps.transferOperations = [](QNSyncManagerView& view) {
                return QNTransfers::create(view);
            };
            deps.structureOperations = [](QNSyncManagerView& view) {
                return QNStructureOps::create(view);
            };
            deps.renamePass = [](QNSyncManagerView& view) { return QNStructureOps::create(view); };
        };
        scenario_ = std::make_unique<SyncScenario>(std::move(options));
        sentinel_.emplace(folder());
    }
    void TearDown() override {
        if (HasFailure() || std::getenv("QN_SCENARIO_LOG"))
            printLastLines(engineLog_);
        if (sentinel_)
            sentinel_->expectUntouched();
    }

    SyncScenario& scenario() { return *scenario_; }
    fs::path folder() { return scenario().syncFolder(); }
    fs::path databaseFile() { return scenario().databaseFolder() / "QNCofferSync.sqlite"; }

    LogCapture engineLog_;
    std::unique_ptr<SyncScenario> scenario_;
    std::optional<Sentinel> sentinel_;
};

}  // namespace

// A backup tool holds a read transaction on the database through a first
// upload: no write of the engine fails, and every record ends synced.
TEST_F(HardConditionsScenario, AnOutsideReaderOfTheDatabaseFailsNoWrite) {
    start();
    writeFile(folder() / "first.txt", "before the reader");
    ASSERT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    for (int folderNo = 0; folderNo < 4; ++folderNo) {
        for (int file = 0; file < 50; ++file) {
            writeFile(folder() / ("Folder " + std::to_string(folderNo)) /
                          ("file " + std::to_string(file) + ".txt"),
                      "content " + std::to_string(folderNo * 100 + file));
        }
    }
    {
        OutsideReader reader(databaseFile());
        EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
        EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    }

    EXPECT_EQ(engineLog_.count("database is locked"), 0u);
    EXPECT_EQ(engineLog_.count("FAILED"), 0u);
    const auto records = scenario().database().getAllFiles();
    EXPECT_EQ(records.size(), 205u);
    for (const auto& record : records) {
        EXPECT_EQ(record.status, QNFileStatus::synced) << record.path;
        EXPECT_TRUE(record.remoteId) << record.path;
    }
    EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
}

// A listing answered a few bytes a second: the request ends at the client's
// low-speed limit (shortened here to seconds) as a network failure, the
// cycle fails and says why, and the next cycle after the back end recovers
// syncs. Without the limit the cycle would wait for the whole answer.
TEST_F(HardConditionsScenario, ASlowAnswerFailsTheCycleWithinTheLimitAndTheNextOneSyncs) {
    SyncScenario::Options options;
    options.requestLimits.connectTimeout = std::chrono::seconds(2);
    options.requestLimits.lowSpeedBytesPerSecond = 1024;
    options.requestLimits.lowSpeedTime = std::chrono::seconds(2);
    start(options);
    scenario().plantFile("from the cloud.txt", "arrives once the back end is well");
    scenario().addFault({{"path", "/api/coffer"}, {"method", "GET"}, {"bytesPerSecond", 20}});

    const std::string tooSlow =
        "Operation too slow. Less than 1024 bytes/sec transferred the last 2 seconds";
    EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::error("Sync failed: " + tooSlow));
    EXPECT_EQ(engineLog_.count("[ERROR] Sync failed: " + tooSlow), 1u);
    EXPECT_EQ(engineLog_.count("GET /api/coffer: HTTP status 200, then " + tooSlow), 1u);
    EXPECT_FALSE(fs::exists(folder() / "from the cloud.txt"));

    scenario().clearFaults();
    EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    EXPECT_EQ(readFile(folder() / "from the cloud.txt"), "arrives once the back end is well");
}

// A cloud name longer than a file name may be (255 bytes) is left out like a
// name with "/": one warning, no conflict, no failed download, in any cycle.
TEST_F(HardConditionsScenario, ACloudNameTooLongForTheDiskIsLeftOutWithOneWarning) {
    start();
    const std::string tooLong = std::string(150, 'a') + "\xC3\xA9" + std::string(150, 'b');
    scenario().plantFile(tooLong + ".txt", "cannot land here");
    scenario().plantFile("fine.txt", "lands");
    for (int cycle = 0; cycle < 3; ++cycle)
        EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle()) << cycle;

    EXPECT_EQ(readFile(folder() / "fine.txt"), "lands");
    EXPECT_EQ(scenario().localTree().size(), 1u);
    EXPECT_EQ(engineLog_.count("[WARNING] Leaving out remote item"), 1u);
    ASSERT_TRUE(scenario().planner().lastPlan());
    EXPECT_TRUE(scenario().planner().lastPlan()->conflicts.empty());
    EXPECT_TRUE(scenario().planner().lastPlan()->downloads.empty());
    for (const char* noise : {"Download failed", "Auto-resolution failed", "[ERROR]"})
        EXPECT_EQ(engineLog_.count(noise), 0u) << noise;
}

// A local name the back end refuses (a control character): after three
// counted failures the file is quarantined and said so once; later cycles
// plan nothing for it, until the user renames it.
TEST_F(HardConditionsScenario, ALocalNameTheBackEndRefusesIsQuarantinedUntilItIsRenamed) {
    start();
    writeFile(folder() / "bell\x07.txt", "ding");
    writeFile(folder() / "ok.txt", "fine");
    for (int cycle = 0; cycle < 3; ++cycle)
        scenario().syncOnce();
    EXPECT_EQ(engineLog_.count("[WARNING] File quarantined after 3 failures: bell\x07.txt"), 1u);
    EXPECT_EQ(engineLog_.count("is left out of syncing until it is changed"), 1u);

    const int64_t creates = scenario().requestCount("POST /api/coffer/documents");
    const size_t failures = engineLog_.count("Upload failed for");
    for (int cycle = 0; cycle < 3; ++cycle)
        EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    EXPECT_EQ(scenario().requestCount("POST /api/coffer/documents"), creates);
    EXPECT_EQ(engineLog_.count("Upload failed for"), failures);
    EXPECT_EQ(engineLog_.count("quarantined"), 1u) << "said once";

    fs::rename(folder() / "bell\x07.txt", folder() / "bell.txt");
    EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
    EXPECT_EQ(scenario().remoteTree().size(), 2u);
}
