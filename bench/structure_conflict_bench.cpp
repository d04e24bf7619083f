// 1,000 files edited on both sides, settled under keep-newest with the cloud's
// version the newer one: the whole engine's cycle against the local back end
// (listing, planning, then per conflict the server's time, the local version
// to the trash and the cloud version fetched), beside a shell loop of curl
// fetching the same 1,000 cloud versions (download address, then the
// content), one after another, from the same server in the same run.
//
// Reported: real_time = the engine's cycle; curl_loop_s = the loop;
// ratio = cycle / loop (goal: at most 1).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Dates.h"
#include "structure_ops/QNStructureOps.h"
#include "support/TempHome.h"
#include "support/scenario/SyncScenario.h"
#include "transfers/QNTransfers.h"

namespace fs = std::filesystem;
using qn::testing::SyncScenario;

namespace {

constexpr int kConflicts = 1000;
using Steady = std::chrono::steady_clock;

// The wall clock, moved on between cycles so that the engine's notes of what
// it just downloaded age as between the user's cycles.
class LaterClock final : public qn::Clock {
  public:
    qn::TimePoint now() const override { return std::chrono::system_clock::now() + ahead_.load(); }
    void advance(std::chrono::seconds by) { ahead_ = ahead_.load() + by; }

  private:
    std::atomic<std::chrono::seconds> ahead_{std::chrono::seconds(0)};
};

// Moves an item into `bin` under a unique name.
QNTrashFunction trashInto(fs::path bin) {
    return [bin, n = std::make_shared<std::atomic<int>>(0)](const fs::path& item) {
        fs::create_directories(bin);
        fs::rename(item, bin / (std::to_string((*n)++) + "-" + item.filename().string()));
        return true;
    };
}

std::unique_ptr<SyncScenario> engineWithStructureOps(std::shared_ptr<LaterClock> clock,
                                                     fs::path bin) {
    SyncScenario::Options options;
    options.customise = [clock, bin](QNSyncManagerDependencies& deps) {
        deps.clock = clock;
        deps.transferOperations = [bin](QNSyncManagerView& view) {
            QNTransferContext context = QNTransfers::create(view)->context();
            context.trash = trashInto(bin);
            return std::make_shared<QNTransfers>(std::move(context));
        };
        deps.structureOperations = [bin](QNSyncManagerView& view) {
            return QNStructureOps::create(view, trashInto(bin));
        };
        deps.renamePass = [bin](QNSyncManagerView& view) {
            return QNStructureOps::create(view, trashInto(bin));
        };
    };
    return std::make_unique<SyncScenario>(std::move(options));
}

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// The loop a user could write with curl: for each document its download
// address, then its content; one process after another.
double curlLoop(const SyncScenario& scenario, const std::vector<std::string>& ids,
                const fs::path& work) {
    const auto setup = scenario.setup();
    const fs::path list = work / "ids.txt";
    {
        std::ofstream out(list);
        for (const auto& id : ids)
            out << id << '\n';
    }
    fs::create_directories(work / "curl");
    const std::string script =
        "set -e; n=0; while read -r id; do "
        "u=$(curl -sf -H 'Authorization: Bearer " +
        setup.accessToken + "' '" + setup.backendURL +
        "/api/coffer/documents/'$id'/download' | sed -n "
        "'s/.*\"downloadUrl\":\"\\([^\"]*\\)\".*/\\1/p'); "
        "curl -sf -o '" +
        (work / "curl").string() + "/'$n \"$u\"; n=$((n+1)); done < '" + list.string() + "'";
    const std::string command = "bash -c \"" + [&] {
        std::string escaped;
        for (char c : script) {
            if (c == '"' || c == '\\' || c == '$' || c == '`')
                escaped += '\\';
            escaped += c;
        }
        return escaped;
    }() + "\"";
    const auto start = Steady::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return secondsSince(start);
}

void BM_KeepNewestConflictsTheCloudWins(benchmark::State& state) {
    for (auto _ : state) {
        auto clock = std::make_shared<LaterClock>();
        qn::testing::TempHome work;
        auto scenario = engineWithStructureOps(clock, work.root() / "trash");
        scenario->settings().setConflictPolicy(QNConflictPolicy::keepNewest);
        std::vector<std::string> ids;
        for (int i = 0; i < kConflicts; ++i)
            ids.push_back(scenario->plantFile("file " + std::to_string(i) + ".txt",
                                              "original " + std::to_string(i)));
        if (scenario->syncOnce() != QNSyncStatus::idle()) {
            state.SkipWithError("the first sync failed");
            return;
        }
        const std::string later =
            qn::dates::formatIso8601(std::chrono::system_clock::now() + std::chrono::hours(1));
        for (int i = 0; i < kConflicts; ++i) {
            std::ofstream(scenario->syncFolder() / ("file " + std::to_string(i) + ".txt"))
                << "local edit " << i;
            scenario->changeItem(
                ids[i], {{"content", "cloud edit " + std::to_string(i)}, {"updatedAt", later}});
        }
        clock->advance(std::chrono::seconds(30));

        const auto start = Steady::now();
        const auto status = scenario->syncOnce();
        const double ours = secondsSince(start);
        if (status != QNSyncStatus::idle()) {
            state.SkipWithError("the conflict cycle failed");
            return;
        }
        std::ifstream check(scenario->syncFolder() / "file 999.txt");
        std::string contents;
        std::getline(check, contents);
        if (contents != "cloud edit 999") {
            state.SkipWithError("the cloud's version is not in place");
            return;
        }
        const double curl = curlLoop(*scenario, ids, work.root());
        if (curl < 0) {
            state.SkipWithError("the curl loop failed");
            return;
        }
        state.SetIterationTime(ours);
        state.counters["curl_loop_s"] = curl;
        state.counters["ratio"] = ours / curl;
    }
    state.SetItemsProcessed(state.iterations() * kConflicts);
}
BENCHMARK(BM_KeepNewestConflictsTheCloudWins)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
