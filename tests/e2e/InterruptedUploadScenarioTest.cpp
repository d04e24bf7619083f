// The engine killed (SIGKILL) in the middle of first uploads, on the whole
// engine against the local back end: at each step of one upload, and at
// random moments of a first sync of a few hundred files. Whatever the moment,
// afterwards every file is in the folder unchanged, once in the cloud with
// its MD5, nothing went to any trash and the tree converges.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "FullEngine.h"
#include "support/MainLoopPump.h"
#include "support/TempHome.h"
#include "support/scenario/EngineProcess.h"
#include "support/scenario/Sentinel.h"
#include "support/scenario/SyncScenario.h"

using namespace qn::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string randomText(std::mt19937_64& random, size_t size) {
    std::string text(size, '\0');
    for (char& c : text)
        c = static_cast<char>('a' + random() % 26);
    return text;
}

class InterruptedUploadScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        SyncScenario::Options options;
        installEveryPart(
            options, [this](const fs::path& item) { return throwInto(trash(), item); }, 50ms);
        scenario_ = std::make_unique<SyncScenario>(std::move(options));
        sentinel_.emplace(folder());
    }
    void TearDown() override { sentinel_->expectUntouched(); }

    SyncScenario& scenario() { return *scenario_; }
    fs::path folder() { return scenario().syncFolder(); }
    fs::path trash() { return scenario().scratch() / "trash"; }

    void plant(const std::string& relative, const std::string& content) {
        fs::create_directories((folder() / relative).parent_path());
        writeFile(folder() / relative, content);
        files_[relative] = content;
    }

    // An engine in a process of its own, killed once `due` holds (or once it
    // has ended by itself).
    void runKilledWhen(const std::function<bool()>& due, int cycles = 1) {
        EngineProcess engine(QN_ENGINE_RUNNER, scenario().setup(),
                             scenario().scratch() / "killed.out", cycles);
        const bool reached = pumpMainQueueUntil(due, 60s);
        engine.kill();
        EXPECT_TRUE(reached) << engine.output();
    }

    // The agent started again: the journal resolved, then cycles until the
    // folder and the cloud agree (at most four).
    void restartAndSettle() {
        scenario().clearFaults();
        scenario().control("PATCH", "/control/settings", {{"acceptDelayMs", 0}});
        scenario().control("POST", "/control/uploads/accept");
        scenario().restartEngine();
        scenario().engine().recoverInterruptedTransfers();
        for (int cycle = 0; cycle < 4 && scenario().localTree() != scenario().remoteTree(); ++cycle)
            EXPECT_EQ(scenario().syncOnce(), QNSyncStatus::idle());
    }

    // Every file in place and unchanged, each once in the cloud with its
    // MD5, nothing else on either side, nothing thrown away.
    void expectEveryFileKept() {
        for (const auto& [relative, content] : files_) {
            ASSERT_TRUE(fs::exists(folder() / relative)) << relative;
            EXPECT_EQ(readFile(folder() / relative), content) << relative;
        }
        std::vector<std::string> localFiles;
        for (const auto& entry : scenario().localTree())
            if (!entry.folder)
                localFiles.push_back(entry.path.substr(1));
        std::vector<std::string> expected;
        for (const auto& [relative, content] : files_)
            expected.push_back(relative);
        EXPECT_EQ(localFiles, expected);
        EXPECT_EQ(scenario().localTree(), scenario().remoteTree());
        EXPECT_FALSE(fs::exists(trash()));
        EXPECT_FALSE(fs::exists(scenario().databaseFolder().parent_path() / "Trash" / "files"));
    }

    std::unique_ptr<SyncScenario> scenario_;
    std::optional<Sentinel> sentinel_;
    std::map<std::string, std::string> files_;
};

}  // namespace

TEST_F(InterruptedUploadScenario, AKillAtEachStepOfAnUploadLosesNothing) {
    const std::string create = "POST /api/coffer/documents";
    const std::string put = "PUT /storage/{key}";
    const std::string poll = "GET /api/coffer/documents/{id}";
    struct Step {
        const char* what;
        nlohmann::json fault;  // holds the engine at that step
        std::string request;   // the request that shows the engine is there
        bool uploadsHeld;      // the back end accepts no upload meanwhile
    };
    const Step steps[] = {
        {"the document created, its answer not yet received",
         {{"path", "/api/coffer/documents"}, {"method", "POST"}, {"holdMs", 3000}},
         create,
         false},
        {"the link recorded, no byte sent",
         {{"path", "/storage/*"}, {"method", "PUT"}, {"latencyMs", 3000}},
         put,
         false},
        {"in the middle of sending the contents",
         {{"path", "/storage/*"}, {"method", "PUT"}, {"latencyMs", 3000}},
         put,
         false},
        {"the contents stored, the answer not yet received",
         {{"path", "/storage/*"}, {"method", "PUT"}, {"holdMs", 3000}},
         put,
         false},
        {"the contents sent, not yet accepted",
         {{"path", "/api/coffer/documents/*"}, {"method", "GET"}, {"holdMs", 3000}},
         poll,
         true},
        {"accepted, the record not yet written",
         {{"path", "/api/coffer/documents/*"}, {"method", "GET"}, {"holdMs", 3000}},
         poll,
         false},
    };
    std::mt19937_64 random(2112);
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ++n;
        // The middle of a transfer needs more than the line's buffers hold.
        const size_t size =
            std::string_view(step.what).starts_with("in the middle") ? 16 << 20 : 4096;
        const std::string name = "report-" + std::to_string(n) + ".txt";
        plant(name, randomText(random, size));
        if (step.uploadsHeld)
            scenario().control("PATCH", "/control/settings", {{"acceptDelayMs", -1}});
        nlohmann::json fault = step.fault;
        fault["count"] = 1;
        scenario().addFault(fault);
        const int64_t before = scenario().requestCount(step.request);
        runKilledWhen([&] {
            if (scenario().requestCount(step.request) <= before)
                return false;
            if (step.request != create)
                return true;
            // Held after it was carried out: wait until the document exists.
            for (const auto& entry : scenario().remoteTree())
                if (entry.path == "/" + name)
                    return true;
            return false;
        });
        restartAndSettle();
        expectEveryFileKept();
    }
}

// A first sync of a few hundred files, the engine killed at random moments of
// its uploads (after a random number of them more, fixed seed) and started
// again each time.
TEST_F(InterruptedUploadScenario, KillsAtRandomMomentsOfAFirstSyncLoseNothing) {
    std::mt19937_64 random(20261217);
    for (int i = 0; i < 300; ++i) {
        const std::string folderName = "folder" + std::to_string(i % 12);
        plant(folderName + "/file-" + std::to_string(i) + ".txt",
              randomText(random, 200 + random() % 4000));
    }
    plant("big-1.bin", randomText(random, 3 << 20));
    plant("big-2.bin", randomText(random, 3 << 20));

    // Six kills of at most 15 uploads each leave most of the 302 files to go:
    // every kill lands while uploads are under way.
    const std::string put = "PUT /storage/{key}";
    for (int kill = 0; kill < 6; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const int64_t due = scenario().requestCount(put) + 1 + static_cast<int64_t>(random() % 15);
        EngineProcess engine(QN_ENGINE_RUNNER, scenario().setup(),
                             scenario().scratch() / "killed.out", 3);
        ASSERT_TRUE(pumpMainQueueUntil([&] { return scenario().requestCount(put) >= due; }, 60s))
            << engine.output();
        EXPECT_TRUE(engine.running()) << "the engine had ended before the kill";
        engine.kill();
    }
    restartAndSettle();
    expectEveryFileKept();
}
