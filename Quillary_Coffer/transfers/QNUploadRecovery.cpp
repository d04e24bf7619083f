// Recovery from the refusals of an upload: a stuck earlier upload of the same
// name, and a name already taken in the cloud.
#include <sys/stat.h>

#include "core/logging/QNLogger.h"
#include "core/model/QNSyncNamingUtilities.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNFileCoordinator.h"
#include "transfers/QNCloudListing.h"
#include "transfers/QNDocumentPolling.h"
#include "transfers/QNUploadOwnership.h"
#include "transfers/QNUploadTask.h"

namespace fs = std::filesystem;
namespace listing = qn::cloud_listing;
using qn::local_paths::lastComponent;

namespace {

// A document (not a project) of that name whose status does not show an
// accepted upload.
bool isUnfinishedNamed(const CofferDocument& doc, const std::string& fileName) {
    return listing::matchesName(doc, fileName) && !isProject(doc) &&
           !isAcceptedDocumentStatus(doc.status);
}

bool itemExists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> QNUploadTask::cleanupPendingUploadOnServer(
    const std::string& fileName, const std::optional<std::string>& parentId,
    const QNFileRecord& record, std::optional<int64_t> currentEntry,
    const std::stop_token& stop) const {
    // Only this agent's own stuck upload, or one another device abandoned; a
    // complete document, or another device's upload under way, of the same
    // name is never one.
    QNServiceClock serviceClock(*context_.api, context_.clock);
    std::optional<CofferDocument> stuck;
    bool abandoned = false;
    try {
        stuck = listing::findFirst(
            *context_.api, parentId,
            [&](const CofferDocument& doc) {
                if (!isUnfinishedNamed(doc, fileName))
                    return false;
                if (qnIsOwnUnfinishedUpload(doc, record, context_.journal.get(), currentEntry,
                                            &serviceClock))
                    return true;
                abandoned = qnIsAbandonedUpload(doc, serviceClock);
                return abandoned;
            },
            stop);
        if (!stuck)
            return std::nullopt;
        if (abandoned)
            reportAbandoned(*stuck, fileName);
        context_.api->deleteDocument(stuck->id, stop);
        return stuck->id;
    } catch (const QNError&) {
        return std::nullopt;
    }
}

void QNUploadTask::reportAbandoned(const CofferDocument& doc, const std::string& fileName) const {
    // Said once: the document goes, so no later cycle meets it again.
    QNLogger::info("The upload of '" + fileName + "' that another device began on " +
                   doc.createdAt +
                   " never finished; it is taken as abandoned, and the file here goes up in its "
                   "place");
}

bool QNUploadTask::awaitsOtherUpload(const std::string& fileName,
                                     const std::optional<std::string>& parentId,
                                     const std::stop_token& stop) const {
    try {
        const auto underway = listing::findFirst(
            *context_.api, parentId,
            [&](const CofferDocument& doc) { return isUnfinishedNamed(doc, fileName); }, stop);
        if (!underway)
            return false;
        QNLogger::info("Waiting with '" + fileName +
                       "': another device is still uploading an item of that name; the next "
                       "sync compares the two once it has arrived");
        return true;
    } catch (const QNError&) {
        return false;
    }
}

void QNUploadTask::renameLocalFileAndRetry(const QNFileRecord& record,
                                           const std::stop_token& stop) const {
    const fs::path file = diskPathOf(record.path);
    const fs::path folder = file.parent_path();
    const std::string name = file.filename().string();
    int64_t number = 2;
    fs::path candidate = folder / QNSyncNamingUtilities::addNumberToProjectName(name, number);
    while (itemExists(candidate))
        candidate = folder / QNSyncNamingUtilities::addNumberToProjectName(name, ++number);
    QNLogger::info("Renaming stuck file to: " + candidate.filename().string());
    try {
        QNFileCoordinator::moveItem(file, candidate);
    } catch (const QNError& error) {
        QNLogger::error("Failed to rename stuck file: " + error.description());
        return;
    }
    QNFileRecord renamed = record;
    renamed.path = qn::local_paths::recordKey(candidate);
    renamed.status = QNFileStatus::pendingUpload;
    renamed.remoteId.reset();
    try {
        context_.db->saveOrUpdate(renamed);
    } catch (const QNError& error) {
        QNLogger::error("Failed to rename stuck file: " + error.description());
        return;
    }
    createUploadTask(renamed, 0, stop);
}

void QNUploadTask::handleUploadCollision(const QNFileRecord& record,
                                         const std::optional<std::string>& parentId,
                                         std::optional<int64_t> currentEntry,
                                         const std::stop_token& stop) const {
    // The whole listing: in a folder of more than a page the name may be on
    // any of them, and a collision left unfound would refuse the upload
    // every cycle without a word.
    const std::string name = lastComponent(record.path);
    std::optional<CofferDocument> match;
    try {
        match = listing::findFirst(
            *context_.api, parentId,
            [&](const CofferDocument& doc) { return listing::matchesName(doc, name); }, stop);
    } catch (const QNError& error) {
        QNLogger::error("Upload collision for '" + name +
                        "': the cloud folder could not be listed: " + error.description());
        return;
    }
    if (!match) {
        QNLogger::warning("Upload of '" + name +
                          "' was refused as a name collision, but no item of that name is in "
                          "the cloud folder; it is tried again in the next sync.");
        return;
    }
    if (qn::local_paths::isFolderRecord(record) && isProject(*match)) {
        QNLogger::info("🔧 Auto-linking local folder '" + name + "' to existing remote project " +
                       match->id);
        QNFileRecord linked = record;
        linked.remoteId = match->id;
        linked.status = QNFileStatus::synced;
        linked.lastSyncedHash = std::string(QNFileRecord::kFolderHash);
        records_.dbSaveOrUpdate(linked, "auto-linking folder in collision handler");
        return;
    }
    if (match->awaitsContent() && !qn::local_paths::isFolderRecord(record)) {
        QNServiceClock serviceClock(*context_.api, context_.clock);
        if (!qnIsOwnUnfinishedUpload(*match, record, context_.journal.get(), currentEntry,
                                     &serviceClock)) {
            if (qnIsAbandonedUpload(*match, serviceClock)) {
                replaceAbandoned(*match, record, stop);
                return;
            }
            // Another device's upload under way: once it has arrived, the
            // file meets it as any collision does.
            QNLogger::info("Waiting with '" + name +
                           "': another device is still uploading an item of that name");
            return;
        }
        // This agent's own upload begun and never finished holds nothing to
        // lose: the file goes onto it in the next cycle.
        QNLogger::info("Resuming the upload of '" + name + "' onto its unfinished document " +
                       match->id);
        QNFileRecord adopted = record;
        adopted.remoteId = match->id;
        adopted.status = QNFileStatus::pendingUpload;
        records_.dbSaveOrUpdate(adopted, "adopting unfinished upload " + match->id);
        return;
    }
    // In either mode the user's policy decides, with the copy it keeps; linking
    // the file to the other document would overwrite that document unasked.
    QNFileRecord conflicted = record;
    conflicted.status = QNFileStatus::conflicted;
    records_.dbSaveOrUpdate(conflicted, "marking conflict in collision handler");
    QNLogger::info("Upload collision for '" + name + "' queued for resolution");
    context_.addPendingConflict(QNConflictEvent(conflicted, *match, QNConflictType::collision));
}

void QNUploadTask::replaceAbandoned(const CofferDocument& doc, const QNFileRecord& record,
                                    const std::stop_token& stop) const {
    // It never got content: removing it loses nothing.
    reportAbandoned(doc, lastComponent(record.path));
    try {
        context_.api->deleteDocument(doc.id, stop);
    } catch (const QNError& error) {
        QNLogger::error("The abandoned upload of '" + lastComponent(record.path) +
                        "' could not be removed: " + error.description());
        return;
    }
    createUploadTask(record, 1, stop);
}
