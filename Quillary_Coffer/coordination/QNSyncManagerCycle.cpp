// The full sync cycle: checks, rename pass, scan, cloud tree, plan, execution.
#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "coordination/MainRoundTrip.h"
#include "coordination/QNSyncManager.h"
#include "coordination/TextCase.h"
#include "core/logging/QNLogger.h"
#include "local_changes/RecordReading.h"
#include "platform/Memory.h"
#include "platform/QNError.h"

namespace {

using qn::coordination::isWord;

bool isTrashedAtRoot(const CofferListing::Item& doc) {
    return isWord(doc.status(), "trashed") || isWord(doc.status(), "deleted") ||
           (doc.deletedAt() && !doc.deletedAt()->empty());
}

// The root listing without what lies in the cloud's trash.
CofferListing withoutTrashed(CofferListing root) {
    size_t trashed = 0;
    for (size_t i = 0; i < root.size(); ++i)
        trashed += isTrashedAtRoot(root.item(i));
    if (trashed == 0)
        return root;
    CofferListing kept;
    kept.reserve(root.size() - trashed, root.textBytes());
    for (size_t i = 0; i < root.size(); ++i) {
        if (!isTrashedAtRoot(root.item(i)))
            kept.append(root.item(i).fields());
    }
    return kept;
}

// " Downloads sample: a, b ... and 2 more" for the first ten names.
std::string sampleLine(const char* label, const std::vector<std::string>& names) {
    std::string line = std::string(" ") + label + " sample: ";
    const size_t shown = std::min<size_t>(names.size(), 10);
    for (size_t i = 0; i < shown; ++i)
        line += (i ? ", " : "") + names[i];
    if (names.size() > 10)
        line += " ... and " + std::to_string(names.size() - 10) + " more";
    return line;
}

// The steps of a cycle and the plan's samples are detail for debugging: the
// executor's one "Executing sync plan" line is what a cycle leaves at info.
void logPlan(const QNSyncPlan& plan) {
    if (!QNLogger::isEnabled(LogLevel::debug))
        return;  // not even the samples' names are gathered
    QNLogger::debug(
        "Step 6: Sync plan ready - Downloads: " + std::to_string(plan.downloads.size()) +
        ", Uploads: " + std::to_string(plan.uploads.size()) +
        ", Conflicts: " + std::to_string(plan.conflicts.size()));
    if (!plan.downloads.empty()) {
        std::vector<std::string> names;
        for (const auto& doc : plan.downloads)
            names.push_back(doc.name);
        QNLogger::debug(sampleLine("Downloads", names));
    }
    if (!plan.uploads.empty()) {
        std::vector<std::string> names;
        for (const auto& record : plan.uploads)
            names.push_back(std::filesystem::path(record.path).filename().string());
        QNLogger::debug(sampleLine("Uploads", names));
    }
}

std::string failedFoldersMessage(const std::vector<std::string>& failed) {
    std::string message =
        "Failed to sync " + std::to_string(failed.size()) + " folder(s): " + failed.front();
    if (failed.size() >= 2)
        message += " and " + std::to_string(failed.size() - 1) + " more";
    return message;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i)
        out += (i ? ", " : "") + texts[i];
    return out;
}

// Holds the service client's storage checks for one scope.
class StorageCheckHold {
  public:
    explicit StorageCheckHold(QNAPIServiceProtocol& api) : api_(api) { api_.holdStorageChecks(); }
    ~StorageCheckHold() { api_.releaseStorageChecks(); }
    StorageCheckHold(const StorageCheckHold&) = delete;
    StorageCheckHold& operator=(const StorageCheckHold&) = delete;

  private:
    QNAPIServiceProtocol& api_;
};

// An item left out of the cloud listing (and everything below it) looks
// deleted there: a deletion of a record whose cloud item is not in the
// listing may stem from it, and waits until the listing is whole. A record
// whose cloud item is listed was not left out: its deletion runs.
void holdBackDeletionsOfUnlistedItems(QNSyncPlan& plan, const QNRemoteTree::Flattened& remote) {
    // Views into the listing's own texts (its iterator gives documents that
    // are copies, gone after each step).
    std::unordered_set<std::string_view> listed;
    listed.reserve(remote.documents.size());
    for (size_t i = 0; i < remote.documents.size(); ++i)
        listed.insert(remote.documents.item(i).id());
    const size_t planned = plan.deletions.size();
    std::erase_if(plan.deletions, [&](const QNFileRecord& record) {
        return !record.remoteId || !listed.contains(*record.remoteId);
    });
    const size_t held = planned - plan.deletions.size();
    if (held == 0)
        return;
    QNLogger::warning(
        std::to_string(remote.leftOut.size()) + " cloud item(s) were left out of this sync (" +
        joined(remote.leftOut) + "); " +
        (held == planned
             ? "none of the plan's " + std::to_string(planned) + " deletion(s) will run."
             : std::to_string(held) + " of the plan's " + std::to_string(planned) +
                   " deletion(s) will not run."));
}

}  // namespace

void QNSyncManager::sync() {
    qn::startTask([self = shared_from_this()](std::stop_token) { self->performSync(); });
}

void QNSyncManager::performSync() {
    if (!networkCheck_()) {
        QNLogger::info("Sync skipped: No network connectivity.");
        return;
    }
    const qn::TaskHandle task =
        qn::startTask([self = shared_from_this()](std::stop_token stop) { self->runCycle(stop); });
    const std::string id = taskManager_->addTask(task);
    task.wait();
    taskManager_->removeTask(id);
}

void QNSyncManager::runCycle(const std::stop_token& stop) {
    if (!syncState_.begin(true))
        return;  // the running cycle runs one more when it ends
    {
        // The cycle's uploads and deletions end in one storage check.
        const StorageCheckHold hold(*deps_.apiService);
        try {
            runCycleSteps(stop);
        } catch (const std::exception& error) {
            // The steps report their own failures; this is only a last guard.
            QNLogger::error(std::string("Sync failed: ") + error.what());
            publishStatus(QNSyncStatus::error(std::string("Sync failed: ") + error.what()));
        }
    }
    // The cycle's listing, records and plan are freed by now: an idle agent
    // keeps none of their memory until the next cycle.
    qn::releaseFreedMemory();
    releaseSyncFlag(stop);
}

void QNSyncManager::releaseSyncFlag(const std::stop_token& stop) {
    const bool requestedMeanwhile = syncState_.end();
    if (requestedMeanwhile && !stop.stop_requested()) {
        QNLogger::info("Running the sync requested while the last one ran.");
        sync();
    }
}

bool QNSyncManager::passesStartChecks(const std::stop_token& stop) {
    if (stop.stop_requested())
        return false;
    try {
        deps_.apiService->ensureSessionValid();
    } catch (const std::exception& error) {
        // The reason (no session, a refused refresh, a back end that does not
        // answer) is what the interface shows.
        publishStatus(QNSyncStatus::error(std::string("Authentication failed: ") + error.what()));
        return false;
    }
    if (isPaused())
        return false;
    const bool signedIn = qn::runOnMainAndWait([this] {
        const bool signedIn = deps_.isAuthenticated->get();
        if (signedIn)
            syncStatus_.set(QNSyncStatus::syncing());
        return signedIn;
    });
    return signedIn && !stop.stop_requested();
}

void QNSyncManager::runCycleSteps(const std::stop_token& stop) {
    if (!passesStartChecks(stop))
        return;
    const auto folder = folderRecovery_.ensureSyncFolderExists();
    if (!folder) {
        publishStatus(QNSyncStatus::error("Sync folder not set."));
        return;
    }
    LocalRecords local;
    try {
        auto stored = applyRenamePass(*folder);
        local = scanLocalFolder(*folder, std::move(stored), stop);
    } catch (const QNError& error) {
        // Without every record the folder cannot be told apart from its
        // records: nothing is planned on a part of them.
        QNLogger::error("Sync failed: " + error.description());
        publishStatus(QNSyncStatus::error("Sync failed: " + error.description()));
        return;
    }
    if (stop.stop_requested())
        return;

    const auto remote = fetchRemoteTree(stop);
    if (!remote || stop.stop_requested())
        return;
    if (!remote->failedFolders.empty()) {
        const auto& failed = remote->failedFolders;
        QNLogger::error("Sync incomplete: " + std::to_string(failed.size()) +
                        " folder(s) failed to sync: " + joined(failed));
        publishStatus(QNSyncStatus::error(failedFoldersMessage(failed)));
        return;
    }
    const QNSyncPlan plan = calculatePlan(*remote, *folder, std::move(local));
    const QNExecutionOutcome outcome = executeSyncPlan(plan, stop);
    pruneJournal();
    if (outcome == QNExecutionOutcome::finished && deps_.settingsManager->needsReconciliation()) {
        deps_.settingsManager->setNeedsReconciliation(false);
        QNLogger::info("Reconciliation complete. Flag cleared.");
    }
}

// Ended journal entries are kept a day, then go: a file that waits for
// another device's upload adds one in every cycle.
void QNSyncManager::pruneJournal() {
    if (!deps_.journalManager)
        return;
    try {
        deps_.journalManager->cleanupOldEntries(QNSyncJournalManager::kRetentionSeconds);
    } catch (const QNError& error) {
        QNLogger::warning("Old journal entries could not be removed: " + error.description());
    }
}

QNSyncManager::LocalRecords QNSyncManager::scanLocalFolder(const std::filesystem::path& folder,
                                                           std::optional<StoredRecords> stored,
                                                           const std::stop_token& stop) {
    const auto before = deps_.dbManager->storeMark();
    // The rename pass's records are still the store's whole content when
    // nothing was written since they were read: the scan need not read them.
    std::optional<std::vector<QNFileRecord>> current;
    if (stored && before == stored->mark &&
        stored->mark.records == static_cast<int64_t>(stored->records.size()))
        current = std::move(stored->records);
    stored.reset();
    LocalRecords local;
    local.records =
        localChanges().scanAndCleanUp(folder, std::move(current), *recentDownloads_, stop);
    if (stop.stop_requested())
        return local;
    addRecordsOfNewItems(local.records);
    // Nothing was written since the scan read the records: they are the
    // store's whole content, and planning need not read them again.
    const auto after = deps_.dbManager->storeMark();
    if (before && after == before && after->records == static_cast<int64_t>(local.records.size()))
        local.mark = after;
    return local;
}

// The scan writes the records of items it met for the first time to the
// database but leaves them out of the records it returns. Planned on those
// alone, a new file would wait for some later cycle, which in cloud-only mode
// (no timer) may never come. Every such record waits for its upload, so the
// short list of those finds them.
void QNSyncManager::addRecordsOfNewItems(std::vector<QNFileRecord>& records) {
    auto waiting = deps_.dbManager->getFilesWithStatus(QNFileStatus::pendingUpload);
    if (waiting.empty())
        return;
    std::unordered_set<std::string_view> known;
    for (const auto& record : records)
        known.insert(record.path);
    std::vector<QNFileRecord> added;
    for (auto& record : waiting) {
        if (!known.contains(record.path))
            added.push_back(std::move(record));
    }
    known.clear();  // its views must not outlive the records' moves below
    std::move(added.begin(), added.end(), std::back_inserter(records));
}

std::optional<QNSyncManager::StoredRecords> QNSyncManager::applyRenamePass(
    const std::filesystem::path& folder) {
    // Taken before the read: a write during it makes the records unusable
    // for the scan.
    const auto mark = deps_.dbManager->storeMark();
    auto records = qn::local_changes::readAllRecords(*deps_.dbManager);
    const auto renames = localChanges().detectRenames(folder, records);
    if (renames.empty()) {
        if (!mark)
            return std::nullopt;
        return StoredRecords{std::move(records), *mark};
    }
    if (!renamePass_) {
        QNLogger::debug("No rename pass installed; " + std::to_string(renames.size()) +
                        " detected rename(s) left to the scan");
        return std::nullopt;
    }
    for (const DetectedRename& rename : renames) {
        const std::string to = rename.newURL.string();
        if (rename.isMove)
            renamePass_->performLocalFolderMove(rename.oldPath, to);
        else if (rename.isFolder)
            renamePass_->performLocalFolderRename(rename.oldPath, to);
        else
            renamePass_->performLocalRename(rename.oldPath, to);
    }
    return std::nullopt;
}

std::optional<QNRemoteTree::Flattened> QNSyncManager::fetchRemoteTree(const std::stop_token& stop) {
    QNLogger::debug("Step 1: Fetching root-level documents...");
    CofferListing root;
    try {
        root = remoteTree_.fetchAllRemoteDocs(std::nullopt, stop);
    } catch (const QNError& error) {
        QNLogger::error("Sync failed: " + error.description());
        publishStatus(QNSyncStatus::error("Sync failed: " + error.description()));
        return std::nullopt;
    }
    const size_t fetched = root.size();
    root = withoutTrashed(std::move(root));
    QNLogger::debug([&] {
        return "Step 2: Root fetch complete. Got " + std::to_string(fetched) + " root items (" +
               std::to_string(fetched - root.size()) + " trashed/deleted filtered)";
    });
    QNLogger::debug(" Step 3: Flattening remote structure (recursively fetching folders)...");
    QNRemoteTree::Flattened flattened = remoteTree_.flattenRemoteStructure(root, "", stop);
    size_t folders = 0;
    for (size_t i = 0; i < flattened.documents.size(); ++i)
        folders += isWord(flattened.documents.item(i).objectType(), "project");
    QNLogger::debug([&] {
        return "Step 4: Flattening complete. Total items after flattening: " +
               std::to_string(flattened.documents.size());
    });
    QNLogger::debug([&] {
        return " Files: " + std::to_string(flattened.documents.size() - folders) +
               ", Folders: " + std::to_string(folders);
    });
    return flattened;
}

QNSyncPlan QNSyncManager::calculatePlan(const QNRemoteTree::Flattened& remote,
                                        const std::filesystem::path& folder, LocalRecords local) {
    QNLogger::debug("Step 5: Calculating sync plan...");
    QNSyncPlan plan =
        planner().calculateSyncPlan(remote.documents, folder, std::move(local.records), local.mark);
    addRequestedRestores(plan, remote.documents);
    qn::runOnMainAndWait([&] {
        refusedListingDeletions_.set(plan.refusedListingDeletions);
        deletionsAwaitingConfirmation_.set(plan.deletionsAwaitingConfirmation);
    });
    if (!remote.leftOut.empty())
        holdBackDeletionsOfUnlistedItems(plan, remote);
    logPlan(plan);
    return plan;
}

int64_t QNSyncManager::deletionsAwaitingAnswer() const {
    if (const int64_t asked = deletionQuestion_.get(); asked > 0)
        return asked;
    return static_cast<int64_t>(deletionsAwaitingConfirmation_.get().size());
}

void QNSyncManager::restoreFromCloud(const std::set<std::string>& remoteIds) {
    std::lock_guard lock(restoresMutex_);
    requestedRestores_.insert(remoteIds.begin(), remoteIds.end());
}

// Items the user refused to delete come back from the cloud whatever the
// mode plans (cloud-only plans no downloads at all).
void QNSyncManager::addRequestedRestores(QNSyncPlan& plan, const CofferListing& listing) {
    std::set<std::string> wanted;
    {
        std::lock_guard lock(restoresMutex_);
        wanted.swap(requestedRestores_);
    }
    if (wanted.empty())
        return;
    std::set<std::string> planned;
    for (const auto& doc : plan.downloads)
        planned.insert(doc.id);
    for (size_t i = 0; i < listing.size(); ++i) {
        const auto doc = listing.item(i);
        const auto found = wanted.find(std::string(doc.id()));
        if (found == wanted.end())
            continue;
        wanted.erase(found);
        QNLogger::info("Restoring from Coffer: " +
                       std::string(doc.fullPath() ? *doc.fullPath() : doc.name()));
        if (!planned.contains(std::string(doc.id())))
            plan.downloads.push_back(doc.document());
    }
    for (const auto& id : wanted)
        QNLogger::warning("Cannot restore " + id + ": Coffer no longer holds it");
}

QNExecutionOutcome QNSyncManager::executeSyncPlan(const QNSyncPlan& plan,
                                                  const std::stop_token& stop) {
    const QNSyncExecutor::Callbacks callbacks{
        .setPendingConflicts =
            [this](const std::vector<QNConflictEvent>& conflicts, int64_t count) {
                pendingConflicts_.set(conflicts);
                pendingConflictsCount_.set(count);
            },
        .setPendingFilesCount =
            [this](int64_t count, double fraction) {
                pendingFilesCount_.set(count);
                syncProgress_.set(fraction);
            },
        .setTaskGroupActive = [this](bool active) { isSyncTaskGroupActive_ = active; },
        .finishSyncCycle = [this] { finishSyncCycle(QNSyncStatus::idle()); },
    };
    const QNExecutionOutcome outcome = executor().execute(plan, callbacks, stop);
    if (outcome == QNExecutionOutcome::networkLost) {
        // Nothing was transferred: end the cycle rather than leave it "syncing".
        qn::runOnMainAndWait([this] {
            syncStatus_.set(QNSyncStatus::idle());
            pendingFilesCount_.set(0);
            syncProgress_.set(0.0);
            pendingConflicts_.set({});
            pendingConflictsCount_.set(0);
        });
    }
    return outcome;
}

void QNSyncManager::finishSyncCycle(const QNSyncStatus& status) {
    qn::runOnMainAndWait([&] {
        syncStatus_.set(status);
        if (status == QNSyncStatus::idle()) {
            pendingFilesCount_.set(0);
            syncProgress_.set(1.0);
        }
    });
}

void QNSyncManager::publishStatus(QNSyncStatus status) {
    qn::runOnMainAndWait([&] { syncStatus_.set(std::move(status)); });
}

QNLocalChanges& QNSyncManager::localChanges() {
    std::call_once(localChangesOnce_, [this] {
        if (!deps_.localChanges)
            throw std::logic_error("the sync manager has no local change detection");
        localChanges_ = deps_.localChanges(*this);
    });
    return *localChanges_;
}

void QNSyncManager::approveRefusedListingDeletions() {
    planner().approveRefusedListingDeletions();
}

QNPlanCalculator& QNSyncManager::planner() {
    std::call_once(plannerOnce_, [this] {
        if (!deps_.planner)
            throw std::logic_error("the sync manager has no planner");
        planner_ = deps_.planner(syncContext());
    });
    return *planner_;
}

QNSyncExecutor& QNSyncManager::executor() {
    std::call_once(executorOnce_, [this] {
        executor_ = std::make_unique<QNSyncExecutor>(
            deps_.constants, std::weak_ptr<QNSyncOperations>(shared_from_this()), networkCheck_);
    });
    return *executor_;
}
