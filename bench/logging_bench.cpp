// Logging throughput through QNLogger into the day file, beside a baseline
// that writes the same lines to a descriptor it holds open, and the cost of a
// call below the effective level. The agent's own folders point into a
// private temporary home for the whole run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/config/LogLevelFeed.h"
#include "core/config/QNSharedConfig.h"
#include "core/logging/FileLogger.h"
#include "core/logging/QNLogger.h"
#include "platform/Clock.h"
#include "platform/Dates.h"
#include "platform/FileIO.h"
#include "support/TempHome.h"

namespace {

// Set up before main, so that the logger and the shared configuration are
// created inside the temporary home.
const qn::testing::TempHome home;

// A shared configuration of the size the agent keeps (every level check reads it).
const bool configured = [] {
    auto& store = *QNSharedConfig::shared();
    store.set(false, "qnDetailedLogging");
    store.set("bidirectional", "qnSyncMode");
    store.set("keepNewest", "qnConflictPolicy");
    store.set("system", "qnThemeMode");
    store.set(0, "qnBandwidthLimitBytesPerSecond");
    store.set(true, "qnHasLaunchedBefore");
    store.set(false, "qnNeedsReconciliation");
    store.set(true, "qnEulaAccepted");
    store.set("1734400000.123456", "qnLastEulaInstallID");
    store.set(false, "deleteServerCopy");
    store.set("/home/user/Documents/Coffer", "SharedSyncFolderPath");
    store.set("3f2a9c1e-7d44-4b1a-9e0f-5c6d7e8f9a0b", "QNLastAuthenticatedUserID");
    qn::PlistValue::Dictionary deletes;
    for (int i = 0; i < 5; ++i)
        deletes["/home/user/Documents/Coffer/file" + std::to_string(i) + ".txt"] =
            qn::fromSecondsSince1970(1'734'400'000.0 + i);
    store.set(qn::PlistValue(deletes), "AuthorizedDeletes");
    store.synchronize();
    LogLevelFeed::bindShared();  // as the agent does
    return true;
}();

constexpr const char* kMessage = "[Bench] a line of ordinary length for the daily log file";

constexpr int kBatch = 256;

// Lines per second from the callers to the disk: each iteration logs a batch
// and waits until the writer has appended it.
void BM_LinesToDayFile(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            QNLogger::info(kMessage);
        FileLogger::shared().flush();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LinesToDayFile)->Threads(1)->Threads(4)->UseRealTime();

// The baseline: the same lines, time-stamped, each written with one write()
// to a descriptor held open.
void BM_HeldDescriptorWriteBaseline(benchmark::State& state) {
    const auto path = home.root() / "baseline.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const auto clock = qn::Clock::system();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            const std::string line =
                qn::dates::formatLocalTimestamp(clock->now()) + " [INFO] " + kMessage + "\n";
            qn::writeAll(fd, line.data(), line.size());
        }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_HeldDescriptorWriteBaseline)->UseRealTime();

// A debug line at the default level (info): only the level is evaluated; the
// message is never built.
void BM_CallBelowLevel(benchmark::State& state) {
    bool built = false;
    for (auto _ : state) {
        QNLogger::debug([&] {
            built = true;
            return std::string("never built");
        });
    }
    if (built)
        state.SkipWithError("a message below the level was built");
}
BENCHMARK(BM_CallBelowLevel)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
