#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/model/CofferDocument.h"
#include "core/model/QNFileRecord.h"
#include "transfers/QNRecordUpdates.h"
#include "transfers/QNTransferContext.h"

// How one download ended.
enum class QNDownloadOutcome {
    placed,            // the cloud's file is in place and recorded
    folderCreated,     // the project's folder exists and is recorded
    refused,           // its path is not a place below the sync folder
    quarantined,       // its record failed too often
    recentlyStarted,   // the same document started less than 5 s ago
    inFlight,          // the same path is being downloaded
    leftLocalChanges,  // the local item changed since the plan (or is a folder): untouched
    failed,            // every attempt failed: counted, the local item untouched
    stopped,           // a stop request ended it: nothing counted
    noContent,         // the document has no content yet: nothing to download
};

struct QNDownloadOptions {
    // Replace the local file even when it changed since its record was
    // written: the conflict resolution that takes the cloud's version. A
    // folder is still never replaced by a file.
    bool replaceLocalChanges = false;
    // Called once the cloud's contents are fetched, verified and about to
    // take the place of the item at `target`, and only then: moves the local
    // version away (to the trash, or aside). False leaves the item where it
    // was and places nothing (leftLocalChanges).
    std::function<bool(const std::filesystem::path& target)> beforeReplacing;
};

// Brings one cloud item into the sync folder: a project becomes a folder, a
// document a file with the cloud's contents and time. The contents arrive in
// the private temporary folder, are checked against the cloud's MD5 there and
// only then put in place whole (a new file gets the umask's mode, a replaced
// one keeps its own), so a failed or corrupt transfer never touches the
// user's file. Up to 3 attempts (pauses 1 s, 4 s); a failed call counts one
// failure on the record (quarantine at 3). Nothing raises.
//
// Blocking, on a worker; up to 3 run at once (the download tracker lets one
// call per target path through).
class QNDownloadTask {
  public:
    static constexpr int kAttempts = 3;
    static constexpr int64_t kQuarantineThreshold = QNFileRecord::kQuarantineThreshold;
    static constexpr double kRecentStartSeconds = 5.0;

    QNDownloadTask(const QNTransferContext& context, const QNRecordUpdates& records)
        : context_(context), records_(records) {}

    QNDownloadOutcome download(const CofferDocument& document, const QNDownloadOptions& options,
                               const std::stop_token& stop) const;

  private:
    void noteLocalChange(QNFileRecord record, const std::filesystem::path& path) const;
    struct Placement;

    QNDownloadOutcome createFolder(const CofferDocument& document, const std::string& target,
                                   const std::string& relative) const;
    QNDownloadOutcome downloadFile(const CofferDocument& document, const std::string& target,
                                   const std::string& relative, const QNDownloadOptions& options,
                                   const std::stop_token& stop) const;
    // One attempt: fetch, check, place. Raises QNError on a failure.
    Placement attempt(const CofferDocument& document, const std::string& target,
                      const QNDownloadOptions& options, const std::stop_token& stop) const;
    QNDownloadOutcome fail(const CofferDocument& document, const std::string& target,
                           const std::string& relative, const QNError& error) const;

    const QNTransferContext& context_;
    const QNRecordUpdates& records_;
};

// True when the file at `path` is still as `record` describes it: the same
// inode and device, the size and the contents last synchronised.
bool isStillAsRecorded(const QNFileRecord& record, const std::filesystem::path& path);
