// The incremental pass: a small batch of changed paths runs a full cycle only
// when one of them really changed.
#include <algorithm>

#include "coordination/QNSyncManager.h"
#include "coordination/TextCase.h"
#include "core/logging/QNLogger.h"

namespace fs = std::filesystem;

namespace {

using qn::coordination::lower;

// "." and ".." resolved, without a trailing "/" (the root stays "/").
std::string standardised(const std::string& path) {
    std::string text = fs::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool isInScope(const std::string& path, const std::string& folder) {
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    const std::string candidate = standardised(path);
    return candidate == folder || candidate.starts_with(prefix);
}

}  // namespace

void QNSyncManager::syncChangedPaths(const std::set<std::string>& changedPaths) {
    const int64_t threshold = deps_.constants.incrementalSyncThreshold;
    if (static_cast<int64_t>(changedPaths.size()) > threshold) {
        QNLogger::info("Changed paths (" + std::to_string(changedPaths.size()) +
                       ") exceed threshold (" + std::to_string(threshold) +
                       "). Falling back to full sync.");
        sync();
        return;
    }
    qn::startTask([self = shared_from_this(), changedPaths](std::stop_token) {
        self->performIncrementalSync(changedPaths);
    });
}

void QNSyncManager::performIncrementalSync(const std::set<std::string>& changedPaths) {
    if (!networkCheck_()) {
        QNLogger::info("Incremental sync skipped: No network connectivity.");
        return;
    }
    // A batch that finds a cycle running is noted, so that one more full
    // cycle (which scans everything) follows the running one.
    if (!syncState_.begin(true)) {
        QNLogger::debug("Incremental sync skipped: full sync already in progress.");
        return;
    }
    const std::stop_token notStopped;
    const auto folder = folderRecovery_.ensureSyncFolderExists();
    if (!folder) {
        releaseSyncFlag(notStopped);
        return;
    }
    std::optional<std::string> actionable;
    try {
        actionable = firstActionablePath(changedPaths, *folder);
    } catch (const std::exception& error) {
        QNLogger::error(std::string("Incremental sync failed: ") + error.what());
        releaseSyncFlag(notStopped);
        return;
    }
    const std::string count = std::to_string(changedPaths.size());
    if (!actionable) {
        QNLogger::debug("Incremental sync: No actionable changes in " + count + " path(s).");
        releaseSyncFlag(notStopped);
        return;
    }
    QNLogger::info("Incremental sync detected changes in " + count +
                   " path(s). Running full sync to reconcile.");
    // The full cycle that follows covers any request noted meanwhile.
    syncState_.end();
    performSync();
}

std::optional<std::string> QNSyncManager::firstActionablePath(
    const std::set<std::string>& changedPaths, const fs::path& folder) {
    const std::string scope = standardised(folder.string());
    for (const std::string& path : changedPaths) {
        if (!isInScope(path, scope))
            continue;
        std::error_code ec;
        const bool exists = fs::exists(path, ec);
        const auto record = deps_.dbManager->getFileRecordByPath(path);
        if (exists && !record) {
            QNLogger::debug("Incremental: New file detected: " + path);
            return path;
        }
        // A folder has no content to hash; an event on it may stand for a
        // change among its items, which the full cycle looks at.
        if (exists && fs::is_directory(fs::symlink_status(path, ec))) {
            QNLogger::debug("Incremental: File modified: " + path);
            return path;
        }
        if (exists) {
            const std::string digest = lower(localChanges().md5(path).value_or(""));
            if (digest == lower(record->hash))
                continue;
            QNLogger::debug("Incremental: File modified: " + path);
            return path;
        }
        if (record) {
            QNLogger::debug("Incremental: File deleted: " + path);
            return path;
        }
    }
    return std::nullopt;
}
