// The local side of planning: what each record's item on disk asks for.

#include <optional>

#include "core/logging/QNLogger.h"
#include "planning/QNAuthorizedDeletesSnapshot.h"
#include "planning/QNBaseSyncStrategy.h"
#include "planning/QNContentMatch.h"
#include "planning/QNPlanEdits.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningFileSystem.h"
#include "planning/QNPlanningText.h"
#include "planning/QNSyncDBHelpers.h"
#include "platform/Unicode.h"

using namespace qn::planning;

namespace {

// Takes one visit per record and then a single finish, which uses up the authorisations settled on
// the way. It holds references to its arguments, so they must outlive the pass.
class LocalUploadsPass {
  public:
    LocalUploadsPass(QNSyncPlan& plan, const QNSyncContext& context,
                     const RemoteMapByPath& remoteMapByPath,
                     const QNSettingsManagerProtocol& settings,
                     const std::filesystem::path& syncFolder, const QNPlanningTools& tools)
        : plan_(plan),
          context_(context),
          db_(*context.dbManager),
          remoteMap_(remoteMapByPath),
          settings_(settings),
          hasRoot_(!syncFolder.empty()),
          tools_(tools),
          fileSystem_(*tools.fileSystem) {}

    // The order matters: a path being uploaded is left alone before the disk is asked, and a
    // missing item is handled before the conflict test, so a conflicted record whose item vanished
    // still reaches itemMissing. An existing item with a cloud id is uploaded only when pending;
    // its hashes are not compared here.
    void visit(const QNFileRecord& record) {
        if (context_.uploadTracker && context_.uploadTracker->contains(record.path))
            return;
        if (!fileSystem_.exists(record.path)) {
            itemMissing(record);
            return;
        }
        if (record.status == QNFileStatus::conflicted)
            return;
        if (record.remoteId) {
            if (record.status == QNFileStatus::pendingUpload)
                plan_.uploads.push_back(record);
            return;
        }
        localOnly(record);
    }

    // The authorisations of the records this pass forgot are used up.
    void finish() {
        // No snapshot means that no deletion was settled in this pass, so there is nothing to use
        // up.
        if (authorized_)
            authorized_->consumeSettled();
    }

  private:
    // Without a cloud id only the record goes. With one, the document is kept if the item has
    // moved, merely unlinked if server copies are to stay, and otherwise planned for deletion.
    void itemMissing(const QNFileRecord& record) {
        if (!record.remoteId) {
            if (tools_.debugLogging)
                QNLogger::debug("[Sync] Local-only file missing: " + record.path +
                                ". Removing DB record.");
            QNSyncDBHelpers::deleteQuietly(record, db_);
            authorizedDeletes().settle(record.path);
            return;
        }
        // Asks the database again because the record in hand may be older than a move. If this one
        // says /s/a with id 7 while the database has id 7 at /s/b and that item exists, going on
        // would plan the deletion of a document still in use.
        const auto holder = db_.getFileRecordByRemoteId(*record.remoteId);
        if (holder && holder->path != record.path && fileSystem_.exists(holder->path)) {
            if (tools_.debugLogging)
                QNLogger::debug("[Sync] Record '" + lastPathComponent(record.path) +
                                "' already relocated to '" + lastPathComponent(holder->path) +
                                "'. Skipping.");
            return;
        }
        if (!settings_.deleteServerCopy()) {
            QNLogger::info("[Sync] File deleted locally but deleteServerCopy=false. Unlinking: " +
                           record.path);
            QNSyncDBHelpers::deleteQuietly(record, db_);
            authorizedDeletes().settle(record.path);
            return;
        }
        // A vanished item reaches the cloud only with the user's consent: the
        // agent's own deletions and confirmed ones are authorised beforehand.
        // The delete task uses the authorisation up once it has run.
        const bool authorised = authorizedDeletes().covers(record);
        if (authorised)
            QNLogger::info("[Sync] File deleted locally. Adding to cloud deletion plan: " +
                           record.path);
        else
            QNLogger::info("[Sync] File deleted locally. Cloud deletion awaits confirmation: " +
                           record.path);
        planCloudDeletion(plan_, record, authorised);
    }

    // Decides whether an item without a cloud id is new or already has its document at the same
    // path. Only a free document with matching content is linked; the other cases go to the
    // uploads.
    void localOnly(const QNFileRecord& record) {
        if (!hasRoot_) {
            plan_.uploads.push_back(record);
            return;
        }
        const auto entry = remoteMap_.find(pathKey(record.path));
        // A document that another record already holds must not be linked a second time, so this
        // item gets an upload of its own.
        if (!entry || db_.getFileRecordByRemoteId(std::string(entry->id()))) {
            plan_.uploads.push_back(record);
            return;
        }
        const CofferDocument doc = entry->document();
        // Folder records skip this test, as they have no content to wait for.
        if (doc.awaitsContent() && record.hash != QNFileRecord::kFolderHash) {
            // Whose upload it is (this agent's, cut short, or another
            // device's under way) only the journal tells: the upload decides.
            QNLogger::info("[Sync] A document at the place of '" + lastPathComponent(record.path) +
                           "' has no content yet: " + doc.id);
            plan_.uploads.push_back(record);
            return;
        }
        if (!itemMatchesDocument(fileSystem_, record.path, doc)) {
            // Different content at the same place: the collision step decides
            // (bidirectional), or the upload meets the document as a collision.
            QNLogger::info("[Sync] Local item '" + lastPathComponent(record.path) +
                           "' differs from remote " + doc.id + " at the same path. Not linking.");
            plan_.uploads.push_back(record);
            return;
        }
        QNLogger::info("[Sync] Auto-linking local item '" + lastPathComponent(record.path) +
                       "' to existing remote " + doc.id);
        QNFileRecord linked = record;
        linked.remoteId = doc.id;
        linked.status = QNFileStatus::synced;
        // This becomes the baseline of evaluateHashComparison, normalised the same way there.
        // Linked at hash a, an item later found with hash b counts as locally modified.
        linked.lastSyncedHash = isProject(doc) ? std::string(QNFileRecord::kFolderHash)
                                               : normalisedHash(doc.md5.value_or(""));
        QNSyncDBHelpers::saveOrUpdate(linked, db_, "auto-linking local to remote " + doc.id);
    }

    // Read at the first missing item that needs it, so a pass without one never reads it. Later
    // calls get the same snapshot, which keeps the settled paths together until finish.
    AuthorizedDeletesSnapshot& authorizedDeletes() {
        if (!authorized_)
            authorized_ = AuthorizedDeletesSnapshot::read(settings_.defaults(), tools_.clock);
        return *authorized_;
    }

    QNSyncPlan& plan_;
    const QNSyncContext& context_;
    QNDatabaseManagerProtocol& db_;
    const RemoteMapByPath& remoteMap_;
    const QNSettingsManagerProtocol& settings_;
    const bool hasRoot_;
    const QNPlanningTools& tools_;
    QNPlanningFileSystem& fileSystem_;
    std::optional<AuthorizedDeletesSnapshot> authorized_;
};

}  // namespace

void QNBaseSyncStrategy::identifyLocalUploads(const std::vector<QNFileRecord>& records,
                                              QNSyncPlan& plan, const QNSyncContext& context,
                                              const RemoteMapByPath& remoteMapByPath,
                                              const QNSettingsManagerProtocol& settings,
                                              const std::filesystem::path& syncFolder) {
    LocalUploadsPass pass(plan, context, remoteMapByPath, settings, syncFolder, tools_);
    for (const auto& record : records)
        pass.visit(record);
    pass.finish();
}
