/*
 * Runs the steps that part one user's local files from the next user's, in a fixed order: archive
 * the folder, clear the records, set the reconciliation flag. Each step is reached only when the
 * one before it succeeded. An empty result means all three were done; a string holds the reason
 * for stopping, which is also logged.
 */
#include "local_changes/QNUserSwitchPreparation.h"

#include <exception>

#include "core/config/QNSettingsManager.h"
#include "core/logging/QNLogger.h"
#include "core/store/QNDatabaseManager.h"

namespace {

constexpr size_t kNamesShown = 5;

// "3 items could not be archived (a.txt, b, c)" and where the others went.
std::string describeLeftovers(const QNArchiveReport& report) {
    // An error from the archive replaces the list of items altogether.
    if (report.error)
        return *report.error;
    std::string names;
    for (size_t i = 0; i < report.remaining.size() && i < kNamesShown; ++i)
        names += (i == 0 ? "" : ", ") + report.remaining[i];
    // With seven items left, five names are followed by ", ..." while the count in front still
    // says 7.
    if (report.remaining.size() > kNamesShown)
        names += ", ...";
    std::string text = std::to_string(report.remaining.size()) +
                       (report.remaining.size() == 1 ? " item" : " items") +
                       " could not be archived (" + names + ")";
    if (report.archiveFolder)
        text += "; the others are in " + report.archiveFolder->string();
    return text;
}

}  // namespace

std::shared_ptr<QNUserSwitchPreparation> QNUserSwitchPreparation::makeShared() {
    return std::make_shared<QNUserSwitchPreparation>(
        QNBackupManager::shared(), QNDatabaseManager::shared(), QNSettingsManager::shared());
}

QNUserSwitchPreparation::QNUserSwitchPreparation(
    std::shared_ptr<QNBackupManager> backupManager,
    std::shared_ptr<QNDatabaseManagerProtocol> dbManager,
    std::shared_ptr<QNSettingsManagerProtocol> settingsManager)
    : backupManager_(std::move(backupManager)),
      dbManager_(std::move(dbManager)),
      settingsManager_(std::move(settingsManager)) {}

std::optional<std::string> QNUserSwitchPreparation::prepareForNewUser() {
    const auto report = backupManager_->archiveSyncFolderForUserSwitch();
    // Returning before clearAll keeps the records of items that are still in the folder.
    if (!report.complete()) {
        const auto problem = describeLeftovers(report);
        QNLogger::error("User switch stopped; file records kept: " + problem);
        return problem;
    }
    // A failure here comes after the files were archived. It is turned into a returned message,
    // and the return leaves the flag untouched.
    try {
        dbManager_->clearAll();
    } catch (const std::exception& failure) {
        QNLogger::error(std::string("User switch stopped; file records could not be cleared: ") +
                        failure.what());
        return std::string("the file records could not be cleared: ") + failure.what();
    }
    settingsManager_->setNeedsReconciliation(true);
    return std::nullopt;
}
