#include "planning/QNBidirectionalSyncStrategy.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "core/logging/QNLogger.h"
#include "planning/QNPlanEdits.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningText.h"
#include "planning/QNSyncDBHelpers.h"
#include "planning/QNVanishedDocuments.h"
#include "platform/Unicode.h"

using namespace qn::planning;

namespace {

// A download of the same document that began this recently is still running.
constexpr double kRecentDownloadSeconds = 5.0;

constexpr size_t kUnreportedListed = 5;

}  // namespace

// Step 3 of a plan: one decision per de-duplicated cloud document.
class QNBidirectionalSyncStrategy::DocumentDecisions {
  public:
    DocumentDecisions(QNBidirectionalSyncStrategy& strategy, QNSyncPlan& plan,
                      const QNSyncContext& context, const std::filesystem::path& syncFolder)
        : strategy_(strategy),
          plan_(plan),
          context_(context),
          db_(*context.dbManager),
          syncFolder_(syncFolder),
          root_(syncRootText(syncFolder)) {
        // Taken once: deletions added later in the plan do not change them.
        // A deletion waiting for the user's answer counts too: bringing the
        // item back now would undo what the user did before being asked.
        for (const auto* list : {&plan.deletions, &plan.deletionsAwaitingConfirmation}) {
            for (const auto& record : *list) {
                if (record.remoteId)
                    deletedIds_.insert(*record.remoteId);
                deletedPaths_.insert(pathKey(record.path));
            }
        }
    }

    void decide(const CofferListing::Item& item, const std::string& expected) {
        const bool debug = strategy_.tools().debugLogging;
        if (isDeleted(item.id())) {
            if (debug)
                QNLogger::debug("[Bidirectional] Skipping remote doc scheduled for deletion: " +
                                std::string(item.name()));
            return;
        }
        if (const auto parent = item.parentId(); parent && isDeleted(*parent)) {
            if (debug)
                QNLogger::debug(
                    "[Bidirectional] Skipping remote doc whose parent is scheduled for deletion: " +
                    std::string(item.name()));
            return;
        }
        if (insideDeletedPath(expected)) {
            if (debug)
                QNLogger::debug("[Bidirectional] Skipping remote doc inside deleted folder path: " +
                                std::string(item.name()));
            return;
        }
        if (item.awaitsContent()) {
            unfinishedUpload(documentOf(item));
            return;
        }
        if (const auto record = db_.getFileRecordByRemoteId(std::string(item.id()))) {
            existingRecord(*record, documentOf(item), expected);
            return;
        }
        if (!isStrictlyBelow(root_, expected))
            return;
        if (strategy_.tools().fileSystem->exists(expected)) {
            strategy_.handleUnlinkedLocalItem(documentOf(item), expected, root_, plan_, db_);
            return;
        }
        if (context_.recentDownloads &&
            context_.recentDownloads->isRecentlyDownloaded(item.id(), kRecentDownloadSeconds))
            return;
        plan_.downloads.push_back(documentOf(item));
    }

  private:
    bool isDeleted(std::string_view id) const {
        return !deletedIds_.empty() && deletedIds_.contains(std::string(id));
    }

    // The item as a document, in one document reused from item to item.
    const CofferDocument& documentOf(const CofferListing::Item& item) {
        item.assignTo(document_);
        return document_;
    }

    bool insideDeletedPath(const std::string& expected) const {
        if (deletedPaths_.empty())
            return false;
        // The path itself and each folder above it.
        std::string candidate = expected;
        while (!candidate.empty()) {
            if (deletedPaths_.contains(candidate))
                return true;
            const auto slash = candidate.rfind('/');
            if (slash == std::string::npos || slash == 0)
                return false;
            candidate.resize(slash);
        }
        return false;
    }

    // A document without content is no cloud version: it is never
    // downloaded and never stands against a local file. The record linked to
    // it gets its upload resumed onto it; a local item at its place without
    // a record of it is adopted by the local uploads pass. A record synced
    // and unchanged since did not begin this upload: another device is
    // sending a new version, which is waited for, never overwritten.
    void unfinishedUpload(const CofferDocument& doc) {
        if (strategy_.tools().debugLogging)
            QNLogger::debug("[Bidirectional] No content in the cloud yet: " + doc.name);
        auto record = db_.getFileRecordByRemoteId(doc.id);
        if (!record || !strategy_.tools().fileSystem->exists(record->path))
            return;
        if (record->status == QNFileStatus::synced && record->lastSyncedHash == record->hash)
            return;
        if (record->status != QNFileStatus::pendingUpload) {
            record->status = QNFileStatus::pendingUpload;
            QNSyncDBHelpers::saveOrUpdate(*record, db_, "resuming the upload onto " + doc.id);
        }
        appendUploadOnce(plan_, *record);
    }

    void existingRecord(const QNFileRecord& record, const CofferDocument& doc,
                        const std::string& expected) {
        if (strategy_.tools().debugLogging)
            QNLogger::debug("[Bidirectional] Found existing record for: " + doc.name + " at " +
                            record.path);
        if (record.status == QNFileStatus::conflicted) {
            QNLogger::info("[Bidirectional] Re-adding existing conflict for: " + doc.name);
            plan_.conflicts.emplace_back(record, doc, QNConflictType::versionConflict);
            withdrawFromUploads(plan_, record);
            return;
        }
        strategy_.evaluateExistingFileAt(record, doc, expected, root_, plan_, db_, true);
    }

    QNBidirectionalSyncStrategy& strategy_;
    QNSyncPlan& plan_;
    const QNSyncContext& context_;
    QNDatabaseManagerProtocol& db_;
    const std::filesystem::path& syncFolder_;
    const std::string root_;
    std::unordered_set<std::string> deletedIds_;
    std::unordered_set<std::string> deletedPaths_;
    CofferDocument document_;
};

namespace {

// Ids as a sorted table of (hash, id), far smaller than a hashed set of them.
class IdTable {
  public:
    void add(const std::string& id) { ids_.emplace_back(std::hash<std::string_view>()(id), &id); }
    void seal() { std::sort(ids_.begin(), ids_.end()); }
    bool contains(std::string_view id) const {
        const auto hash = std::hash<std::string_view>()(id);
        auto it = std::lower_bound(ids_.begin(), ids_.end(),
                                   std::make_pair(hash, static_cast<const std::string*>(nullptr)));
        for (; it != ids_.end() && it->first == hash; ++it) {
            if (*it->second == id)
                return true;
        }
        return false;
    }

  private:
    std::vector<std::pair<size_t, const std::string*>> ids_;
};

void logSummary(const QNSyncPlan& plan, const ListedDocuments& unique,
                const std::vector<QNFileRecord>& localRecords) {
    // The counts are debug detail: the executor logs the plan once per cycle.
    QNLogger::debug([&] {
        return "[Bidirectional] Final plan: " + std::to_string(plan.downloads.size()) +
               " downloads, " + std::to_string(plan.uploads.size()) + " uploads, " +
               std::to_string(plan.localMoves.size()) + " local moves";
    });
    IdTable known;
    for (const auto& doc : plan.downloads)
        known.add(doc.id);
    for (const auto& record : localRecords) {
        if (record.remoteId)
            known.add(*record.remoteId);
    }
    known.seal();
    size_t folders = 0;
    std::vector<size_t> unreported;
    for (size_t k = 0; k < unique.size(); ++k) {
        const auto doc = unique.doc(k);
        if (isProject(doc)) {
            ++folders;
        } else if (!doc.awaitsContent() && !known.contains(doc.id())) {
            // A document without content is left alone on purpose.
            unreported.push_back(k);
        }
    }
    QNLogger::debug([&] {
        return "[Bidirectional] Remote items processed: " +
               std::to_string(unique.size() - folders) + " files, " + std::to_string(folders) +
               " folders";
    });
    if (unreported.empty())
        return;
    QNLogger::warning("[Bidirectional] ⚠️ " + std::to_string(unreported.size()) +
                      " remote files are not scheduled for download and not in local DB:");
    for (size_t i = 0; i < unreported.size() && i < kUnreportedListed; ++i) {
        const auto doc = unique.doc(unreported[i]);
        QNLogger::warning("  - " + std::string(doc.name()) + " (ID: " + std::string(doc.id()) +
                          ", Path: " + std::string(doc.fullPath().value_or("N/A")) + ")");
    }
}

}  // namespace

QNSyncPlan QNBidirectionalSyncStrategy::generatePlan(const CofferListing& remoteDocuments,
                                                     const std::vector<QNFileRecord>& localRecords,
                                                     const std::filesystem::path& syncFolder,
                                                     const QNSyncContext& context,
                                                     const QNSettingsManagerProtocol& settings) {
    QNSyncPlan plan;
    rememberBeside(localRecords);
    const auto unique = listedDocuments(remoteDocuments, syncFolder);
    logListingCounts("[Bidirectional]", remoteDocuments.size(), unique.size());
    const auto remoteMap = mapByExpectedPath(unique, syncRootText(syncFolder));

    identifyLocalUploads(localRecords, plan, context, remoteMap, settings, syncFolder);

    DocumentDecisions decisions(*this, plan, context, syncFolder);
    for (size_t k = 0; k < unique.size(); ++k)
        decisions.decide(unique.doc(k), unique.expectedPath(k));

    QNVanishedDocumentsPass(tools(), context, settings, syncFolder)
        .processDeletionsAndDiscrepancies(localRecords, unique, plan, settings.deleteServerCopy());

    // Local items the cloud does not know are uploaded like any new item,
    // also right after a change of user: they are the user's files.
    logSummary(plan, unique, localRecords);
    return plan;
}
