/*
 * Brings one cloud item to its place in the sync folder. download first runs the checks that need
 * no transfer, then claims the target path, suspends the watcher and passes on to createFolder or
 * downloadFile. downloadFile repeats attempt with growing pauses; attempt verifies a temporary
 * file before it touches the destination, so a failed transfer leaves the local file as it was.
 * The record is updated only once the file is in place. When the attempts are spent, fail raises
 * the failure count that download checks for its quarantine.
 */
#include "transfers/QNDownloadTask.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/logging/QNLogger.h"
#include "local_changes/QNFileCoordinator.h"
#include "local_changes/QNHasher.h"
#include "platform/PosixErrors.h"
#include "service_client/ServiceErrors.h"
#include "transfers/QNDocumentPolling.h"
#include "transfers/QNFileModes.h"
#include "transfers/QNPathContainment.h"

namespace fs = std::filesystem;

// What an attempt did: placed the file (with its hash), or left the local
// item alone.
struct QNDownloadTask::Placement {
    // With placed true only hash is filled in; with placed false only reason is.
    bool placed = false;
    std::string hash;
    std::string reason;  // why the local item was left alone
};

namespace {

constexpr const char* kPosixDomain = qn::posix_errors::kDomain;

QNError posixError(int error, const std::string& what) {
    return QNError(kPosixDomain, error, what + ": " + std::strerror(error));
}

bool isTimeout(const QNError& error) {
    // The answer only adds log lines; it changes neither whether nor when a download is retried.
    return error.domain() == service_errors::kTransportErrorDomain && error.code() == -1001;
}

// Removes the temporary file on every way out unless it was placed.
struct TemporaryFile {
    // Emptying the path disarms the destructor; attempt does so once the file has been moved to
    // its destination.
    fs::path path;
    ~TemporaryFile() {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

void setModificationTime(const fs::path& file, qn::TimePoint when) {
    const auto since = when.time_since_epoch();
    // Rounding down keeps the nanoseconds from going negative for times before 1970: -0.25 s
    // becomes -1 s and 750,000,000 ns, where truncation would give 0 s and an invalid negative
    // part.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(seconds.count()),
         static_cast<long>(std::chrono::nanoseconds(since - seconds).count())}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw posixError(errno, "set the modification time of " + file.string());
}

void setMode(const fs::path& file, mode_t mode) {
    if (::chmod(file.c_str(), mode) != 0)
        throw posixError(errno, "set the mode of " + file.string());
}

std::optional<QNFileRecord> recordFor(QNDatabaseManagerProtocol& db, const std::string& target,
                                      const std::string& documentId) {
    // The path comes first. The document id then finds a record kept under another path, so its
    // failure count still applies.
    if (auto record = db.getFileRecordByPath(target))
        return record;
    return db.getFileRecordByRemoteId(documentId);
}

}  // namespace

bool isStillAsRecorded(const QNFileRecord& record, const fs::path& path) {
    const auto metadata = QNHasher::metadata(path);
    // A record whose two hashes differ already notes a local change, so the file need not be read.
    if (!metadata || !metadata->isRegularFile() || !record.lastSyncedHash ||
        record.hash != *record.lastSyncedHash)
        return false;
    // These cheap comparisons spare hashing a file that plainly differs. A value the record lacks
    // is skipped and does not count as a difference.
    if ((record.inode && *record.inode != metadata->inode) ||
        (record.device && *record.device != metadata->device) ||
        (record.fileSize && *record.fileSize != metadata->fileSize))
        return false;
    // The contents decide: a record's time may be the cloud's, not the file's.
    return QNHasher::md5(path) == record.lastSyncedHash;
}

// A change the folder scan could not see (the same size, written within its
// time tolerance) is written into the record, so the next plan sees the item
// changed on both sides and the conflict policy decides, instead of this
// download being planned and refused every cycle.
void QNDownloadTask::noteLocalChange(QNFileRecord record, const fs::path& path) const {
    const auto metadata = QNHasher::metadata(path);
    const auto hash = QNHasher::md5(path);
    // Nothing is noted when the file is gone, unreadable or no regular file, or when its contents
    // match the record after all.
    if (!metadata || !metadata->isRegularFile() || !hash || *hash == record.hash)
        return;
    // The old hash is saved as the synced state before it is overwritten: with A synchronised and
    // B on disk, the record ends with lastSyncedHash A and hash B. In any other status
    // lastSyncedHash stays as it is, since the record's hash may not be a synchronised one.
    if (record.status == QNFileStatus::synced)
        record.lastSyncedHash = record.hash;
    record.hash = *hash;
    record.lastModified = metadata->modificationDate;
    record.fileSize = metadata->fileSize;
    record.status = QNFileStatus::pendingUpload;
    try {
        context_.db->saveOrUpdate(record);
    } catch (const QNError& error) {
        QNLogger::error("Cannot record the local change of " + record.path + ": " +
                        error.description());
    }
}

QNDownloadOutcome QNDownloadTask::download(const CofferDocument& document,
                                           const QNDownloadOptions& options,
                                           const std::stop_token& stop) const {
    const std::string shown = document.fullPath.value_or(document.name);
    const std::string relative =
        qn::containment::trimSlashes(document.fullPath.value_or("/" + document.name));
    // The path is built from names the cloud supplies, so it is checked before the database, the
    // tracker or the disk sees it.
    const auto target = qn::containment::downloadTarget(context_.syncFolder(), relative);
    if (!target.path) {
        QNLogger::error("SECURITY: Download path escapes sync folder — rejected: " + shown + " (" +
                        target.refusal + ")");
        return QNDownloadOutcome::refused;
    }
    const std::string& path = *target.path;
    if (document.awaitsContent()) {
        QNLogger::warning("Not downloading " + document.name + ": it has no content in Coffer yet");
        return QNDownloadOutcome::noContent;
    }
    // Quarantine is tested before the recent mark is set, so a skipped document does not count as
    // recently started.
    if (auto record = recordFor(*context_.db, path, document.id);
        record && record->failureCount >= kQuarantineThreshold) {
        QNLogger::warning("Skipping quarantined download (" + std::to_string(record->failureCount) +
                          " failures): " + document.name);
        return QNDownloadOutcome::quarantined;
    }
    if (context_.recentDownloads->isRecentlyDownloaded(document.id, kRecentStartSeconds)) {
        QNLogger::debug("Skipping download for " + document.name + ": recently downloaded");
        return QNDownloadOutcome::recentlyStarted;
    }
    // Marks the start, not the success: a repeat within kRecentStartSeconds is skipped even if
    // this download fails.
    context_.recentDownloads->mark(document.id);
    // The call tests and claims the path at once. Whoever finds it taken returns before Release
    // exists, and so does not drop the other download's claim.
    if (!context_.downloadTracker->insertIfAbsent(path)) {
        QNLogger::debug("Skipping download for " + document.name + ": already being downloaded");
        return QNDownloadOutcome::inFlight;
    }
    context_.suspendWatcher();
    // Gives back the claim and the suspension on every way out, exceptions included. It is
    // declared only after both were taken, so it never releases what is not held.
    struct Release {
        const QNTransferContext& context;
        const std::string& path;
        ~Release() {
            context.downloadTracker->remove(path);
            context.unsuspendWatcher();
        }
    } release{context_, path};
    if (isProject(document))
        return createFolder(document, path, relative);
    return downloadFile(document, path, relative, options, stop);
}

QNDownloadOutcome QNDownloadTask::createFolder(const CofferDocument& document,
                                               const std::string& target,
                                               const std::string& relative) const {
    QNLogger::info("Creating folder: " + relative);
    std::error_code ignored;
    // The error is ignored because the lstat below decides, and an existing folder is as good as a
    // new one.
    fs::create_directories(target, ignored);
    struct stat info {};
    // lstat does not follow links, so a link to a folder is also treated as another item.
    if (::lstat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // A file (or link) holds the name: recording it as this folder would
        // make its contents look like the project's.
        QNLogger::error("Cannot create folder " + relative + ": another item holds the name");
        return QNDownloadOutcome::leftLocalChanges;
    }
    records_.updateDBForDownload(target, document);
    QNLogger::debug("Folder created successfully: " + relative);
    return QNDownloadOutcome::folderCreated;
}

QNDownloadOutcome QNDownloadTask::downloadFile(const CofferDocument& document,
                                               const std::string& target,
                                               const std::string& relative,
                                               const QNDownloadOptions& options,
                                               const std::stop_token& stop) const {
    // The journal is optional: without one, or when the entry cannot be opened, the id stays empty
    // and the download goes on.
    std::optional<int64_t> journalId;
    if (context_.journal) {
        try {
            journalId =
                context_.journal->beginOperation(QNJournalOperation::download, target, document.id)
                    .id;
        } catch (const QNError&) {
        }
    }
    // Each return inside the loop calls this first, with a reason when no file was placed and with
    // nullopt on success. Errors of the journal do not change the outcome.
    const auto closeJournal = [&](const std::optional<std::string>& failure) {
        if (!journalId)
            return;
        try {
            if (failure)
                context_.journal->failOperation(*journalId, *failure);
            else
                context_.journal->completeOperation(*journalId);
        } catch (const QNError&) {
        }
    };
    QNLogger::info("Downloading file: " + relative);
    for (int k = 1; k <= kAttempts; ++k) {
        try {
            const Placement placement = attempt(document, target, options, stop);
            // A local item left alone is a decision, not an error, so it is neither retried nor
            // counted as a failure.
            if (!placement.placed) {
                QNLogger::warning("Not replacing " + relative + ": " + placement.reason +
                                  "; left for the next cycle");
                closeJournal(placement.reason);
                return QNDownloadOutcome::leftLocalChanges;
            }
            records_.updateDBForDownload(target, document, placement.hash);
            QNLogger::info("Successfully downloaded: " + relative);
            context_.setLastSyncedFile(document.name);
            closeJournal(std::nullopt);
            return QNDownloadOutcome::placed;
        } catch (const QNError& error) {
            // Once a stop is requested, an error of any kind counts as a cancellation, so stopping
            // does not raise the failure count.
            if (stop.stop_requested() || dynamic_cast<const QNCancellationError*>(&error)) {
                closeJournal("Cancelled");
                return QNDownloadOutcome::stopped;
            }
            if (k == kAttempts) {
                closeJournal(error.description());
                return fail(document, target, relative, error);
            }
            // The pause grows with the square of the attempt: 1 s after the first failure, 4 s
            // after the second, as long as attempts remain.
            const int pause = k * k;
            QNLogger::warning("Download failed for " + document.name + " (attempt " +
                              std::to_string(k) + "/" + std::to_string(kAttempts) +
                              "): " + error.description() + ". Retrying in " +
                              std::to_string(pause) + " seconds...");
            if (isTimeout(error))
                QNLogger::warning("  -> Timeout error detected for large file: " + document.name);
            // False means the pause was cut short, so no further attempt is made.
            if (!context_.sleeper(std::chrono::seconds(pause), stop)) {
                closeJournal("Cancelled");
                return QNDownloadOutcome::stopped;
            }
            QNLogger::info("Retrying download (" + std::to_string(k) + "/" +
                           std::to_string(kAttempts) + ") for: " + relative);
        }
    }
    return QNDownloadOutcome::failed;  // not reached: the last attempt returns
}

QNDownloadTask::Placement QNDownloadTask::attempt(const CofferDocument& document,
                                                  const std::string& target,
                                                  const QNDownloadOptions& options,
                                                  const std::stop_token& stop) const {
    // The guard owns the downloaded file from here on, so every throw and early return below
    // removes it.
    TemporaryFile temporary{context_.api->downloadCofferDocument(document, stop)};
    const auto hash = QNHasher::md5(temporary.path);
    if (!hash)
        throw posixError(EIO, "read the downloaded file of " + document.name);
    // The comparison is made only when the document states an MD5. A mismatch is thrown like a
    // transfer error, so downloadFile tries again.
    if (const auto expected = lowerCaseMd5(document); expected && *expected != *hash) {
        QNLogger::error("INTEGRITY: Downloaded file hash mismatch for " + document.name +
                        ". Expected: " + *expected + ", Got: " + *hash);
        throw qn::sync_errors::integrityMismatch(document.name);
    }
    // An unreadable cloud time keeps the time of writing, not the distant past.
    if (const auto modified = document.lastModifiedDate(); modified != distantPast())
        setModificationTime(temporary.path, modified);

    const fs::path destination(target);
    std::error_code ignored;
    fs::create_directories(destination.parent_path(), ignored);
    struct stat existing {};
    // lstat also sees a link whose target is missing, so such a link counts as holding the name.
    bool present = ::lstat(destination.c_str(), &existing) == 0;
    if (present) {
        if (S_ISDIR(existing.st_mode))
            return {false, {}, "a folder holds the name"};
        if (!options.replaceLocalChanges) {
            const auto record = context_.db->getFileRecordByPath(target);
            // Tested after the transfer, so that an edit made while the download ran is noticed.
            // Without a record nothing shows that the file was ever synchronised, so it is left
            // alone as well.
            if (!record || !isStillAsRecorded(*record, destination)) {
                if (record)
                    noteLocalChange(*record, destination);
                return {false, {}, "the local file changed since it was synchronised"};
            }
        }
        if (options.beforeReplacing) {
            if (!options.beforeReplacing(destination))
                return {false, {}, "the local version could not be set aside"};
            // The callback may have moved the local file away, so the name is looked up again to
            // choose between moving and replacing.
            present = ::lstat(destination.c_str(), &existing) == 0;
        }
    }
    if (!present) {
        // The mode is set on the temporary file, so the item has its final permissions from the
        // moment it appears under its name.
        setMode(temporary.path, qn::file_modes::newFileMode());
        QNFileCoordinator::moveItem(temporary.path, destination);  // never replaces
    } else {
        // The mask keeps the permission bits and drops the file type: 0100644 becomes 0644.
        // Anything but a regular file, such as a link, gets the mode of a new file.
        setMode(temporary.path, S_ISREG(existing.st_mode) ? existing.st_mode & 07777
                                                          : qn::file_modes::newFileMode());
        QNFileCoordinator::replaceItem(destination, temporary.path);
    }
    // Must come after the move: if moving or replacing throws, the path is still set and the
    // temporary file is removed.
    temporary.path.clear();
    return {true, *hash, {}};
}

QNDownloadOutcome QNDownloadTask::fail(const CofferDocument& document, const std::string& target,
                                       const std::string& relative, const QNError& error) const {
    QNLogger::error("CRITICAL: Download failed for " + document.name + " at " + relative +
                    " after " + std::to_string(kAttempts) + " attempts: " + error.description());
    if (isTimeout(error))
        QNLogger::error(
            "  -> This file may be too large or your connection too slow. Consider downloading "
            "it manually or increasing timeouts.");
    // Without a record under the path or the id there is nowhere to keep the count, so the failure
    // is only logged and shown.
    if (auto record = recordFor(*context_.db, target, document.id)) {
        // Counts a download whose attempts are all spent as one failure, not each attempt.
        record->failureCount += 1;
        try {
            context_.db->saveOrUpdate(*record);
        } catch (...) {
        }
    }
    context_.setLastSyncedFile("Failed to download: " + document.name);
    return QNDownloadOutcome::failed;
}
