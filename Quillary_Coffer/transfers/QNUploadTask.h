#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/QNFileRecord.h"
#include "platform/QNError.h"
#include "transfers/QNParentFolders.h"
#include "transfers/QNRecordUpdates.h"
#include "transfers/QNSentVersions.h"
#include "transfers/QNTransferContext.h"

// Brings one local item into the cloud: a folder becomes (or is linked to) a
// project, a file a new document or an update of its linked one, its bytes
// sent to the presigned address, the server's acceptance awaited and its MD5
// compared with what was sent (a version another device sent meanwhile is a
// conflict for the user's policy, never written over; bytes that differ from
// those sent are retried, and never recorded as synced when that persists). Failures become a
// retry, a recovery (stuck upload, collision), a queued conflict or a counted failure (quarantine
// at 3). Nothing raises.
//
// Blocking, on a worker; several uploads may run at once (different paths:
// the upload tracker keeps a second first attempt for a path out). A stop
// request ends the item at its next wait without counting a failure.
class QNUploadTask {
  public:
    static constexpr int64_t kQuarantineThreshold = QNFileRecord::kQuarantineThreshold;
    static constexpr int kLastRetry = 2;
    static constexpr int kPollAttempts = 10;
    static constexpr std::chrono::seconds kPollDelay{2};
    // Folders above an item that are looked at, at most.
    static constexpr int kMaxFolderDepth = 100;

    QNUploadTask(const QNTransferContext& context, const QNRecordUpdates& records,
                 const QNParentFolders& parents)
        : context_(context), records_(records), parents_(parents) {}

    // retryCount 0 for a first attempt; the task retries itself with higher
    // counts after a pause of min(60, 2^n) s.
    void createUploadTask(const QNFileRecord& record, int retryCount, std::stop_token stop) const;

    // Recovery from refusals (QNUploadRecovery.cpp).
    // Deletes this agent's own stuck, unfinished upload of that name under the
    // parent (see qnIsOwnUnfinishedUpload), or one another device abandoned
    // (qnIsAbandonedUpload); its id, or none.
    std::optional<std::string> cleanupPendingUploadOnServer(
        const std::string& fileName, const std::optional<std::string>& parentId,
        const QNFileRecord& record, std::optional<int64_t> currentEntry,
        const std::stop_token& stop) const;
    // Whether another device's upload of that name is under way there (and
    // logs that the item waits for it). One that another device abandoned is
    // removed like this agent's own stuck upload (see qnIsAbandonedUpload).
    bool awaitsOtherUpload(const std::string& fileName, const std::optional<std::string>& parentId,
                           const std::stop_token& stop) const;
    // Moves the file to a free numbered name and uploads it as a new item.
    void renameLocalFileAndRetry(const QNFileRecord& record, const std::stop_token& stop) const;
    // An item of that name exists under the parent: a folder is linked to a
    // project of that name; anything else is marked conflicted and a collision
    // conflict is queued for the user's policy.
    void handleUploadCollision(const QNFileRecord& record,
                               const std::optional<std::string>& parentId,
                               std::optional<int64_t> currentEntry,
                               const std::stop_token& stop) const;

  private:
    struct Attempt;

    // Logs once that another device's unfinished upload is taken as abandoned.
    void reportAbandoned(const CofferDocument& doc, const std::string& fileName) const;
    // Removes another device's abandoned upload in the file's way and uploads the file.
    void replaceAbandoned(const CofferDocument& doc, const QNFileRecord& record,
                          const std::stop_token& stop) const;

    bool passesGate(const QNFileRecord& record) const;
    // The planned record as it stands now, or none when its item is no
    // longer on disk (see createUploadTask).
    std::optional<QNFileRecord> currentRecord(const QNFileRecord& planned) const;
    void runAttempt(const QNFileRecord& record, int retryCount, const std::stop_token& stop) const;
    void uploadFolder(Attempt& attempt) const;
    void uploadFile(Attempt& attempt) const;
    // Sends the file to the answer's address, awaits the acceptance and
    // records what the document then holds.
    void sendAndRecord(Attempt& attempt, const CofferDocument& answer) const;
    // The accepted document holds other bytes than those sent (`sent`; none:
    // the file changed while it was sent): another device's version (a
    // conflict), the file's newer content (sent again) or damage (retried).
    void handleOtherContent(Attempt& attempt, const CofferDocument& answer,
                            const CofferDocument& polled,
                            const std::optional<std::string>& sent) const;
    // The next attempt, after its pause.
    void retry(const Attempt& attempt) const;
    // The folders above `doc` that another device moved to the trash (with
    // those between them and the document); empty when none is.
    std::vector<std::string> trashedFolders(const CofferDocument& doc,
                                            const std::stop_token& stop) const;
    // The document as placed: when its content went into a folder trashed
    // meanwhile, it moves into its folders made anew (their old records go);
    // none when that failed (counted).
    std::optional<CofferDocument> outOfTrashedFolders(Attempt& attempt,
                                                      const CofferDocument& polled) const;
    // Whether the linked document holds a version this computer did not send
    // since it last synchronised the item; if so the item is queued as a
    // version conflict.
    bool meetsNewerCloudVersion(Attempt& attempt) const;
    // The same for a document as the service just answered; for the update
    // call's answer (`answersUpdate`) the time it wrote is put back first.
    bool holdsOtherVersion(Attempt& attempt, const CofferDocument& current,
                           bool answersUpdate) const;
    void queueVersionConflict(Attempt& attempt, const CofferDocument& other) const;
    void link(Attempt& attempt, const std::string& remoteId) const;
    void classifyFailure(Attempt& attempt, const QNError& error) const;
    void countFailure(const Attempt& attempt, const std::string& description) const;
    void closeJournal(Attempt& attempt, const std::optional<std::string>& failure) const;

    const QNTransferContext& context_;
    const QNRecordUpdates& records_;
    const QNParentFolders& parents_;
    // What this computer sent and has not recorded as synced yet.
    std::shared_ptr<QNSentVersions> sent_ = std::make_shared<QNSentVersions>();
};

// Where a record's item is on disk (its name may be written in another
// normalisation form than the record's); the record path when not found.
std::filesystem::path diskPathOf(const std::string& recordPath);
