// Keep cloud: the cloud's version replaces the local one, which goes to the
// desktop trash just before the verified cloud version takes its place.
#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNHasher.h"
#include "structure_ops/QNResolutions.h"

namespace paths = qn::local_paths;

namespace {

const char* outcomeText(QNDownloadOutcome outcome) {
    switch (outcome) {
        case QNDownloadOutcome::placed:
            return "placed";
        case QNDownloadOutcome::folderCreated:
            return "folder created";
        case QNDownloadOutcome::refused:
            return "its path was refused";
        case QNDownloadOutcome::quarantined:
            return "quarantined";
        case QNDownloadOutcome::recentlyStarted:
            return "downloaded a moment ago";
        case QNDownloadOutcome::inFlight:
            return "already being downloaded";
        case QNDownloadOutcome::leftLocalChanges:
            return "another item holds its place";
        case QNDownloadOutcome::failed:
            return "the download failed";
        case QNDownloadOutcome::stopped:
            return "stopped";
        case QNDownloadOutcome::noContent:
            return "it has no content yet";
    }
    return "unknown";
}

}  // namespace

bool QNResolutions::resolveByDownloading(const QNFileRecord& localRecord,
                                         const CofferDocument& remoteDoc) {
    QNLogger::info(
        "🔧 resolveByDownloading: Downloading remote version and clearing conflict "
        "status");
    if (paths::isFolderRecord(localRecord))
        return linkFolder(localRecord, remoteDoc);
    const CofferDocument doc = atLocalPlace(remoteDoc, localRecord.path);

    const auto lookup = paths::findOnDisk(localRecord.path);
    if (lookup.state == paths::DiskLookup::State::unreadable) {
        QNLogger::error("🔧 Cannot read " + localRecord.path + "; leaving the conflict for later");
        return false;
    }
    QNDownloadOptions options;
    bool trashed = false;
    if (lookup.state == paths::DiskLookup::State::found) {
        if (!lookup.metadata || !lookup.metadata->isRegularFile()) {
            QNLogger::error("🔧 " + localRecord.path + " is not a file; leaving the conflict");
            return false;
        }
        const auto md5 = QNHasher::md5(lookup.diskPath);
        const auto cloud = lowerCaseMd5(remoteDoc);
        if (md5 && cloud && *md5 == *cloud) {
            // Both sides hold the same contents: nothing to give up.
            context_.transfers->records().updateDBForDownload(localRecord.path, remoteDoc, *md5);
            return true;
        }
        // The local version goes to the trash only once the cloud's version
        // is fetched, verified and about to take its place: a download that
        // fails leaves it where it was.
        options.replaceLocalChanges = true;
        options.beforeReplacing = [&](const std::filesystem::path& target) {
            trashed = losers_.trashLocalVersion(target) == QNLoserCopies::Outcome::trashed;
            // Without a usable trash both versions are kept.
            return trashed || moveLocalVersionAside(localRecord, remoteDoc, target);
        };
    }

    const auto outcome = context_.transfers->downloadDocument(doc, options, {});
    // The local version's removal is the agent's own, settled whether or not
    // the cloud's version then took its place.
    if (trashed)
        losers_.replaced(localRecord.path);
    if (outcome == QNDownloadOutcome::placed) {
        QNLogger::info("🔧 Cloud version in place for: " + localRecord.path);
        return true;
    }
    QNLogger::warning("🔧 Cloud version of '" + remoteDoc.name +
                      "' not in place: " + outcomeText(outcome));
    if (trashed && paths::findOnDisk(localRecord.path).state == paths::DiskLookup::State::missing) {
        // The local version is in the trash: without its record the next
        // cycle downloads the cloud's version instead of reading the empty
        // place as the user's deletion.
        context_.transfers->records().dbDelete(localRecord, "conflicted record after keep cloud");
    }
    return false;
}
