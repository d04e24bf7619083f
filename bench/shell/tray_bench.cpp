// Start-up to registration at a tray host (the agent beside a minimal gtkmm
// indicator program), the host's AboutToShow plus GetLayout round trip, and
// the agent's resident memory once idle. Run it on a private display and
// bus: bench/shell.sh does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "AgentProcess.h"
#include "ProcMemory.h"
#include "support/FakeTrayHost.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qn::testing::AgentHome;
using qn::testing::AgentProcess;
using qn::testing::FakeTrayHost;
using qn::testing::turnUntil;

namespace {

// Keeps the fraction: the double-based milli duration turns 1,500 µs into 1.5, where an integer
// cast would give 1.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    // Nearest-rank from below, without interpolation: the index q * (n - 1) is cut down to a whole
    // number. With 15 values, 0.5 gives index 7, the true median, and 0.9 gives 12.6, so index 12,
    // the 13th smallest; 1.0 gives the maximum. Needs at least one value and q from 0 to 1. Sorts
    // in place, so the order of the runs is lost after the first call.
    double quantile(double q) {
        std::sort(values.begin(), values.end());
        return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
    }
};

// Start to the item's registration, `runs` times.
Figures startUp(const fs::path& program, int runs, bool agent) {
    Figures figures;
    for (int i = 0; i < runs; ++i) {
        // A new host for each run, so an item left by the run before can't end the wait below
        // early.
        FakeTrayHost host;
        turnUntil([&host] { return host.ready(); });
        AgentHome home;
        if (agent)
            home.acceptAgreement(program);
        // The clock starts once the host is ready and the home prepared, but before the process is
        // created, so launching the program counts and the set-up doesn't.
        const auto start = Clock::now();
        AgentProcess process(program, home);
        // A timeout ends the whole benchmark, so 30 s never enters the figures as if it were a
        // measurement.
        if (!turnUntil([&host] { return host.item().has_value(); }, std::chrono::seconds(30))) {
            std::fprintf(stderr, "%s did not register\n", program.c_str());
            std::exit(1);
        }
        // Taken before the shutdown, which is no part of start-up.
        figures.add(ms(Clock::now() - start));
        process.terminate();
        process.waitExit();
    }
    return figures;
}

}  // namespace

int main() {
    const char* agentPath = std::getenv("QN_AGENT");
    const char* minimalPath = std::getenv("QN_MINIMAL_INDICATOR");
    if (!agentPath || !minimalPath) {
        std::fprintf(stderr, "set QN_AGENT and QN_MINIMAL_INDICATOR; run through bench/shell.sh\n");
        return 2;
    }
    constexpr int kRuns = 15;
    auto minimal = startUp(minimalPath, kRuns, false);
    auto agent = startUp(agentPath, kRuns, true);
    std::printf(
        "start-up to registration, %d runs (ms): minimal gtkmm indicator median %.1f "
        "p90 %.1f; agent median %.1f p90 %.1f\n",
        kRuns, minimal.quantile(0.5), minimal.quantile(0.9), agent.quantile(0.5),
        agent.quantile(0.9));

    long minimalRss = 0;
    long minimalPrivate = 0;
    {
        // The block ends this host and program before the agent's begin; only the two KiB figures
        // outlive it, for the last line printed.
        FakeTrayHost host;
        turnUntil([&host] { return host.ready(); });
        AgentHome home;
        AgentProcess process(minimalPath, home);
        turnUntil([&host] { return host.item().has_value(); });
        // The condition is never true, so this is a plain two-second wait that still turns the
        // main loop while the program settles.
        turnUntil([] { return false; }, std::chrono::seconds(2));
        minimalRss = rssKiB(process.pid());
        minimalPrivate = privateKiB(process.pid());
        process.terminate();
        process.waitExit();
    }

    // One agent kept running: menu round trips and idle memory.
    FakeTrayHost host;
    turnUntil([&host] { return host.ready(); });
    AgentHome home;
    home.acceptAgreement(agentPath);
    // Written before the agent starts, so it finds them all there: 50 files in each of dir0 to
    // dir19, file43 going to dir3.
    for (int i = 0; i < 1000; ++i)
        qn::testing::writeFile(home.syncFolder() / ("dir" + std::to_string(i % 20)) /
                                   ("file" + std::to_string(i) + ".txt"),
                               "content " + std::to_string(i));
    AgentProcess process(agentPath, home);
    turnUntil([&host] { return host.item().has_value(); });
    Figures trips;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        // Checking the row count on each trip keeps a missing or partial menu from passing as a
        // fast one.
        if (host.openMenu().size() != 10) {
            std::fprintf(stderr, "the menu did not have its ten rows\n");
            return 1;
        }
        trips.add(ms(Clock::now() - start));
    }
    std::printf("AboutToShow + GetLayout, 200 round trips (ms): median %.2f p90 %.2f max %.2f\n",
                trips.quantile(0.5), trips.quantile(0.9), trips.quantile(1.0));
    turnUntil([] { return false; }, std::chrono::seconds(5));
    std::printf(
        "idle, agent with 1,000 files in its folder: RSS %.1f MB, private dirty %.1f MB; "
        "minimal indicator: RSS %.1f MB, private dirty %.1f MB\n",
        static_cast<double>(rssKiB(process.pid())) / 1024.0,
        static_cast<double>(privateKiB(process.pid())) / 1024.0,
        static_cast<double>(minimalRss) / 1024.0, static_cast<double>(minimalPrivate) / 1024.0);
    process.terminate();
    process.waitExit();
    return 0;
}
