// The file-manager extension's costs on the file manager's main thread and
// the delay of a delete request:
//   - get_file_items through the loaded module for 1 and 1,000 selected items
//     inside the sync folder, its real path already resolved;
//   - a confirmed delete to the agent's reply, with the (fake) agent running
//     and with the bus starting it from its activation file.
// Run by bench/nautilus_extension.sh under a private display and session bus.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "HostSupport.h"
#include "ModuleHost.h"
#include "nautilus_extension/BusAgentConnection.h"
#include "nautilus_extension/MenusAndRequests.h"

namespace {

struct Setup {
    std::filesystem::path root;
    std::unique_ptr<ModuleHost> module;
    std::vector<NautilusFileInfo*> files;

    Setup() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qn-bench-XXXXXX");
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = std::filesystem::canonical(pattern);
        std::filesystem::create_directories(root / "Coffer" / "folder");
        for (int i = 0; i < 1000; ++i) {
            const auto file = root / "Coffer" / "folder" / ("document " + std::to_string(i));
            std::ofstream(file) << i;
            files.push_back(newFakeFileInfoForPath(file));
        }
        host::captureExtensionLog();
        const auto config = std::filesystem::path(g_get_user_data_dir()) /
                            "com.quillary.quillary.sync" / "shared-config.plist";
        std::filesystem::create_directories(config.parent_path());
        std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                 "version=\"1.0\"><dict><key>SharedSyncFolderPath</key><string>"
                              << (root / "Coffer").string() << "</string></dict></plist>\n";
        module = std::make_unique<ModuleHost>(g_getenv("QN_EXTENSION_MODULE"));
    }
    ~Setup() {
        for (auto* file : files)
            g_object_unref(file);
        module.reset();
        std::filesystem::remove_all(root);
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_GetFileItems(benchmark::State& state) {
    auto& s = setup();
    const std::vector<NautilusFileInfo*> selection(s.files.begin(),
                                                   s.files.begin() + state.range(0));
    // The first request resolves the folder's real path; the benchmark measures the ones after.
    if (fileItems(s.module->menuProvider(), selection).kinds() != "sync+delete") {
        state.SkipWithError("the selection got no delete item");
        return;
    }
    for (auto _ : state) {
        HostMenu menu = fileItems(s.module->menuProvider(), selection);
        benchmark::DoNotOptimize(menu.items().data());
    }
}
BENCHMARK(BM_GetFileItems)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A confirmed deletion of one item, timed until the agent's answer is logged.
void BM_ConfirmedDeleteToReply(benchmark::State& state) {
    using namespace quillary_sync;
    const bool activated = state.range(0) == 1;
    auto& s = setup();
    const std::string record = (s.root / "calls.log").string();
    const std::string agent = g_getenv("QN_FAKE_AGENT");
    std::unique_ptr<host::RunningFakeAgent> running;
    if (activated)
        host::writeActivationFile(agent, "--record " + record + " --quit-after-delete");
    else
        running = std::make_unique<host::RunningFakeAgent>(
            agent, std::vector<std::string>{"--record", record});

    bool answered = false;
    ExtensionLog log([&](LogLevel, const std::string& line) {
        if (line.starts_with("[FinderSync] Main app deleted") ||
            line.starts_with("[FinderSync] Delete request failed"))
            answered = true;
    });
    auto finderSync = std::make_shared<FinderSync>(
        StringTable{}, std::make_shared<BusAgentConnection>(log), [] { return nullptr; }, log);
    const std::vector<std::string> paths{(s.root / "Coffer" / "folder" / "document 0").string()};
    for (auto _ : state) {
        if (activated) {
            state.PauseTiming();
            host::turnUntil([] { return !host::agentOnBus(); });
            state.ResumeTiming();
        }
        answered = false;
        finderSync->performDeleteOperation(paths);
        // Blocking turns: the replies wake the loop, so no polling delay is measured.
        bool late = false;
        const guint guard = g_timeout_add_seconds(
            30,
            [](gpointer late) {
                *static_cast<bool*>(late) = true;
                return G_SOURCE_REMOVE;
            },
            &late);
        while (!answered && !late)
            g_main_context_iteration(nullptr, TRUE);
        if (late) {
            state.SkipWithError("no answer from the agent");
            break;
        }
        g_source_remove(guard);
    }
    running.reset();
    if (activated) {
        host::turnUntil([] { return !host::agentOnBus(); });
        host::removeActivationFile();
    }
}
BENCHMARK(BM_ConfirmedDeleteToReply)
    ->ArgName("activated")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
