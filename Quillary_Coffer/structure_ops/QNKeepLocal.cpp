// Keep local: the local version replaces the cloud's in place (same cloud
// id); the cloud's version goes to the desktop trash first.
#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNHasher.h"
#include "service_client/QNPresignedURL.h"
#include "structure_ops/QNResolutions.h"
#include "structure_ops/QNStructureErrors.h"
#include "transfers/QNDocumentPolling.h"

namespace fs = std::filesystem;
namespace paths = qn::local_paths;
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
        if (!local || !cloud || *local != *cloud)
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
    QNFileRecord linked = record;
    linked.remoteId = doc.id;
    linked.status = QNFileStatus::pendingUpload;
    context_.transfers->records().dbSaveOrUpdate(linked, "linking remoteId before upload");
    try {
        const auto parent = context_.transfers->parentFolders().ensureParentFoldersExist(file);
        if (!parent.resolved())
            throw QNError("Sync", -1, "The cloud folder of the file is unknown: " + parent.failure);
        const auto metadata = QNHasher::metadata(file);
        const qn::TimePoint modified = metadata ? metadata->modificationDate : base.clock->now();

        QNLogger::info("🔧 Calling PATCH API to update document metadata");
        const CofferDocument answer = api.updateDocument(doc.id, paths::lastComponent(record.path),
                                                         modified, parent.parentId);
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
        context_.transfers->records().updateDBAfterUpload(linked, polled);
    } catch (const std::exception& error) {
        return replaceFailed(doc, error);
    }
    QNLogger::info("✅ File uploaded successfully: " + doc.name);
    return true;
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
