/*
 * Remembers which links were already reported in one process-wide, mutex-guarded set that stops
 * growing at its limit.
 */
#include "local_changes/QNLeftOutLinks.h"

#include <mutex>
#include <unordered_set>

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"

namespace qn::left_out_links {
namespace {

struct Noticed {
    std::mutex mutex;
    std::unordered_set<std::string> paths;
    bool full = false;
};

Noticed& noticed() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static auto* state = new Noticed();
    return *state;
}

}  // namespace

bool notice(const std::string& path) {
    Noticed& state = noticed();
    bool nowFull = false;
    {
        std::lock_guard lock(state.mutex);
        if (state.full || state.paths.count(path))
            return false;
        // With 10000 paths stored, the next new one is not added but sets the flag, which silences
        // all later calls.
        if (state.paths.size() == kMaxNoticed)
            nowFull = state.full = true;
        else
            state.paths.insert(path);
    }
    if (nowFull) {
        QNLogger::info("Further symbolic links are left out of sync without a notice.");
        return false;
    }
    QNLogger::info("Symbolic link left out of sync: " + qn::local_paths::printable(path));
    return true;
}

}  // namespace qn::left_out_links
