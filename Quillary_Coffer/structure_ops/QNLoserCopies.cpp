/*
 * Moves the losing side of a conflict to the desktop trash, or keeps the cloud's version beside
 * the local file when the trash cannot be used. Each deletion is authorised before the item goes,
 * so that it can be told from one made by the user, and that authorisation must be consumed
 * afterwards. A cloud version is downloaded and verified before anything appears in the sync
 * folder.
 */
#include "structure_ops/QNLoserCopies.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/logging/QNLogger.h"
#include "local_changes/LocalPaths.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "local_changes/QNFileCoordinator.h"
#include "local_changes/QNHasher.h"
#include "platform/QNError.h"
#include "structure_ops/QNStructureErrors.h"
#include "structure_ops/QNStructurePaths.h"
#include "structure_ops/QNWatcherSuspension.h"
#include "transfers/QNDocumentPolling.h"
#include "transfers/QNFileModes.h"
#include "transfers/QNRecordUpdates.h"

namespace fs = std::filesystem;
namespace paths = qn::local_paths;
using qn::structure_errors::describe;

namespace {

// Removes the file on every way out unless released.
struct TemporaryFile {
    // An empty path means released: the destructor then removes nothing.
    fs::path path;
    ~TemporaryFile() {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

}  // namespace

// On success the authorisation stays open and the caller must settle it through replaced; on
// failure it is withdrawn here. A false answer and an exception from the trash count alike.
bool QNLoserCopies::toTrash(const fs::path& item) const {
    const auto& base = context_.base();
    QNAuthorizedDeletes authorized(base.settings->defaults(), base.clock);
    const std::string key = paths::recordKey(item);
    authorized.authorize(key);
    try {
        if (base.trash(item))
            return true;
        QNLogger::warning("The desktop trash is not available for " +
                          paths::printable(item.string()));
    } catch (const std::exception& error) {
        QNLogger::warning("Could not move " + paths::printable(item.string()) +
                          " to the desktop trash: " + describe(error));
    }
    // The item stays: its deletion is not the agent's.
    authorized.consume({key});
    return false;
}

void QNLoserCopies::replaced(const fs::path& file) const {
    const auto& base = context_.base();
    QNAuthorizedDeletes(base.settings->defaults(), base.clock).consume({paths::recordKey(file)});
}

// Leaves the authorisation open after trashing, since the cloud's version has yet to take the
// place; resolveByDownloading settles it once the download has returned.
QNLoserCopies::Outcome QNLoserCopies::trashLocalVersion(const fs::path& file) const {
    QNWatcherSuspension suspension(context_.base());
    if (!toTrash(file))
        return Outcome::trashUnavailable;
    QNLogger::info("🔧 Moved the local version of '" + file.filename().string() + "' to the trash");
    return Outcome::trashed;
}

QNLoserCopies::Outcome QNLoserCopies::keepCloudVersion(const CofferDocument& doc,
                                                       const fs::path& file) const {
    const auto& base = context_.base();
    TemporaryFile fetched{base.api->downloadCofferDocument(doc)};
    const auto expected = lowerCaseMd5(doc);
    const auto actual = QNHasher::md5(fetched.path);
    // Without an expected MD5 the file need only be readable. A throw here removes the temporary
    // file and makes resolveByUploading stop before it sends the local version.
    if (!actual || (expected && *expected != *actual))
        throw qn::sync_errors::integrityMismatch(doc.name);

    QNWatcherSuspension suspension(base);
    const fs::path copy = qn::structure_paths::firstFreeNumberedPath(file);
    QNFileCoordinator::moveItem(fetched.path, copy);
    // Cleared only after the move has succeeded, so a failed move still removes the temporary
    // file.
    fetched.path.clear();
    ::chmod(copy.c_str(), qn::file_modes::newFileMode());
    if (toTrash(copy)) {
        // The copy never had a record: its removal is settled at once, and a
        // later item of that name is asked about as any other.
        replaced(copy);
        QNLogger::info("🔧 Moved the cloud version of '" + doc.name + "' to the trash");
        return Outcome::trashed;
    }

    QNLogger::info("🔧 Keeping the cloud version of '" + doc.name + "' as '" +
                   copy.filename().string() + "'");
    // The kept copy gets a record without a cloud id that waits for upload, so it goes up as a
    // document of its own.
    QNFileRecord kept;
    kept.path = paths::recordKey(copy);
    kept.lastModified = base.clock->now();
    kept.hash = *actual;
    kept.status = QNFileStatus::pendingUpload;
    context_.transfers->records().dbSaveOrUpdate(kept, "cloud version kept beside " + doc.name);
    return Outcome::trashUnavailable;
}
