/*
 * Writes the outcome of a transfer into the local record store and supplies small helpers for
 * comparing a document's content and time. Each update fills in a QNFileRecord, from a copy, a
 * found row or a blank one, and hands it to dbSaveOrUpdate, which turns an exception into a log
 * line and a false result. Hashes taken from the service pass through lowerCaseMd5 first, so they
 * compare as plain strings. The only shared state is the transfer context, held by reference,
 * which must outlive the object.
 */
#include "transfers/QNRecordUpdates.h"

#include <algorithm>
#include <cctype>

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "local_changes/QNHasher.h"
#include "local_changes/QNItemIdentity.h"
#include "platform/Addresses.h"

namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::set<std::string> ownVersionsOf(const std::optional<std::string>& syncedHash,
                                    const std::set<std::string>& sent) {
    std::set<std::string> own;
    for (const auto& hash : sent)
        own.insert(qn::addresses::asciiLower(hash));
    // The folder marker is tested before lower-casing, because "dir" would no longer equal
    // kFolderHash.
    if (syncedHash && !syncedHash->empty() && *syncedHash != QNFileRecord::kFolderHash)
        own.insert(qn::addresses::asciiLower(*syncedHash));
    // Hashes in `sent` are inserted unchecked, so an empty one is removed here. For example, a
    // synced "AB12" with sent {"ab12", ""} gives just {"ab12"}.
    own.erase(std::string());
    return own;
}

std::optional<std::string> lowerCaseMd5(const CofferDocument& doc) {
    if (!doc.md5 || doc.md5->empty())
        return std::nullopt;
    return lower(*doc.md5);
}

CofferDocument putTimeBack(QNAPIServiceProtocol& api, const CofferDocument& answer,
                           const CofferDocument& before, const std::stop_token& stop) {
    CofferDocument restored = answer;
    // Set before the request, so the returned copy carries the earlier time even when the call
    // throws a QNError. On success the time in the service's answer takes its place.
    restored.updatedAt = before.updatedAt;
    try {
        // The name and parent come from `answer`, not `before`, so a rename or move made by the
        // first call is not undone along with the time.
        const CofferDocument undone = api.updateDocument(
            answer.id, answer.name, before.lastModifiedDate(), answer.parentId, stop);
        restored.updatedAt = undone.updatedAt;
    } catch (const QNError& error) {
        QNLogger::warning("The time of '" + answer.name +
                          "' in Coffer could not be put back: " + error.description());
    }
    return restored;
}

bool isProject(const CofferDocument& doc) {
    return lower(doc.objectType) == "project";
}

bool QNRecordUpdates::dbSaveOrUpdate(QNFileRecord& record, const std::string& label) const {
    try {
        context_.db->saveOrUpdate(record);
        return true;
    } catch (const std::exception& error) {
        QNLogger::error([&] {
            const auto* qnError = dynamic_cast<const QNError*>(&error);
            return "DB saveOrUpdate FAILED (" + label +
                   "): " + (qnError ? qnError->description() : std::string(error.what()));
        });
        return false;
    }
}

void QNRecordUpdates::dbDelete(const QNFileRecord& record, const std::string& label) const {
    try {
        context_.db->deleteRecord(record);
    } catch (const std::exception& error) {
        QNLogger::error([&] {
            const auto* qnError = dynamic_cast<const QNError*>(&error);
            return "DB delete FAILED (" + label +
                   "): " + (qnError ? qnError->description() : std::string(error.what()));
        });
    }
}

std::optional<QNFileRecord> QNRecordUpdates::updateDBAfterUpload(const QNFileRecord& record,
                                                                 const CofferDocument& doc) const {
    // Marked before the record is written, so the mark stands even if the save fails.
    context_.recentUploads->mark(doc.id);
    QNFileRecord updated = record;
    updated.remoteId = doc.id;
    updated.status = QNFileStatus::synced;
    updated.lastModified = doc.lastModifiedDate();
    const auto md5 = lowerCaseMd5(doc);
    if (md5)
        updated.hash = *md5;
    // Without an MD5 from the service the two hashes part: a record with hash "ab12" keeps it,
    // while lastSyncedHash becomes none, so no content is claimed as synchronised.
    updated.lastSyncedHash = md5;
    updated.failureCount = 0;
    // An identity already in the record is kept. When the metadata cannot be read, the record is
    // saved without one.
    if (!updated.inode) {
        if (auto metadata = QNHasher::metadata(updated.path))
            takeIdentity(updated, *metadata);
    }
    const bool saved = dbSaveOrUpdate(updated, "updateDBAfterUpload " + doc.name);
    // Published whether or not the save worked; only the return value tells the caller about a
    // failure.
    context_.setLastSyncedFile(doc.name);
    if (!saved)
        return std::nullopt;
    return updated;
}

void QNRecordUpdates::updateDBForDownload(const std::string& targetPath, const CofferDocument& doc,
                                          const std::optional<std::string>& knownHash) const {
    const bool folder = isProject(doc);
    std::string hash = std::string(QNFileRecord::kFolderHash);
    // A file that cannot be hashed gets an empty hash, which ownVersionsOf later leaves out. For a
    // project `knownHash` is ignored.
    if (!folder)
        hash = knownHash ? *knownHash : QNHasher::md5(targetPath).value_or("");
    const std::string recordPath = qn::local_paths::recordKey(targetPath);

    // The cloud id is tried before the path so that a document renamed from a/x to a/y moves its
    // existing row instead of gaining a second one. The path lookup then catches a row for this
    // place that is not yet linked to the id.
    std::optional<QNFileRecord> found = context_.db->getFileRecordByRemoteId(doc.id);
    if (found) {
        found->path = recordPath;
    } else {
        found = context_.db->getFileRecordByPath(recordPath);
    }
    // Starting from the found row keeps the fields not assigned below, so the save updates that
    // row.
    QNFileRecord record = found.value_or(QNFileRecord{});
    if (!found)
        record.path = recordPath;
    record.remoteId = doc.id;
    record.status = QNFileStatus::synced;
    record.lastModified = doc.lastModifiedDate();
    record.hash = hash;
    record.lastSyncedHash = hash;
    record.failureCount = 0;
    // Unlike after an upload, the identity is taken even if the record has one, since the download
    // may have put a different file at this path.
    if (!folder) {
        if (auto metadata = QNHasher::metadata(targetPath))
            takeIdentity(record, *metadata);
    }
    // The result is not checked: the confirmation below is forgotten even when the row could not
    // be written.
    dbSaveOrUpdate(record, "updateDBForDownload " + doc.name);
    // The item is back: a confirmed deletion of what stood here answers a
    // deletion that no longer is, and must not be spent on a later one.
    if (context_.settings)
        QNAuthorizedDeletes(context_.settings->defaults(), context_.clock)
            .forgetConfirmations({recordPath});
}

// Looks up no existing row, and stores the path as given, without the recordKey step that
// updateDBForDownload applies.
void QNRecordUpdates::saveFolderToDB(const std::string& path, const CofferDocument& doc) const {
    QNFileRecord record;
    record.remoteId = doc.id;
    record.path = path;
    record.lastModified = doc.lastModifiedDate();
    record.hash = std::string(QNFileRecord::kFolderHash);
    record.lastSyncedHash = record.hash;
    record.status = QNFileStatus::synced;
    dbSaveOrUpdate(record, "saveFolderToDB " + doc.name);
}

void QNRecordUpdates::saveFolderToDBById(const std::string& path, const std::string& remoteId,
                                         const std::string& folderName) const {
    QNFileRecord record;
    record.remoteId = remoteId;
    record.path = path;
    // There is no document to take a time from here, so this computer's clock supplies it.
    record.lastModified = context_.clock->now();
    record.hash = std::string(QNFileRecord::kFolderHash);
    record.lastSyncedHash = record.hash;
    record.status = QNFileStatus::synced;
    dbSaveOrUpdate(record, "saveFolderToDBById " + folderName);
}
