// Keep local: the local version replaces the cloud's in place (same cloud
// id); the cloud's version goes to the desktop trash first.
#include <set>

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNHasher.h"
#include "platform/Unicode.h"
#include "service_client/QNPresignedURL.h"
#include "structure_ops/QNResolutions.h"
#include "structure_ops/QNStructureErrors.h"
#include "transfers/QNDocumentPolling.h"

namespace fs = std::filesystem;
namespace paths = qn::local_paths;
using qn::structure_errors::describe;
using qn::structure_errors::serviceMessage;

bool QNResolutions::resolveByUploading(const QNFileRecord& localRecord,
                                       const CofferDocument& remoteDoc, QNConflictType) {
    const bool folder = paths::isFolderRecord(localRecord);
    QNLogger::info(std::string("🔧 keepLocal: Resolving conflict - IsFolder: ") +
                   (folder ? "true" : "false"));
    QNLogger::info("🔧 Remote item: " + remoteDoc.name + ", ID: " + remoteDoc.id +
                   ", Status: " + remoteDoc.status);
    // The project may hold documents added from other devices that exist
    // nowhere else: it is linked, never replaced.
    if (folder)
        return linkFolder(localRecord, remoteDoc);

    QNLogger::info("🔧 Updating remote file with local version: " + remoteDoc.name);
    const auto lookup = paths::findOnDisk(localRecord.path);
    if (lookup.state != paths::DiskLookup::State::found || !lookup.metadata ||
        !lookup.metadata->isRegularFile()) {
        QNLogger::error("🔧 Local file not found: " + localRecord.path);
        return false;
    }
    const fs::path file = lookup.diskPath;
    try {
        const auto local = QNHasher::md5(file);
        const auto cloud = lowerCaseMd5(remoteDoc);
        // A document still without content holds no version to keep.
        if (!remoteDoc.awaitsContent() && (!local || !cloud || *local != *cloud))
            losers_.keepCloudVersion(remoteDoc, file);
    } catch (const std::exception& error) {
        return replaceFailed(remoteDoc, error);
    }
    return uploadLocalVersion(localRecord, remoteDoc, file);
}

bool QNResolutions::uploadLocalVersion(const QNFileRecord& record, const CofferDocument& doc,
                                       const fs::path& file) const {
    const auto& base = context_.base();
    auto& api = *base.api;
    const auto& records = context_.transfers->records();
    // The version the conflict was about is the one that may be replaced; any
    // other (another device's, also one still awaiting acceptance) would be
    // lost, as it is in no trash.
    std::set<std::string> conflictVersion;
    if (const auto md5 = lowerCaseMd5(doc))
        conflictVersion.insert(*md5);
    CofferDocument current;
    try {
        current = api.getDocumentDetails(doc.id);
        if (current.holdsForeignVersion(conflictVersion)) {
            QNLogger::warning("🔧 The cloud version of '" + doc.name +
                              "' changed again since the conflict was found; left for the next "
                              "sync");
            return false;
        }
    } catch (const std::exception& error) {
        return replaceFailed(doc, error);
    }
    if (!releaseOtherLink(record, doc))
        return false;
    QNFileRecord linked = record;
    linked.remoteId = doc.id;
    linked.status = QNFileStatus::pendingUpload;
    // Without the link in the store the upload would be nobody's: the next
    // cycle would meet the document as a collision again.
    if (!records.dbSaveOrUpdate(linked, "linking remoteId before upload")) {
        QNLogger::error("🔧 Cannot link " + record.path + " to " + doc.id + "; nothing sent");
        return false;
    }
    try {
        const auto parent = context_.transfers->parentFolders().ensureParentFoldersExist(file);
        if (!parent.resolved())
            throw QNError("Sync", -1, "The cloud folder of the file is unknown: " + parent.failure);
        const auto metadata = QNHasher::metadata(file);
        const qn::TimePoint modified = metadata ? metadata->modificationDate : base.clock->now();

        QNLogger::info("🔧 Calling PATCH API to update document metadata");
        const CofferDocument answer = api.updateDocument(doc.id, paths::lastComponent(record.path),
                                                         modified, parent.parentId);
        if (answer.holdsForeignVersion(conflictVersion)) {
            putTimeBack(api, answer, current);
            QNLogger::warning("🔧 The cloud version of '" + doc.name +
                              "' changed again as the upload opened; left for the next sync");
            return false;
        }
        if (!answer.presignedUploadUrl ||
            qn::presigned_url::refusalReason(*answer.presignedUploadUrl)) {
            QNLogger::error("🔧 No presigned URL returned from server");
            return false;
        }
        QNLogger::info("🔧 Uploading file to presigned URL");
        api.uploadToPresignedURL(file, *answer.presignedUploadUrl);
        QNLogger::info("🔧 Polling for upload completion");
        const CofferDocument polled =
            pollDocumentStatus(api, answer.id, 10, std::chrono::seconds(2), base.sleeper, {});
        if (!records.updateDBAfterUpload(linked, polled)) {
            QNLogger::error("🔧 Uploaded " + doc.name + " but could not record it");
            return false;
        }
    } catch (const std::exception& error) {
        return replaceFailed(doc, error);
    }
    QNLogger::info("✅ File uploaded successfully: " + doc.name);
    return true;
}

// The local version takes over the document: a record still linked to it at
// another place (the document moved or was renamed in the cloud while that
// item stayed) gives the link up. Its item, when still there, becomes a new
// local item that goes up as a document of its own; a record of nothing goes.
bool QNResolutions::releaseOtherLink(const QNFileRecord& record, const CofferDocument& doc) const {
    const auto& base = context_.base();
    std::optional<QNFileRecord> holder;
    try {
        holder = base.db->getFileRecordByRemoteId(doc.id);
    } catch (const std::exception& error) {
        QNLogger::error("🔧 Cannot read the record of " + doc.id + ": " + describe(error));
        return false;
    }
    if (!holder || (record.id && holder->id == record.id) ||
        qn::canonicallyEqual(holder->path, record.path))
        return true;
    const auto& records = context_.transfers->records();
    if (paths::findOnDisk(holder->path).state == paths::DiskLookup::State::missing) {
        try {
            base.db->deleteRecord(*holder);
        } catch (const std::exception& error) {
            QNLogger::error("🔧 Cannot drop the record of " + holder->path + ": " + describe(error));
            return false;
        }
        return true;
    }
    QNLogger::info("🔧 '" + paths::lastComponent(holder->path) + "' gives its link to " + doc.id +
                   " up to '" + paths::lastComponent(record.path) + "' and goes up anew");
    QNFileRecord released = *holder;
    released.remoteId.reset();
    released.lastSyncedHash.reset();
    released.status = QNFileStatus::pendingUpload;
    return records.dbSaveOrUpdate(released, "releasing the link of " + holder->path);
}

bool QNResolutions::replaceFailed(const CofferDocument& doc, const std::exception& error) const {
    const std::string message = serviceMessage(error);
    const auto* known = dynamic_cast<const QNError*>(&error);
    QNLogger::error("🔧 Failed to resolve conflict for '" + doc.name + "'");
    QNLogger::error("🔧 Error code: " + std::to_string(known ? known->code() : 0));
    QNLogger::error("🔧 Error message: " + message);
    QNLogger::error("🔧 Remote status was: " + doc.status);
    context_.setSyncStatus(
        QNSyncStatus::error("Failed to replace '" + doc.name + "'. Error: " + message));
    return false;
}
