/*
 * Sorts the configured path into usable, wrong kind, unreadable or missing from a single status
 * query, made afresh on each call. Only a missing path goes on to recreate(), which asks the
 * database before it touches the disk. Each refusal logs an error and returns none, which the
 * caller has to take as the end of its cycle.
 */
#include "coordination/QNSyncFolderRecovery.h"

#include "core/logging/QNLogger.h"
#include "core/model/QNNotificationNames.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTag = "[CofferFolderRecovery] ";
constexpr const char* kWillNotProceed = ". Sync will not proceed until the folder is available.";

}  // namespace

QNSyncFolderRecovery::QNSyncFolderRecovery(std::shared_ptr<ConfigManagerProtocol> config,
                                           std::shared_ptr<QNDatabaseManagerProtocol> dbManager,
                                           qn::NotificationCenter& center)
    : config_(std::move(config)), dbManager_(std::move(dbManager)), center_(center) {}

std::optional<fs::path> QNSyncFolderRecovery::ensureSyncFolderExists() const {
    const fs::path folder = config_->syncFolderPath();
    std::error_code ec;
    // Follows links, so a link to a folder is accepted. Failures land in the error code and the
    // status instead of being thrown.
    const fs::file_status status = fs::status(folder, ec);
    if (fs::is_directory(status))
        return folder;
    if (fs::exists(status)) {
        QNLogger::error(std::string(kTag) + "The configured sync folder '" + folder.string() +
                        "' is not a folder" + kWillNotProceed);
        return std::nullopt;
    }
    // Only "no such file" proves the folder missing. With permission denied on a parent, for
    // example, the folder may well exist, so it must not go on to recreate().
    if (ec && ec != std::errc::no_such_file_or_directory) {
        QNLogger::error(std::string(kTag) + "Cannot examine the sync folder '" + folder.string() +
                        "': " + ec.message() + kWillNotProceed);
        return std::nullopt;
    }
    QNLogger::warning(std::string(kTag) + "Coffer sync folder is missing at configured path: " +
                      folder.string() + ". Attempting to recreate...");
    return recreate(folder);
}

std::optional<fs::path> QNSyncFolderRecovery::recreate(const fs::path& folder) const {
    // One record below the path is enough to refuse; the count appears in the log.
    const auto below = dbManager_->getChildRecords(folder.string());
    if (!below.empty()) {
        QNLogger::error(std::string(kTag) + "Not recreating '" + folder.string() +
                        "': " + std::to_string(below.size()) +
                        " synced item(s) were recorded inside it, so it may be on a disk that is "
                        "not mounted or have been moved or renamed" +
                        kWillNotProceed);
        return std::nullopt;
    }
    std::error_code ec;
    // Missing parent folders are created too.
    fs::create_directories(folder, ec);
    // The second test catches something other than a folder at the path when no error was set; the
    // message then reads "not a folder".
    if (ec || !fs::is_directory(folder)) {
        QNLogger::error(std::string(kTag) + "Failed to recreate coffer sync folder at '" +
                        folder.string() + "': " + (ec ? ec.message() : "not a folder") +
                        kWillNotProceed);
        return std::nullopt;
    }
    QNLogger::info(std::string(kTag) +
                   "Coffer sync folder successfully recreated at: " + folder.string() +
                   ". Posting .cofferFolderRecreated notification to restart file watcher and "
                   "reapply folder icon.");
    // Posted only once the folder exists, so observers can work on it at once.
    center_.post(QNNotificationName::cofferFolderRecreated);
    return folder;
}
