/*
 * Moves the visible top-level items of the sync folder into a newly made, time-stamped archive
 * folder and reports the outcome. archiveSyncFolderForUserSwitch() drives a run: it returns early
 * for an absent or empty folder, gets a folder from makeArchiveFolder(), lets archiveItems() move
 * the items one by one, and then lists the sync folder again, so that the report shows what is
 * really left on disk. An item that fails to move is counted and the run goes on, while a
 * filesystem error in the setup or the listing ends the moving and lands in the report.
 */
#include "local_changes/QNBackupManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "core/config/QNSettingsManager.h"
#include "core/logging/QNLogger.h"
#include "platform/Folders.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxFoldersPerSecond = 1000;

bool isHidden(const fs::path& name) {
    return name.native().starts_with('.');
}

// The names in `folder`, sorted; the visible ones only when asked.
std::vector<fs::path> listNames(const fs::path& folder, bool visibleOnly, std::error_code& error) {
    std::vector<fs::path> names;
    // Errors go to `error` instead of being thrown, and the loop ends at the first one. The names
    // read up to then are still returned, so a caller must check `error` before taking the list as
    // whole.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        auto name = it->path().filename();
        if (!visibleOnly || !isHidden(name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool existsNoFollow(const fs::path& path) {
    // lstat looks at the link itself, so a dangling symbolic link counts as present, where
    // fs::exists would call it absent.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

const std::shared_ptr<QNBackupManager>& QNBackupManager::shared() {
    // The heap object is never deleted, so it stays usable while the process exits. The static's
    // initialisation runs once even when several threads arrive together.
    static const auto* instance = new std::shared_ptr<QNBackupManager>([] {
        auto manager = std::make_shared<QNBackupManager>(
            [] { return QNSettingsManager::shared()->syncFolder(); }, qn::folders::documents);
        QNLogger::debug("QNBackupManager initialized.");
        return manager;
    }());
    return *instance;
}

QNBackupManager::QNBackupManager(std::function<fs::path()> syncFolder,
                                 std::function<fs::path()> documentsFolder,
                                 std::shared_ptr<qn::Clock> clock, MoveItem moveItem)
    : syncFolder_(std::move(syncFolder)),
      documentsFolder_(std::move(documentsFolder)),
      clock_(std::move(clock)),
      moveItem_(std::move(moveItem)) {}

QNArchiveReport QNBackupManager::archiveSyncFolderForUserSwitch() const {
    QNArchiveReport report;
    const fs::path source = syncFolder_();
    if (!existsNoFollow(source)) {
        QNLogger::info("Sync folder does not exist. Nothing to backup.");
        return report;
    }
    std::error_code listError;
    // Hidden names count here: a folder holding only dot files is not empty, so the run goes on
    // and makes an archive folder, but moves nothing. A listing error does not pass for empty
    // either; it is met again further down and reported.
    if (listNames(source, false, listError).empty() && !listError) {
        QNLogger::info("Sync folder is empty. No backup needed for user switch.");
        return report;
    }
    try {
        const fs::path root = documentsFolder_() / archiveRootName;
        fs::create_directories(root);
        // Stored before any item moves, so the report names the folder even when archiveItems()
        // throws.
        report.archiveFolder = makeArchiveFolder(root);
        QNLogger::info("Created user-switch archive at: " + report.archiveFolder->string());
        archiveItems(source, *report.archiveFolder, report);
    } catch (const fs::filesystem_error& failure) {
        QNLogger::error(std::string("Failed to create archive directory: ") +
                        failure.code().message());
        report.error = failure.code().message();
    }
    // Runs after a failed attempt too. With three visible items of which one cannot be moved, the
    // report has moved 2, failed 1 and that one name in `remaining`, so complete() is false. An
    // error recorded earlier is kept over one from this listing.
    std::error_code error;
    for (auto& name : listNames(source, true, error))
        report.remaining.push_back(name.string());
    if (error && !report.error)
        report.error = "the sync folder could not be read: " + error.message();
    return report;
}

void QNBackupManager::archiveItems(const fs::path& source, const fs::path& folder,
                                   QNArchiveReport& report) const {
    std::error_code error;
    const auto names = listNames(source, true, error);
    // A partial list is not archived; the throw reaches the caller's catch, which records it.
    if (error)
        throw fs::filesystem_error("list", source, error);
    for (const auto& name : names) {
        const fs::path target = folder / name;
        // moveItem_ needs a free target, and a dangling link there counts as taken too.
        if (existsNoFollow(target)) {
            QNLogger::warning("File already exists in backup: " + name.string() + ". Skipping.");
            ++report.skipped;
            continue;
        }
        // Caught per item, so one failure does not keep the remaining items from being moved.
        try {
            moveItem_(source / name, target);
            ++report.moved;
            QNLogger::info("Archived file: " + name.string());
        } catch (const std::exception& failure) {
            ++report.failed;
            QNLogger::error("Failed to archive file " + name.string() + ": " + failure.what());
        }
    }
    QNLogger::info("User Switch Archive completed. Moved: " + std::to_string(report.moved) +
                   ", Failed: " + std::to_string(report.failed));
}

fs::path QNBackupManager::makeArchiveFolder(const fs::path& root) const {
    // A folder of its own for every run: a second switch within the same
    // second must not meet the first one's items.
    const std::string base = archivePrefix + getDateFormattedFolderName();
    for (int n = 1; n <= kMaxFoldersPerSecond; ++n) {
        fs::path folder = root / (n == 1 ? base : base + "_" + std::to_string(n));
        // mkdir tests and creates in one step, and an existing name fails with EEXIST, so two runs
        // cannot end up sharing a folder. The names tried are base, base_2, base_3 and so on up to
        // base_1000; an error other than EEXIST ends the search at once.
        if (::mkdir(folder.c_str(), 0755) == 0)
            return folder;
        if (errno != EEXIST)
            throw fs::filesystem_error("mkdir", folder,
                                       std::error_code(errno, std::generic_category()));
    }
    throw fs::filesystem_error("mkdir", root / base, std::make_error_code(std::errc::file_exists));
}

std::string QNBackupManager::getDateFormattedFolderName() const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock_->now());
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    // Zero-padded fields from year down to second make the names sort by time. A four-digit year
    // gives 19 characters plus the terminator, which fits the 32 bytes.
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}
