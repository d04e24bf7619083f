/*
 * Swaps the factories in a scenario's dependencies so that its engine builds its transfers,
 * structure operations and rename pass from the view it is handed, and adds small trash, log and
 * tree helpers for the tests.
 */
#include "FullEngine.h"

#include <algorithm>
#include <iostream>

#include "platform/Tasks.h"
#include "structure_ops/QNStructureOps.h"
#include "transfers/QNTransfers.h"

namespace fs = std::filesystem;

namespace qn::testing {

bool throwInto(const fs::path& folder, const fs::path& item) {
    fs::create_directories(folder);
    fs::path target = folder / item.filename();
    // A second "a.txt" lands as "a.txt.2", a third as "a.txt.3"; without the search, the rename
    // would replace the earlier file.
    for (int n = 2; fs::exists(target); ++n)
        target = folder / (item.filename().string() + "." + std::to_string(n));
    // A rename cannot cross file systems, so `folder` must share the item's; failure throws
    // instead of returning false.
    fs::rename(item, target);
    return true;
}

void printLastLines(const LogCapture& log, size_t count) {
    const auto lines = log.lines();
    // 200 lines with a count of 150 start at index 50; the comparison keeps the unsigned
    // subtraction from wrapping when there are fewer.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        std::cerr << lines[i] << "\n";
}

void installEveryPart(SyncScenario::Options& options, QNTrashFunction trash,
                      std::chrono::milliseconds pauseCap) {
    options.customise = [trash = std::move(trash), pauseCap](QNSyncManagerDependencies& deps) {
        deps.transferOperations = [trash, pauseCap](QNSyncManagerView& view) {
            // Starting from the context create() fills in leaves everything but the trash and the
            // sleeper as it is there.
            QNTransferContext context = QNTransfers::create(view)->context();
            context.trash = trash;
            context.sleeper = [pauseCap](std::chrono::nanoseconds pause,
                                         const std::stop_token& stop) {
                // With a 50 ms cap, a 2 s pause lasts 50 ms and a 10 ms one stays 10 ms.
                return qn::sleepFor(std::min<std::chrono::nanoseconds>(pause, pauseCap), stop);
            };
            return std::make_shared<QNTransfers>(std::move(context));
        };
        deps.structureOperations = [](QNSyncManagerView& view) {
            return QNStructureOps::create(view);
        };
        deps.renamePass = [](QNSyncManagerView& view) { return QNStructureOps::create(view); };
    };
}

std::set<std::string> pathsOf(const std::vector<TreeEntry>& tree) {
    std::set<std::string> paths;
    for (const auto& entry : tree)
        paths.insert(entry.path);
    return paths;
}

}  // namespace qn::testing
