// The agent against coffer-devserver, signed in, on a private display, bus and
// keyring (bench/shell-sync.sh): its resident memory once idle after 1,000
// files synced, and the longest gap of a 10 ms heartbeat on its main loop
// (heartbeat_agent.cpp) while 100,000 files sync. The files are written in the
// folder before the agent starts, so the sync uploads them; a file counts as
// synced when its record in the agent's database says so. The large sync is
// watched for QN_SYNC_MINUTES (default 10) at most.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AgentProcess.h"
#include "ProcMemory.h"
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
    // Opened as immutable: a reader's lock would make the agent's own writes
    // fail (its store waits for no lock), so the count may be a moment stale.
    const std::string uri = "file:" + database.string() + "?immutable=1";
    if (!database.empty() &&
        sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
            SQLITE_OK) {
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
    if (!only || std::string(only) == "heartbeat")
        return heartbeatWhileSyncing(server, agent, withHeartbeat, limit);
    return 0;
}
