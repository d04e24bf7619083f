// The agent against coffer-devserver, signed in, on a private display, bus and
// keyring (bench/shell-sync.sh): its resident memory once idle after 1,000
// files synced, and the longest gap of a 10 ms heartbeat on its main loop
// (heartbeat_agent.cpp) while 100,000 files sync. The files are written in the
// folder before the agent starts, so the sync uploads them; a file counts as
// synced when its record in the agent's database says so. The large sync is
// watched for QN_SYNC_MINUTES (default 10) at most.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "AgentProcess.h"
#include "ProcMemory.h"
#include "core/config/QNSharedConfig.h"
#include "core/secrets/QNToken.h"
#include "core/secrets/QNTokenManager.h"
#include "core/store/QNDatabaseManager.h"
#include "support/DevServer.h"
#include "support/FakeTrayHost.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qn::testing::AgentHome;
using qn::testing::AgentProcess;
using qn::testing::DevServer;
using qn::testing::FakeTrayHost;
using qn::testing::turnUntil;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `folders` folders of `perFolder` small text files each.
void writeTree(const fs::path& syncFolder, int folders, int perFolder) {
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = syncFolder / ("folder " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < perFolder; ++i)
            qn::testing::writeFile(folder / ("file " + std::to_string(i) + ".txt"),
                                   "content of " + std::to_string(f) + "/" + std::to_string(i));
    }
}

// Files the agent's database records as synced; 0 before it exists.
long syncedFiles(const AgentHome& home) {
    fs::path database;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(home.root(), error)) {
        if (entry.path().filename() == QNDatabaseManager::kFileName) {
            database = entry.path();
            break;
        }
    }
    sqlite3* db = nullptr;
    long count = 0;
    // A read-only reader beside the agent: the store keeps a write-ahead log,
    // so a reader neither blocks the agent's writes nor misses its latest
    // commits (an immutable open would read the main file alone).
    if (!database.empty() &&
        sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT COUNT(*) FROM qnFileRecord "
                               "WHERE status = 'synced' AND path LIKE '%.txt'",
                               -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW)
            count = sqlite3_column_int64(query, 0);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return count;
}

// What a sync that did not finish left: the records not synced and the
// agent's error and warning lines.
void explainUnfinished(const AgentHome& home) {
    fs::path database;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(home.root(), error)) {
        if (entry.path().filename() == QNDatabaseManager::kFileName)
            database = entry.path();
    }
    qn::testing::runTool("sqlite3 'file:" + database.string() + "?immutable=1' " +
                         "\"SELECT path, status FROM qnFileRecord WHERE status != 'synced' "
                         "LIMIT 20\" >&2");
    for (const auto& line : home.log()) {
        if (line.find("[ERROR]") != std::string::npos ||
            line.find("[WARNING]") != std::string::npos)
            std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// Waits (turning the main loop for the tray host) until `files` are synced or
// `limit` passed, calling `progress` every ten seconds; the number synced.
template <class Progress>
long waitForSync(const AgentHome& home, long files, std::chrono::seconds limit, Progress progress) {
    const auto start = Clock::now();
    auto nextReport = start + std::chrono::seconds(10);
    long synced = 0;
    while (Clock::now() - start < limit) {
        synced = syncedFiles(home);
        if (synced >= files)
            break;
        turnUntil([] { return false; }, std::chrono::milliseconds(500));
        if (Clock::now() >= nextReport) {
            nextReport += std::chrono::seconds(10);
            progress(secondsSince(start), synced);
        }
    }
    return synced;
}

// An agent signed in as a fresh user of `server`, in a home of its own.
struct SignedInAgent {
    AgentHome home;
    fs::path program;

    SignedInAgent(DevServer& server, const std::string& user, const fs::path& agent,
                  const fs::path& executable) {
        const auto tokens = server.createUser(user);
        program = qn::testing::agentBundleFor(server, agent, home.root() / "bundle", executable);
        home.acceptAgreement(program);
        QNTokenManager::shared()->storeTokens(
            {tokens.accessToken, tokens.refreshToken, 3600, "Bearer"});
    }
};

int idleMemory(DevServer& server, const fs::path& agent) {
    constexpr long kFiles = 1000;
    SignedInAgent signedIn(server, "bench-idle", agent, {});
    writeTree(signedIn.home.syncFolder(), 20, 50);
    FakeTrayHost host;
    turnUntil([&host] { return host.ready(); });
    const auto start = Clock::now();
    AgentProcess process(signedIn.program, signedIn.home);
    const long synced =
        waitForSync(signedIn.home, kFiles, std::chrono::minutes(3), [](double seconds, long files) {
            std::printf("  %.0f s: %ld synced\n", seconds, files);
            std::fflush(stdout);
        });
    if (synced < kFiles) {
        std::fprintf(stderr, "only %ld of %ld files synced\n", synced, kFiles);
        explainUnfinished(signedIn.home);
        return 1;
    }
    std::printf("1,000 files synced in %.1f s\n", secondsSince(start));
    turnUntil([] { return false; }, std::chrono::seconds(15));
    std::printf("idle, signed in, 1,000 files synced: RSS %.1f MB, private dirty %.1f MB\n",
                static_cast<double>(rssKiB(process.pid())) / 1024.0,
                static_cast<double>(privateKiB(process.pid())) / 1024.0);
    std::fflush(stdout);
    process.terminate();
    process.waitExit();
    if (const char* minimal = std::getenv("QN_MINIMAL_INDICATOR")) {
        AgentHome home;
        AgentProcess baseline(minimal, home);
        turnUntil([&host] { return host.item().has_value(); });
        turnUntil([] { return false; }, std::chrono::seconds(2));
        std::printf("idle, minimal gtkmm indicator: RSS %.1f MB, private dirty %.1f MB\n",
                    static_cast<double>(rssKiB(baseline.pid())) / 1024.0,
                    static_cast<double>(privateKiB(baseline.pid())) / 1024.0);
        baseline.terminate();
        baseline.waitExit();
    }
    return 0;
}

// Lines an idle two-way agent writes at the default level: 10,000 files
// synced, then three minutes in which nothing changes (three full cycles of
// the 60 s timer, the token and storage timers beside them).
int idleLogLines(DevServer& server, const fs::path& agent) {
    constexpr long kFiles = 10000;
    SignedInAgent signedIn(server, "bench-idle-log", agent, {});
    {
        QNSharedConfig config(signedIn.home.dataHome() / QNSharedConfig::bundleIdentifier);
        config.set(qn::PlistValue(true), "qnHasLaunchedBefore");
        config.set(qn::PlistValue(std::string("bidirectional")), "qnSyncMode");
        config.synchronize();
    }
    writeTree(signedIn.home.syncFolder(), 100, 100);
    FakeTrayHost host;
    turnUntil([&host] { return host.ready(); });
    AgentProcess process(signedIn.program, signedIn.home);
    const long synced = waitForSync(signedIn.home, kFiles, std::chrono::minutes(10),
                                    [](double seconds, long files) {
                                        std::printf("  %.0f s: %ld synced\n", seconds, files);
                                        std::fflush(stdout);
                                    });
    if (synced < kFiles) {
        std::fprintf(stderr, "only %ld of %ld files synced\n", synced, kFiles);
        explainUnfinished(signedIn.home);
        return 1;
    }
    // Let the upload's own cycle end before counting.
    turnUntil([] { return false; }, std::chrono::seconds(20));
    const size_t before = signedIn.home.log().size();
    constexpr int kMinutes = 3;
    turnUntil([] { return false; }, std::chrono::minutes(kMinutes));
    const auto lines = signedIn.home.log();
    std::printf("idle two-way agent, %ld files: %.1f log lines a minute (goal: under 20)\n", kFiles,
                static_cast<double>(lines.size() - before) / kMinutes);
    for (size_t i = before; i < lines.size(); ++i)
        std::printf("  %s\n", lines[i].c_str());
    std::fflush(stdout);
    process.terminate();
    process.waitExit();
    return 0;
}

// CPU seconds (user and system) a process has used so far; -1 when unreadable.
double cpuSeconds(pid_t pid) {
    const std::string stat = qn::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// `folders` folders of `perFolder` files of `size` random bytes each.
void writeRandomTree(const fs::path& root, int folders, int perFolder, size_t size) {
    std::mt19937_64 random(42);
    std::string bytes(size, '\0');
    for (int f = 0; f < folders; ++f) {
        for (int i = 0; i < perFolder; ++i) {
            for (auto& c : bytes)
                c = static_cast<char>(random());
            qn::testing::writeFile(
                root / ("folder " + std::to_string(f)) / ("file " + std::to_string(i) + ".txt"),
                bytes);
        }
    }
}

// Runs `command` through the shell; its standard output ("" on failure).
std::string output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        if (::pclose(pipe) != 0)
            out.clear();
    }
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The first upload of `files` by a signed-in agent: seconds to the last file
// synced and the agent's CPU seconds by then; with `strace`, the agent runs
// under it and the summary of its sync calls goes to `straceOut`.
struct AgentUpload {
    double seconds = 0;
    double cpu = 0;
};
std::optional<AgentUpload> agentFirstUpload(DevServer& server, const fs::path& agent,
                                            const fs::path& files, long count,
                                            const std::string& user,
                                            const fs::path& straceOut = {}) {
    SignedInAgent signedIn(server, user, agent, {});
    fs::copy(files, signedIn.home.syncFolder(), fs::copy_options::recursive);
    fs::path program = signedIn.program;
    if (!straceOut.empty()) {
        // The agent itself beside a script that starts it under strace.
        const fs::path real = program.string() + ".real";
        fs::rename(program, real);
        qn::testing::writeFile(program, "#!/bin/sh\nexec strace -f -c -o " +
                                            quoted(straceOut.string()) +
                                            " -e trace=fsync,fdatasync,sync_file_range,msync " +
                                            quoted(real.string()) + " \"$@\"\n");
        fs::permissions(program, fs::perms::owner_all);
        signedIn.home.acceptAgreement(real);
    }
    FakeTrayHost host;
    turnUntil([&host] { return host.ready(); });
    const auto start = Clock::now();
    AgentProcess process(program, signedIn.home);
    // Under strace the agent is the tracer's child.
    const auto agentPid = [&] {
        if (straceOut.empty())
            return process.pid();
        const std::string children =
            qn::testing::readFile("/proc/" + std::to_string(process.pid()) + "/task/" +
                                  std::to_string(process.pid()) + "/children");
        return children.empty() ? process.pid() : static_cast<pid_t>(std::stol(children));
    };
    const long synced =
        waitForSync(signedIn.home, count, std::chrono::minutes(10), [](double seconds, long done) {
            std::printf("  %.0f s: %ld synced\n", seconds, done);
            std::fflush(stdout);
        });
    AgentUpload result{secondsSince(start), cpuSeconds(agentPid())};
    if (synced < count) {
        std::fprintf(stderr, "only %ld of %ld files synced\n", synced, count);
        explainUnfinished(signedIn.home);
        return std::nullopt;
    }
    ::kill(agentPid(), SIGTERM);
    process.waitExit(std::chrono::seconds(60));
    return result;
}

// `rclone copy` of `files` to `rclone serve webdav` on loopback; the seconds
// of the copy, or none when rclone is missing or fails.
std::optional<double> rcloneCopy(const fs::path& files, const fs::path& scratch) {
    if (qn::testing::runTool("command -v rclone >/dev/null") != 0)
        return std::nullopt;
    const fs::path served = scratch / "webdav";
    fs::create_directories(served);
    const std::string port = "53" + std::to_string(100 + ::getpid() % 800);
    const std::string serve = "rclone serve webdav --addr 127.0.0.1:" + port + " " +
                              quoted(served.string()) + " >/dev/null 2>&1 & echo $!";
    const std::string pid = output(serve);
    turnUntil([] { return false; }, std::chrono::seconds(2));
    const auto start = Clock::now();
    const int status = qn::testing::runTool(
        "RCLONE_CONFIG_QNBENCH_TYPE=webdav RCLONE_CONFIG_QNBENCH_URL=http://127.0.0.1:" + port +
        " rclone copy " + quoted(files.string()) + " qnbench: >/dev/null 2>&1");
    const double seconds = secondsSince(start);
    if (!pid.empty())
        ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    return status == 0 ? std::optional<double>(seconds) : std::nullopt;
}

// A first upload of 2,000 files of 4 KiB in 20 folders, in one run: the
// agent beside a keep-alive script making the same REST calls with the
// agent's upload concurrency, and beside `rclone copy` to `rclone serve
// webdav`, all on loopback; then the agent once more under strace for its
// fsync and fdatasync calls.
int firstUpload(DevServer& server, const fs::path& agent) {
    constexpr int kFolders = 20;
    constexpr int kPerFolder = 100;
    constexpr long kFiles = kFolders * kPerFolder;
    const AgentHome scratch;
    const fs::path files = scratch.root() / "files";
    writeRandomTree(files, kFolders, kPerFolder, 4096);
    std::printf("first upload of %ld files of 4 KiB in %d folders (load %s)\n", kFiles, kFolders,
                output("cut -d' ' -f1-3 /proc/loadavg | tr -d '\\n'").c_str());
    std::fflush(stdout);

    const char* benchDir = std::getenv("QN_BENCH_DIR");
    const std::string client =
        std::string(benchDir ? benchDir : "bench") + "/first_upload_client.py";
    const auto token = server.createUser("bench-script").accessToken;
    const std::string script =
        output("/usr/bin/python3 " + quoted(client) + " " + quoted(server.baseUrl()) + " " +
               quoted(token) + " " + quoted(files.string()) + " 3");
    std::printf("  keep-alive script, same REST calls, 3 at a time: %s", script.c_str());
    const auto rclone = rcloneCopy(files, scratch.root());
    if (rclone)
        std::printf("  rclone copy to rclone serve webdav: %.2f s\n", *rclone);
    else
        std::printf("  rclone copy: not run (no rclone, or it failed)\n");
    std::fflush(stdout);

    const auto timed = agentFirstUpload(server, agent, files, kFiles, "bench-upload");
    if (!timed)
        return 1;
    std::printf("  agent: %.2f s, %.2f s CPU (%.2f ms per file)\n", timed->seconds, timed->cpu,
                timed->cpu * 1000.0 / kFiles);
    const double scriptSeconds = std::atof(script.substr(script.find(" in ") + 4).c_str());
    if (scriptSeconds > 0)
        std::printf("  agent / script: %.2fx\n", timed->seconds / scriptSeconds);
    if (rclone)
        std::printf("  agent / rclone: %.2fx\n", timed->seconds / *rclone);
    std::fflush(stdout);

    if (qn::testing::runTool("command -v strace >/dev/null") == 0) {
        const fs::path summary = scratch.root() / "strace.txt";
        if (!agentFirstUpload(server, agent, files, kFiles, "bench-strace", summary))
            return 1;
        std::printf("  agent's sync calls over the first upload (strace -f -c):\n%s",
                    qn::testing::readFile(summary).c_str());
        const std::string calls =
            output("awk '$NF ~ /^(fsync|fdatasync)$/ { n += $4 } END { print n + 0 }' " +
                   quoted(summary.string()));
        std::printf("  fsync + fdatasync per uploaded file: %.2f\n",
                    std::atof(calls.c_str()) / static_cast<double>(kFiles));
    }
    std::fflush(stdout);
    return 0;
}

int heartbeatWhileSyncing(DevServer& server, const fs::path& agent, const fs::path& withHeartbeat,
                          std::chrono::minutes limit) {
    constexpr long kFiles = 100000;
    SignedInAgent signedIn(server, "bench-large", agent, withHeartbeat);
    const auto writing = Clock::now();
    writeTree(signedIn.home.syncFolder(), 1000, 100);
    std::printf("100,000 files written in %.1f s\n", secondsSince(writing));
    std::fflush(stdout);
    const fs::path beats = signedIn.home.root() / "heartbeat";
    ::setenv("QN_HEARTBEAT_FILE", beats.c_str(), 1);
    FakeTrayHost host;
    turnUntil([&host] { return host.ready(); });
    const auto start = Clock::now();
    AgentProcess process(signedIn.program, signedIn.home);
    const auto heartbeat = [&beats] {
        const std::string line = qn::testing::readFile(beats);
        return line.empty() ? std::string("(none yet)\n") : line;
    };
    const long synced = waitForSync(signedIn.home, kFiles, limit, [&](double seconds, long files) {
        std::printf("  %.0f s: %ld synced; heartbeat (s, beats, longest ms, >50, >20): %s", seconds,
                    files, heartbeat().c_str());
        std::fflush(stdout);
    });
    const double seconds = secondsSince(start);
    turnUntil([] { return false; }, std::chrono::milliseconds(1500));
    std::printf("%ld of 100,000 files synced in %.0f s%s\n", synced, seconds,
                synced < kFiles ? " (stopped there)" : "");
    std::printf(
        "heartbeat over the whole run (s, beats, longest gap ms, gaps > 50 ms, > 20 ms): %s",
        heartbeat().c_str());
    std::printf("gaps over 50 ms (s since start, ms):\n%s",
                qn::testing::readFile(beats.string() + ".gaps").c_str());
    std::printf("RSS at the end %.1f MB, private dirty %.1f MB\n",
                static_cast<double>(rssKiB(process.pid())) / 1024.0,
                static_cast<double>(privateKiB(process.pid())) / 1024.0);
    process.terminate();
    process.waitExit(std::chrono::seconds(60));
    return 0;
}

}  // namespace

int main() {
    const char* agent = std::getenv("QN_AGENT");
    const char* withHeartbeat = std::getenv("QN_HEARTBEAT_AGENT");
    if (!agent || !withHeartbeat) {
        std::fprintf(stderr,
                     "set QN_AGENT and QN_HEARTBEAT_AGENT; run through bench/shell-sync.sh\n");
        return 2;
    }
    const char* minutes = std::getenv("QN_SYNC_MINUTES");
    const std::chrono::minutes limit(minutes ? std::atoi(minutes) : 10);
    DevServer server;
    const char* only = std::getenv("QN_SYNC_BENCH");
    if (!only || std::string(only) == "idle") {
        if (const int status = idleMemory(server, agent))
            return status;
    }
    if (!only || std::string(only) == "idle-log") {
        if (const int status = idleLogLines(server, agent))
            return status;
    }
    if (!only || std::string(only) == "upload") {
        if (const int status = firstUpload(server, agent))
            return status;
    }
    if (!only || std::string(only) == "heartbeat")
        return heartbeatWhileSyncing(server, agent, withHeartbeat, limit);
    return 0;
}
