// A test-only program: the sync engine in a process of its own, on the files
// a scenario names, so that a scenario can kill it (SIGKILL) in the middle of
// a transfer and start another engine on the same folder and database.
//
//   sync_engine_runner --folder DIR --database DIR --backend URL
//                      --access-token T --refresh-token T
//                      [--cloud-only] [--delete-server-copy] [--cycles N]
//
// Resolves what the journal holds of a killed engine first, as the agent does
// at its start, then runs N full cycles (default 1) with the engine's
// transfer tasks and structure operations and prints "cycle <n>: <status>"
// after each on stdout; exits 0, or 2 on bad arguments.
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/MainQueue.h"
#include "structure_ops/QNStructureOps.h"
#include "support/scenario/SyncEngine.h"
#include "transfers/QNTransfers.h"

namespace {

std::string describe(const QNSyncStatus& status) {
    switch (status.kind()) {
        case QNSyncStatus::Case::idle:
            return "idle";
        case QNSyncStatus::Case::syncing:
            return "syncing";
        case QNSyncStatus::Case::paused:
            return "paused";
        case QNSyncStatus::Case::error:
            return "error: " + status.message();
    }
    return "?";
}

bool parse(int argc, char** argv, qn::testing::EngineSetup& setup, int& cycles) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--cloud-only") {
            setup.mode = QNSyncMode::cloudOnly;
        } else if (arg == "--delete-server-copy") {
            setup.deleteServerCopy = true;
        } else if (!hasValue) {
            return false;
        } else if (arg == "--folder") {
            setup.syncFolder = argv[++i];
        } else if (arg == "--database") {
            setup.databaseFolder = argv[++i];
        } else if (arg == "--backend") {
            setup.backendURL = argv[++i];
        } else if (arg == "--access-token") {
            setup.accessToken = argv[++i];
        } else if (arg == "--refresh-token") {
            setup.refreshToken = argv[++i];
        } else if (arg == "--cycles") {
            cycles = std::stoi(argv[++i]);
        } else {
            return false;
        }
    }
    return !setup.syncFolder.empty() && !setup.databaseFolder.empty() &&
           !setup.backendURL.empty() && !setup.accessToken.empty();
}

}  // namespace

int main(int argc, char** argv) {
    qn::MainQueue::markCurrentThreadAsMain();
    qn::testing::EngineSetup setup;
    int cycles = 1;
    if (!parse(argc, argv, setup, cycles)) {
        std::fprintf(stderr,
                     "usage: %s --folder DIR --database DIR --backend URL "
                     "--access-token T --refresh-token T [--cloud-only] "
                     "[--delete-server-copy] [--cycles N]\n",
                     argv[0]);
        return 2;
    }
    setup.customise = [](QNSyncManagerDependencies& deps) {
        deps.transferOperations = [](QNSyncManagerView& view) { return QNTransfers::create(view); };
        deps.structureOperations = [](QNSyncManagerView& view) {
            return QNStructureOps::create(view);
        };
        deps.renamePass = [](QNSyncManagerView& view) { return QNStructureOps::create(view); };
    };
    qn::testing::SyncEngine engine(std::move(setup));
    engine.recoverInterruptedTransfers();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        std::printf("cycle %d: %s\n", cycle, describe(engine.syncOnce()).c_str());
        std::fflush(stdout);
    }
    return 0;
}
