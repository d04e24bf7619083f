#include "transfers/QNUploadTask.h"

#include <sys/stat.h>

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNHasher.h"
#include "platform/Unicode.h"
#include "service_client/QNPresignedURL.h"
#include "transfers/QNDocumentPolling.h"
#include "transfers/QNUploadErrors.h"

namespace fs = std::filesystem;
using qn::local_paths::lastComponent;

// What one attempt knows and carries: the record as it now stands (linked
// once a document was created), the journal entry and the parent.
struct QNUploadTask::Attempt {
    Attempt(const QNFileRecord& current, int count, const std::stop_token& token)
        : record(current), retryCount(count), stop(token) {}

    QNFileRecord record;
    int retryCount = 0;
    const std::stop_token& stop;
    fs::path file;
    std::string name;
    bool isFolder = false;
    qn::TimePoint modificationDate;
    QNParentResolution parent;
    std::optional<int64_t> journalId;
    // The journal entry this attempt opened, kept after it is closed: it is
    // no evidence of an earlier upload of this agent's.
    std::optional<int64_t> openedEntry;
    // The document as read just before the update call opened the upload.
    std::optional<CofferDocument> before;
    // The create request was refused: this attempt made no document.
    bool madeNothing = false;
};

namespace {

// The components of `path` below `root`; none when it is not below it.
std::optional<std::vector<std::string>> componentsBelow(const std::string& path,
                                                        const std::string& root) {
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    const std::string item = qn::local_paths::standardise(path);
    if (!qn::toNFC(item).starts_with(qn::toNFC(prefix)))
        return std::nullopt;
    std::vector<std::string> parts;
    std::string_view rest = std::string_view(item).substr(prefix.size());
    size_t at = 0;
    while (at <= rest.size()) {
        const size_t end = std::min(rest.find('/', at), rest.size());
        parts.emplace_back(rest.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

bool isSystemOrConflictItem(const std::vector<std::string>& components) {
    for (const auto& component : components)
        if (component.starts_with('.'))
            return true;
    const std::string& name = components.back();
    return name.ends_with("Icon\r") || name.ends_with(".conflict");
}

std::chrono::seconds retryPause(int retryCount) {
    return std::chrono::seconds(retryCount >= 6 ? 60 : std::min(60, 1 << retryCount));
}

}  // namespace

fs::path diskPathOf(const std::string& recordPath) {
    const auto lookup = qn::local_paths::findOnDisk(recordPath);
    return lookup.state == qn::local_paths::DiskLookup::State::found ? lookup.diskPath
                                                                     : fs::path(recordPath);
}

bool QNUploadTask::passesGate(const QNFileRecord& record) const {
    const std::string name = lastComponent(record.path);
    const auto components = componentsBelow(record.path, context_.syncFolder().string());
    if (!components) {
        QNLogger::error("Refusing upload of an item outside the sync folder: " +
                        qn::local_paths::printable(record.path));
        return false;
    }
    if (isSystemOrConflictItem(*components)) {
        QNLogger::info("Skipping upload of system/conflict file: " + name);
        try {
            context_.db->deleteRecord(record);
        } catch (...) {
        }
        return false;
    }
    if (record.failureCount >= kQuarantineThreshold) {
        QNLogger::warning("Skipping quarantined file (" + std::to_string(record.failureCount) +
                          " failures): " + name);
        return false;
    }
    return true;
}

std::optional<QNFileRecord> QNUploadTask::currentRecord(const QNFileRecord& planned) const {
    QNFileRecord current = planned;
    if (planned.id) {
        if (auto stored = context_.db->getFileRecordById(*planned.id)) {
            if (stored->path != planned.path)
                QNLogger::info(
                    "The upload of '" + lastComponent(planned.path) +
                    "' carries on at its new place: " + qn::local_paths::printable(stored->path));
            current = std::move(*stored);
        }
    }
    struct stat info {};
    if (::lstat(diskPathOf(current.path).c_str(), &info) != 0) {
        QNLogger::info("Not uploading '" + lastComponent(current.path) +
                       "': it is no longer on disk (the next sync looks at it again)");
        return std::nullopt;
    }
    return current;
}

void QNUploadTask::createUploadTask(const QNFileRecord& planned, int retryCount,
                                    std::stop_token stop) const {
    // The plan was made before this task ran: since then the item's folder
    // may have moved (a move of this cycle takes the records below along) or
    // the item may be gone. The upload goes on at the record's place now, and
    // nothing (no folder, no document) is made in the cloud for an item that
    // is no longer on disk.
    std::optional<QNFileRecord> refreshed =
        retryCount == 0 ? currentRecord(planned) : std::optional<QNFileRecord>(planned);
    if (!refreshed)
        return;
    const QNFileRecord& record = *refreshed;
    if (!passesGate(record))
        return;
    if (retryCount > 0) {
        // A pause cut short by a stop ends the item: nothing is counted.
        if (context_.sleeper(retryPause(retryCount), stop))
            runAttempt(record, retryCount, stop);
        return;
    }
    if (!context_.uploadTracker->insertIfAbsent(record.path))
        return;
    context_.suspendWatcher();
    struct Release {
        const QNTransferContext& context;
        const std::string& path;
        ~Release() {
            context.uploadTracker->remove(path);
            context.unsuspendWatcher();
        }
    } release{context_, record.path};
    runAttempt(record, 0, stop);
}

void QNUploadTask::runAttempt(const QNFileRecord& record, int retryCount,
                              const std::stop_token& stop) const {
    Attempt attempt{record, retryCount, stop};
    attempt.file = diskPathOf(record.path);
    attempt.name = lastComponent(record.path);
    struct stat info {};
    const bool readable = ::stat(attempt.file.c_str(), &info) == 0;
    attempt.isFolder = readable && S_ISDIR(info.st_mode);
    attempt.modificationDate =
        readable ? qn::TimePoint(std::chrono::duration_cast<qn::TimePoint::duration>(
                       std::chrono::seconds(info.st_mtim.tv_sec) +
                       std::chrono::nanoseconds(info.st_mtim.tv_nsec)))
                 : context_.clock->now();
    attempt.parent = parents_.ensureParentFoldersExist(record.path, stop);
    if (stop.stop_requested())
        return;
    if (!attempt.parent.resolved()) {
        // Creating the item elsewhere (the top level) would make the next plan
        // move the user's file out of its folder to match.
        countFailure(attempt, "parent folder unresolved: " + attempt.parent.failure);
        return;
    }
    try {
        if (attempt.isFolder)
            uploadFolder(attempt);
        else
            uploadFile(attempt);
    } catch (const QNError& error) {
        classifyFailure(attempt, error);
    }
}

void QNUploadTask::uploadFolder(Attempt& attempt) const {
    if (const auto& id = attempt.record.remoteId) {
        // A linked folder waits for upload when the service refused to follow
        // its rename or move: its project takes the folder's name and place
        // before the record says synced.
        context_.api->renameProject(*id, attempt.name, attempt.stop);
        const auto doc = context_.api->moveProject(*id, attempt.parent.parentId, attempt.stop);
        records_.updateDBAfterUpload(attempt.record, doc);
        return;
    }
    const auto doc = context_.api->createProject(attempt.name, std::string(),
                                                 attempt.parent.parentId, attempt.stop);
    link(attempt, doc.id);
    records_.updateDBAfterUpload(attempt.record, doc);
    QNLogger::info("Folder created in Coffer: " + qn::local_paths::printable(attempt.record.path));
}

void QNUploadTask::uploadFile(Attempt& attempt) const {
    if (context_.journal) {
        try {
            attempt.journalId = context_.journal
                                    ->beginOperation(QNJournalOperation::upload,
                                                     attempt.record.path, attempt.record.remoteId)
                                    .id;
            attempt.openedEntry = attempt.journalId;
        } catch (const QNError&) {
        }
    }
    auto& api = *context_.api;
    const auto& parentId = attempt.parent.parentId;
    CofferDocument answer;
    if (attempt.record.remoteId && meetsNewerCloudVersion(attempt)) {
        closeJournal(attempt, "the cloud version changed since the last sync");
        return;
    }
    if (attempt.record.remoteId) {
        answer = api.updateDocument(*attempt.record.remoteId, attempt.name,
                                    attempt.modificationDate, parentId, attempt.stop);
        // The answer shows the content the document holds as the new upload
        // is opened: a version sent meanwhile by another device is not
        // written over either.
        if (holdsOtherVersion(attempt, answer, true)) {
            closeJournal(attempt, "the cloud version changed since the last sync");
            return;
        }
    } else {
        try {
            answer = api.createDocument(attempt.name, std::string(), attempt.modificationDate,
                                        parentId, attempt.stop);
        } catch (const QNError& error) {
            // Refused with an answer: no document was made, and the entry
            // is no evidence of one (see qnIsOwnUnfinishedUpload).
            const auto status = error.details().status;
            attempt.madeNothing = status && *status >= 400 && *status < 500;
            throw;
        }
        link(attempt, answer.id);
    }
    // Without an address no byte can be sent: the cloud keeps its old contents.
    if (!answer.presignedUploadUrl || qn::presigned_url::refusalReason(*answer.presignedUploadUrl))
        throw QNError("QNAPIService", -1, "The answer carries no usable upload address.");
    sendAndRecord(attempt, answer);
}

void QNUploadTask::sendAndRecord(Attempt& attempt, const CofferDocument& answer) const {
    auto& api = *context_.api;
    // What was sent is known when the file held the same content before and
    // after: a save while it was sent leaves it unknown.
    const auto before = QNHasher::md5(attempt.file);
    api.uploadToPresignedURL(attempt.file, *answer.presignedUploadUrl, attempt.stop);
    const auto after = QNHasher::md5(attempt.file);
    const std::optional<std::string> sent =
        before && before == after ? before : std::optional<std::string>();
    sent_->sent(answer.id, sent);
    const CofferDocument polled = pollDocumentStatus(api, answer.id, kPollAttempts, kPollDelay,
                                                     context_.sleeper, attempt.stop);

    if (polled.deletedAt && attempt.retryCount <= kLastRetry) {
        // Another device moved the document to the trash while this content
        // went into it: recording it as synced would let the next cycle
        // delete the file here, its content left only in the cloud's trash.
        QNLogger::info("'" + attempt.name +
                       "' was moved to the trash in Coffer during its upload: uploading it as a "
                       "new item");
        closeJournal(attempt, "the document was trashed during the upload");
        attempt.record.remoteId.reset();
        attempt.record.lastSyncedHash.reset();
        records_.dbSaveOrUpdate(attempt.record, "unlinking a document trashed during upload");
        retry(attempt);
        return;
    }
    if (const auto server = lowerCaseMd5(polled); server && server != sent) {
        handleOtherContent(attempt, answer, polled, sent);
        return;
    }
    const auto placed = outOfTrashedFolders(attempt, polled);
    if (!placed)
        return;
    sent_->settled(answer.id);
    if (!records_.updateDBAfterUpload(attempt.record, *placed)) {
        // The cloud holds the contents but the store does not say so: not
        // done, so the next cycle takes the item up again.
        closeJournal(attempt, "the record could not be written");
        countFailure(attempt, "the record could not be written after the upload");
        return;
    }
    closeJournal(attempt, std::nullopt);
    QNLogger::info("Upload finished: " + qn::local_paths::printable(attempt.record.path));
}

void QNUploadTask::handleOtherContent(Attempt& attempt, const CofferDocument& answer,
                                      const CofferDocument& polled,
                                      const std::optional<std::string>& sent) const {
    const std::string server = lowerCaseMd5(polled).value_or("");
    if (polled.updatedAt != answer.updatedAt) {
        // The time this upload wrote was written over: another device sent
        // its version of the file while this one awaited acceptance. Its
        // version is no damage to repair, but the other side of a conflict.
        QNLogger::warning("Another device's version of '" + attempt.name +
                          "' arrived in Coffer while this one was sent; queued as a conflict");
        closeJournal(attempt, "another device's version arrived during the upload");
        sent_->settled(polled.id);  // what this upload sent is no longer there
        queueVersionConflict(attempt, polled);
        return;
    }
    // Whatever the document holds now, this upload put it there.
    sent_->accepted(polled.id, server);
    if (!sent) {
        QNLogger::info("'" + attempt.name + "' changed while it was sent; it goes up again");
        closeJournal(attempt, "the file changed while it was sent");
        if (attempt.retryCount <= kLastRetry)
            retry(attempt);
        return;
    }
    QNLogger::error("INTEGRITY: Upload hash mismatch for " + attempt.record.path +
                    ". Sent: " + *sent + ", Server: " + server);
    if (attempt.retryCount <= kLastRetry) {
        closeJournal(attempt, "Upload hash mismatch");
        retry(attempt);
        return;
    }
    QNLogger::error("INTEGRITY: Upload hash mismatch persisted after retries for " +
                    attempt.record.path);
    // The cloud holds other bytes than the file: recording it as synced
    // would hide that until the file changes again.
    closeJournal(attempt, "Upload hash mismatch persisted after retries");
    countFailure(attempt, "upload hash mismatch persisted after retries");
}

std::vector<std::string> QNUploadTask::trashedFolders(const CofferDocument& doc,
                                                      const std::stop_token& stop) const {
    // Only the folder moved to the trash says so; what lies below it is hidden
    // with it. The folders from the document's up to the highest one in the
    // trash are the ones this content can no longer be seen in.
    std::vector<std::string> chain;
    size_t trashedUpTo = 0;
    std::optional<std::string> parent = doc.parentId;
    for (int depth = 0; parent && depth < kMaxFolderDepth; ++depth) {
        const CofferDocument folder = context_.api->getDocumentDetails(*parent, stop);
        chain.push_back(folder.id);
        if (folder.deletedAt)
            trashedUpTo = chain.size();
        parent = folder.parentId;
    }
    chain.resize(trashedUpTo);
    return chain;
}

std::optional<CofferDocument> QNUploadTask::outOfTrashedFolders(
    Attempt& attempt, const CofferDocument& polled) const {
    const auto folders = trashedFolders(polled, attempt.stop);
    if (folders.empty())
        return polled;
    // Another device deleted a folder above the file while this content went
    // in: recorded as synced there, the next cycle would delete the file
    // here, its content left only in the cloud's trash. The document moves
    // into its folders made anew (or the live ones of those names).
    QNLogger::info("'" + attempt.name +
                   "' went into a folder that was moved to the trash in Coffer during its "
                   "upload: it moves into its folder made anew");
    for (const auto& id : folders) {
        if (const auto record = context_.db->getFileRecordByRemoteId(id))
            records_.dbDelete(*record, "forgetting a folder trashed during an upload");
    }
    const auto parent = parents_.ensureParentFoldersExist(attempt.record.path, attempt.stop);
    if (!parent.resolved()) {
        closeJournal(attempt, "its folder was moved to the trash during the upload");
        countFailure(attempt,
                     "its folder was moved to the trash during the upload, and making "
                     "it anew failed: " +
                         parent.failure);
        return std::nullopt;
    }
    return context_.api->moveDocument(polled.id, parent.parentId, attempt.stop);
}

void QNUploadTask::retry(const Attempt& attempt) const {
    const int next = attempt.retryCount + 1;
    if (!passesGate(attempt.record))
        return;
    // A pause cut short by a stop ends the item: nothing is counted.
    if (context_.sleeper(retryPause(next), attempt.stop))
        runAttempt(attempt.record, next, attempt.stop);
}

bool QNUploadTask::meetsNewerCloudVersion(Attempt& attempt) const {
    // The plan was made from a listing that may be older than what another
    // device did since: writing over a version this agent never saw would
    // lose it without the user's conflict policy having a say.
    const auto& baseline = attempt.record.lastSyncedHash;
    if (!baseline || baseline->empty() || *baseline == QNFileRecord::kFolderHash)
        return false;
    const CofferDocument current =
        context_.api->getDocumentDetails(*attempt.record.remoteId, attempt.stop);
    if (current.deletedAt) {
        // Deleted on another device while edited here: the edit stays and
        // goes up as a new item, not into the trashed document.
        QNLogger::info("'" + attempt.name +
                       "' was deleted in Coffer after its last sync and changed here since: "
                       "uploading it as a new item");
        attempt.record.remoteId.reset();
        attempt.record.lastSyncedHash.reset();
        records_.dbSaveOrUpdate(attempt.record, "unlinking a document trashed elsewhere");
        return false;
    }
    attempt.before = current;
    return holdsOtherVersion(attempt, current, false);
}

bool QNUploadTask::holdsOtherVersion(Attempt& attempt, const CofferDocument& current,
                                     bool answersUpdate) const {
    const auto sent = sent_->of(current.id);
    if (!current.holdsForeignVersion(ownVersionsOf(attempt.record.lastSyncedHash, sent.md5s),
                                     sent.unaccepted))
        return false;
    QNLogger::warning("Not uploading '" + attempt.name +
                      "': its cloud version changed since the last sync; queued as a conflict");
    // The update call wrote this file's time into the document: the policy
    // (keep newest) must compare with the time it held, not with our own.
    const CofferDocument other =
        answersUpdate && attempt.before
            ? putTimeBack(*context_.api, current, *attempt.before, attempt.stop)
            : current;
    queueVersionConflict(attempt, other);
    return true;
}

void QNUploadTask::queueVersionConflict(Attempt& attempt, const CofferDocument& other) const {
    QNFileRecord conflicted = attempt.record;
    conflicted.status = QNFileStatus::conflicted;
    records_.dbSaveOrUpdate(conflicted, "marking conflict before overwriting a newer version");
    context_.addPendingConflict(
        QNConflictEvent(conflicted, other, QNConflictType::versionConflict));
}

void QNUploadTask::link(Attempt& attempt, const std::string& remoteId) const {
    // The link is stored before any byte is sent, and the attempt goes on with
    // the linked record, so neither a retry nor a later save can lose it. The
    // journal keeps the id too: the document is this agent's own whatever
    // becomes of the record.
    attempt.record.remoteId = remoteId;
    records_.dbSaveOrUpdate(attempt.record, "linking remoteId " + remoteId);
    if (attempt.journalId && context_.journal) {
        try {
            context_.journal->recordRemoteId(*attempt.journalId, remoteId);
        } catch (const QNError&) {
        }
    }
}

void QNUploadTask::closeJournal(Attempt& attempt, const std::optional<std::string>& failure) const {
    if (!attempt.journalId || !context_.journal)
        return;
    try {
        if (failure && !attempt.madeNothing)
            context_.journal->failOperation(*attempt.journalId, *failure);
        else
            context_.journal->completeOperation(*attempt.journalId);
    } catch (const QNError&) {
    }
    attempt.journalId.reset();
}

void QNUploadTask::classifyFailure(Attempt& attempt, const QNError& error) const {
    namespace errors = qn::upload_errors;
    closeJournal(attempt, error.description());
    if (attempt.stop.stop_requested() || dynamic_cast<const QNCancellationError*>(&error))
        return;  // stopped: the next cycle plans the item again
    const int n = attempt.retryCount;
    const auto& parentId = attempt.parent.parentId;

    if (errors::isSupersededUploadAddress(error)) {
        // Another upload of the document was opened as this one sent its
        // bytes: a race, not a fault of the file. The next attempt reads the
        // document first and meets the other version as a conflict.
        if (n <= kLastRetry) {
            QNLogger::info("The upload address of '" + attempt.name +
                           "' was replaced by another upload of the document; trying again");
            retry(attempt);
            return;
        }
        countFailure(attempt, error.description());
        return;
    }
    if (error.code() == 400 && errors::isPendingUploadError(error)) {
        if (n > kLastRetry) {
            QNFileRecord conflicted = attempt.record;
            conflicted.status = QNFileStatus::conflicted;
            records_.dbSaveOrUpdate(conflicted,
                                    "marking conflicted after upload retries exhausted");
        } else if (n > 0) {
            retry(attempt);
        } else if (auto deleted = cleanupPendingUploadOnServer(
                       attempt.name, parentId, attempt.record, attempt.openedEntry, attempt.stop)) {
            if (attempt.record.remoteId == deleted) {
                // Its own document is gone: the retry creates a new one.
                attempt.record.remoteId.reset();
                records_.dbSaveOrUpdate(attempt.record, "unlinking removed pending upload");
            }
            createUploadTask(attempt.record, 1, attempt.stop);
        } else if (awaitsOtherUpload(attempt.name, parentId, attempt.stop)) {
            return;  // the next cycle tries again, nothing counted
        } else {
            renameLocalFileAndRetry(attempt.record, attempt.stop);
        }
        return;
    }
    if (error.code() == 409 || (error.code() == 400 && errors::isNameConflictError(error))) {
        if (attempt.isFolder) {
            if (auto id =
                    parents_.findFolderIdInFullPagination(parentId, attempt.name, attempt.stop)) {
                QNLogger::info("Auto-linking local folder '" + attempt.name +
                               "' to existing remote project " + *id);
                QNFileRecord linked = attempt.record;
                linked.remoteId = *id;
                linked.status = QNFileStatus::synced;
                linked.lastSyncedHash = std::string(QNFileRecord::kFolderHash);
                records_.dbSaveOrUpdate(linked, "auto-linking folder to " + *id);
                return;
            }
        }
        handleUploadCollision(attempt.record, parentId, attempt.openedEntry, attempt.stop);
        return;
    }
    countFailure(attempt, error.description());
    if (errors::isQuotaExceeded(error))
        context_.quotaExceeded();
}

void QNUploadTask::countFailure(const Attempt& attempt, const std::string& description) const {
    QNLogger::error("Upload failed for " + attempt.record.path + ": " + description);
    // The stored row, which may hold more than this attempt knows (its link).
    QNFileRecord record = attempt.record;
    if (record.id)
        record = context_.db->getFileRecordById(*record.id).value_or(record);
    record.failureCount += 1;
    try {
        context_.db->saveOrUpdate(record);
    } catch (...) {
    }
    if (record.isQuarantined()) {
        QNLogger::warning("File quarantined after " + std::to_string(record.failureCount) +
                          " failures: " + attempt.name);
        QNLogger::info("'" + attempt.name +
                       "' is left out of syncing until it is changed, renamed or moved.");
    }
}
