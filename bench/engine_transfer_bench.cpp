// Transfers through the whole engine (the scenario harness: scan, listing,
// planning, the transfer tasks) beside curl on the same coffer-devserver in
// the same run:
//  - a 16 MiB upload and download at a limit of 1 MiB/s (the rate curl's
//    `--limit-rate 1M` means), beside `curl --limit-rate 1M` moving the same
//    file to or from a presigned address. The engine's time is its whole
//    cycle (with the create request and the acceptance poll); curl's is the
//    transfer alone.
//  - a first upload of 10,000 small files in one folder, beside a shell loop
//    that creates each file and creates and PUTs its document with curl, one
//    after another.
// Times are wall-clock seconds per iteration (manual time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <thread>

#include "structure_ops/QNStructureOps.h"
#include "support/MainLoopPump.h"
#include "support/TempHome.h"
#include "support/scenario/SyncScenario.h"
#include "transfers/QNTransfers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qn::testing::SyncScenario;

namespace {

constexpr int64_t kMiB = 1 << 20;
// At kRate a transfer of this size needs about 16 s (16 MiB at 1 MiB/s), which the upload and
// download benchmarks are built around.
constexpr int64_t kLargeFile = 16 * kMiB;
constexpr int64_t kRate = kMiB;  // curl's "1M"
constexpr int kSmallFiles = 10'000;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bytes depend on the seed alone: the same seed gives the same file again, a different seed
// other content. An existing file at the path is replaced.
void writeRandomFile(const fs::path& path, int64_t size, uint64_t seed) {
    std::mt19937_64 rng(seed);
    // 32,768 words of 8 bytes make a chunk of 256 KiB, so a 16 MiB file is written in 64 rounds.
    std::vector<uint64_t> chunk(1 << 15);
    std::ofstream out(path, std::ios::binary);
    for (int64_t written = 0; written < size;) {
        for (auto& word : chunk)
            word = rng();
        // Trims the last chunk, so the size need not be a multiple of 256 KiB: 300,000 bytes are
        // written as 262,144 and then 37,856.
        const int64_t n = std::min<int64_t>(size - written, int64_t(chunk.size() * 8));
        out.write(reinterpret_cast<const char*>(chunk.data()), n);
        written += n;
    }
}

// Runs a shell command; its standard output.
std::string run(const std::string& command) {
    // popen hands the command to the shell, so any text with spaces or special characters must
    // pass through quoted() first. Only standard output is captured.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run: " + command);
    std::string out;
    char buffer[4096];
    // Reads to the end of the output before pclose, so a command that prints more than the pipe
    // holds is not left blocked.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    // A non-zero exit status or a death by signal raises here. Since the curl calls use -f, an
    // HTTP error answer ends up as this exception too, and the output read so far is dropped.
    if (::pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    return out;
}

// Makes one shell word in single quotes. A quote inside closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The engine with its transfer tasks, at a bandwidth limit, on a back end
// of its own; curl speaks to the same back end as the same user.
struct Engine {
    std::unique_ptr<SyncScenario> scenario;

    explicit Engine(int64_t bytesPerSecond) {
        SyncScenario::Options options;
        options.bytesPerSecond = bytesPerSecond;
        // Fills the harness's factory slots with the real transfer and structure code, so a cycle
        // does its work through them. The rename pass comes from QNStructureOps as well, through a
        // factory of its own.
        options.customise = [](QNSyncManagerDependencies& deps) {
            deps.transferOperations = [](QNSyncManagerView& view) {
                return QNTransfers::create(view);
            };
            deps.structureOperations = [](QNSyncManagerView& view) {
                return QNStructureOps::create(view);
            };
            deps.renamePass = [](QNSyncManagerView& view) { return QNStructureOps::create(view); };
        };
        scenario = std::make_unique<SyncScenario>(std::move(options));
    }

    // The arguments are pasted into the shell line as they are, so callers quote each piece
    // themselves. Returns the response body, and raises through run() when the request fails.
    std::string curlApi(const std::string& args) {
        const auto setup = scenario->setup();
        return run("curl -sSf -H " + quoted("Authorization: Bearer " + setup.accessToken) + " " +
                   args);
    }
    // A new document's presigned upload address (and its id).
    std::pair<std::string, std::string> createDocument(const std::string& name) {
        // The name is escaped twice: dump() makes it valid JSON, quoted() then protects that JSON
        // from the shell. With -d curl sends a POST.
        const auto json = nlohmann::json::parse(
            curlApi("-H 'Content-Type: application/json' -d " +
                    quoted(nlohmann::json{{"name", name}}.dump()) + " " +
                    quoted(scenario->setup().backendURL + "/api/coffer/documents")));
        // The id comes first, the address second; callers unpack the pair in that order.
        return {json.at("id").get<std::string>(), json.at("uploadUrl").get<std::string>()};
    }
    // Waits until the document's status is UPLOADED, then asks for its address. The wait is
    // bounded: 600 rounds with a pause of 20 ms make 12 s plus the requests. When the rounds run
    // out, the address is requested all the same, and a refused request or an answer without
    // downloadUrl raises.
    std::string downloadAddress(const std::string& id) {
        for (int attempt = 0; attempt < 600; ++attempt) {
            const auto doc = nlohmann::json::parse(
                curlApi(quoted(scenario->setup().backendURL + "/api/coffer/documents/" + id)));
            if (doc.value("status", "") == "UPLOADED")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto json = nlohmann::json::parse(curlApi(
            quoted(scenario->setup().backendURL + "/api/coffer/documents/" + id + "/download")));
        return json.at("downloadUrl").get<std::string>();
    }
};

void BM_EngineUpload16MiB(benchmark::State& state) {
    // One engine serves all iterations, so each cycle finds the files of the earlier ones already
    // synced and has a single new file to send.
    Engine engine(kRate);
    int n = 0;
    for (auto _ : state) {
        ++n;
        // Written before the clock starts, with the iteration number as seed, so every file has a
        // new name and new content.
        writeRandomFile(engine.scenario->syncFolder() / ("up " + std::to_string(n) + ".bin"),
                        kLargeFile, uint64_t(n));
        const auto start = Clock::now();
        // SkipWithError marks the run as failed but does not leave the loop body; the lines after
        // it still run.
        if (engine.scenario->syncOnce() != QNSyncStatus::idle())
            state.SkipWithError("the cycle did not end idle");
        state.SetIterationTime(secondsSince(start));
    }
    // Each iteration puts one file directly into the sync folder, so after three iterations the
    // back end must hold three items.
    if (engine.scenario->remoteTree().size() != size_t(n))
        state.SkipWithError("not every file reached the back end");
}
// UseManualTime makes the library report what SetIterationTime was given. The fixed count keeps it
// from choosing its own number of these long iterations.
BENCHMARK(BM_EngineUpload16MiB)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

void BM_CurlUpload16MiB(benchmark::State& state) {
    // No cycle runs here: the engine only supplies the back end, the user's token and the scratch
    // folder.
    Engine engine(0);
    const fs::path file = engine.scenario->scratch() / "file.bin";
    writeRandomFile(file, kLargeFile, 99);
    int n = 0;
    for (auto _ : state) {
        // Every round needs a fresh document for its upload address. It is created before the
        // clock starts, so only the PUT that -T makes is timed.
        const auto [id, address] = engine.createDocument("curl " + std::to_string(++n) + ".bin");
        const auto start = Clock::now();
        run("curl -sSf -o /dev/null --limit-rate 1M -T " + quoted(file.string()) + " " +
            quoted(address));
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_CurlUpload16MiB)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

void BM_EngineDownload16MiB(benchmark::State& state) {
    Engine engine(kRate);
    const fs::path file = engine.scenario->scratch() / "file.bin";
    writeRandomFile(file, kLargeFile, 98);
    int n = 0;
    for (auto _ : state) {
        // The reported seconds come from SetIterationTime; the pause keeps the preparation out of
        // the CPU time that the library shows beside them.
        state.PauseTiming();
        const auto [id, address] = engine.createDocument("down " + std::to_string(++n) + ".bin");
        // Sent without a rate limit, since this upload only prepares the document that the cycle
        // is to download.
        run("curl -sSf -o /dev/null -T " + quoted(file.string()) + " " + quoted(address));
        engine.downloadAddress(id);  // waits for acceptance
        state.ResumeTiming();
        const auto start = Clock::now();
        if (engine.scenario->syncOnce() != QNSyncStatus::idle())
            state.SkipWithError("the cycle did not end idle");
        state.SetIterationTime(secondsSince(start));
    }
    // Earlier downloads stay in the sync folder, so the local tree grows by one file per
    // iteration.
    if (engine.scenario->localTree().size() != size_t(n))
        state.SkipWithError("not every file arrived");
}
BENCHMARK(BM_EngineDownload16MiB)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

void BM_CurlDownload16MiB(benchmark::State& state) {
    Engine engine(0);
    const fs::path file = engine.scenario->scratch() / "file.bin";
    writeRandomFile(file, kLargeFile, 97);
    const auto [id, address] = engine.createDocument("source.bin");
    run("curl -sSf -o /dev/null -T " + quoted(file.string()) + " " + quoted(address));
    // Fetched once and used by every iteration, so the address has to stay valid for the whole
    // run, at least 48 s for three downloads of 16 s.
    const std::string download = engine.downloadAddress(id);
    const fs::path target = engine.scenario->scratch() / "copy.bin";
    for (auto _ : state) {
        const auto start = Clock::now();
        // Each download overwrites the same copy.bin, so the scratch folder does not grow.
        run("curl -sSf --limit-rate 1M -o " + quoted(target.string()) + " " + quoted(download));
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_CurlDownload16MiB)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

void BM_EngineFirstUploadOf10000SmallFiles(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new engine for each iteration: with records left from an earlier one, it would no
        // longer be a first upload.
        Engine engine(0);
        const fs::path batch = engine.scenario->syncFolder() / "Batch";
        fs::create_directories(batch);
        state.ResumeTiming();
        // The clock starts before the files are written because the shell loop it is compared with
        // creates its files within its time too.
        const auto start = Clock::now();
        for (int i = 0; i < kSmallFiles; ++i)
            std::ofstream(batch / ("file " + std::to_string(i) + ".txt")) << "small file " << i;
        // One cycle, longer than a test's limit allows.
        if (!qn::testing::runOffMainQueue([&] { engine.scenario->manager().performSync(); },
                                          std::chrono::hours(1)) ||
            engine.scenario->manager().syncStatus() != QNSyncStatus::idle())
            state.SkipWithError("the cycle did not end idle");
        // The engine is destroyed at the end of the loop body, after this time was taken, so its
        // teardown does not count.
        state.SetIterationTime(secondsSince(start));
        state.PauseTiming();
        // 10,000 files and the Batch folder itself make 10,001 items.
        if (engine.scenario->remoteTree().size() != size_t(kSmallFiles + 1))
            state.SkipWithError("not every file reached the back end");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineFirstUploadOf10000SmallFiles)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

void BM_CurlLoopOf10000SmallFiles(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Engine engine(0);
        const auto setup = engine.scenario->setup();
        const fs::path batch = engine.scenario->scratch() / "Batch";
        fs::create_directories(batch);
        // This project is made before the clock starts, whereas the engine's cycle has to create
        // the one for its folder within its time.
        const std::string project = nlohmann::json::parse(
            engine.curlApi("-H 'Content-Type: application/json' -d '{\"title\":\"Batch\"}' " +
                           quoted(setup.backendURL + "/api/coffer/projects")))["id"];
        // For each i from 0 to 9999 the script writes the file, creates its document under the
        // project, cuts uploadUrl out of the answer with sed and PUTs the file there. Names and
        // contents match those of the engine's benchmark. The sed pattern needs compact JSON, with
        // no space after the colon. The pipeline's status is sed's, so a failed create request
        // shows as an empty url, on which the next curl fails and set -e ends the loop.
        const std::string script =
            "set -e; cd " + quoted(batch.string()) + "; for i in $(seq 0 " +
            std::to_string(kSmallFiles - 1) +
            "); do printf 'small file %s' $i > \"file $i.txt\"; "
            "url=$(curl -sSf -H " +
            quoted("Authorization: Bearer " + setup.accessToken) +
            " -H 'Content-Type: application/json' -d \"{\\\"name\\\":\\\"file $i.txt\\\","
            "\\\"parentId\\\":\\\"" +
            project + "\\\"}\" " + quoted(setup.backendURL + "/api/coffer/documents") +
            " | sed -n 's/.*\"uploadUrl\":\"\\([^\"]*\\)\".*/\\1/p'); "
            "curl -sSf -o /dev/null -T \"file $i.txt\" \"$url\"; done";
        state.ResumeTiming();
        const auto start = Clock::now();
        // The script already holds single-quoted parts; quoting it as a whole carries them
        // unchanged through the outer shell to bash.
        run("bash -c " + quoted(script));
        state.SetIterationTime(secondsSince(start));
        state.PauseTiming();
        if (engine.scenario->remoteTree().size() != size_t(kSmallFiles + 1))
            state.SkipWithError("not every file reached the back end");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CurlLoopOf10000SmallFiles)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
