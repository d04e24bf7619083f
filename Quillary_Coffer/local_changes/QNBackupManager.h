#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "local_changes/QNFileCoordinator.h"
#include "platform/Clock.h"

// What one user-switch archive run did.
struct QNArchiveReport {
    int moved = 0;
    int failed = 0;
    // Items left in place because their name already stood in the archive.
    int skipped = 0;
    std::optional<std::filesystem::path> archiveFolder;
    // Why the run could not archive at all, or could not tell what is left.
    std::optional<std::string> error;
    // Names of the visible items still in the sync folder after the run.
    std::vector<std::string> remaining;

    // True when nothing visible is left in the sync folder.
    bool complete() const { return !error && remaining.empty(); }
};

// Sets the sync folder's contents aside when a different user signs in:
// every visible item at the top level of the sync folder moves (never
// replacing anything; across file systems copied whole, flushed, and only
// then removed) into a new
// folder "UserSwitch_<yyyy-MM-dd_HH-mm-ss>" (local time; a second run within
// the same second gets "_2", "_3", ...) inside ".CofferAgent_Backups" in the
// user's Documents folder. Hidden items (dot names) stay. Every outcome is
// logged; the report says whether anything visible was left behind.
//
// Thread safety: no state of its own; runs on the calling (worker) thread.
class QNBackupManager {
  public:
    // Moves an item to a path where nothing exists; raises on failure.
    using MoveItem =
        std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

    static constexpr const char* archiveRootName = ".CofferAgent_Backups";
    static constexpr const char* archivePrefix = "UserSwitch_";

    // The process's manager on the configured sync folder and the user's
    // Documents folder. Created on first use, never destroyed.
    static const std::shared_ptr<QNBackupManager>& shared();

    // Both folders are asked for at every run.
    QNBackupManager(std::function<std::filesystem::path()> syncFolder,
                    std::function<std::filesystem::path()> documentsFolder,
                    std::shared_ptr<qn::Clock> clock = qn::Clock::system(),
                    MoveItem moveItem = QNFileCoordinator::moveItem);

    // Blocks while it moves; call it off the main queue. Never throws.
    QNArchiveReport archiveSyncFolderForUserSwitch() const;

  private:
    std::string getDateFormattedFolderName() const;
    std::filesystem::path makeArchiveFolder(const std::filesystem::path& root) const;
    void archiveItems(const std::filesystem::path& source, const std::filesystem::path& folder,
                      QNArchiveReport& report) const;

    std::function<std::filesystem::path()> syncFolder_;
    std::function<std::filesystem::path()> documentsFolder_;
    std::shared_ptr<qn::Clock> clock_;
    MoveItem moveItem_;
};
