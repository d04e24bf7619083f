/*
 * Runs one planning cycle: picks the strategy for the sync mode, gives it a cached view of the
 * store, and filters the resulting plan for execution. The approval flag is consumed at the start,
 * and the reconciliation flag is cleared at the end, after a plan without refusals. A standard
 * exception on the way gives an empty plan instead.
 */
#include "planning/QNSyncReconciler.h"

#include <exception>
#include <string>

#include "core/logging/QNLogger.h"
#include "planning/QNBidirectionalSyncStrategy.h"
#include "planning/QNCloudOnlySyncStrategy.h"
#include "planning/QNLocalPlanningFileSystem.h"
#include "planning/QNPlanFilter.h"
#include "planning/QNPlanRecordCache.h"
#include "planning/QNStaleHashMemory.h"

QNSyncReconciler::QNSyncReconciler(QNSyncContext context,
                                   std::shared_ptr<QNSettingsManagerProtocol> settingsManager,
                                   std::shared_ptr<QNPlanningFileSystem> fileSystem,
                                   std::shared_ptr<qn::Clock> clock)
    : context_(std::move(context)),
      settingsManager_(std::move(settingsManager)),
      fileSystem_(fileSystem ? std::move(fileSystem)
                             : std::make_shared<QNLocalPlanningFileSystem>()),
      clock_(std::move(clock)),
      staleHashes_(std::make_shared<QNStaleHashMemory>()) {}

QNSyncReconciler::~QNSyncReconciler() = default;

// Only sets a flag; the next calculateSyncPlan takes it.
void QNSyncReconciler::approveRefusedListingDeletions() {
    approved_ = true;
}

QNSyncPlan QNSyncReconciler::calculateSyncPlan(
    const CofferListing& remoteDocuments, const std::filesystem::path& syncFolder,
    std::optional<std::vector<QNFileRecord>> cachedLocalRecords,
    std::optional<QNStoreMark> recordsMark) {
    try {
        // Reads and clears the approval in one atomic step, so it covers a single plan. An
        // approval given after this point waits for the next call.
        QNPlanningTools tools{fileSystem_, clock_, staleHashes_, approved_.exchange(false)};
        std::unique_ptr<QNSyncStrategy> strategy;
        if (settingsManager_->syncMode() == QNSyncMode::bidirectional)
            strategy = std::make_unique<QNBidirectionalSyncStrategy>(std::move(tools));
        else
            strategy = std::make_unique<QNCloudOnlySyncStrategy>(std::move(tools));
        // A copy, because the strategy gets a caching dbManager in place of the real one held by
        // context_.
        QNSyncContext context = context_;
        // The records handed over are still the store's whole content: the
        // plan's view of the store starts from them instead of reading them again.
        const bool whole =
            cachedLocalRecords && recordsMark &&
            recordsMark->records == static_cast<int64_t>(cachedLocalRecords->size()) &&
            context_.dbManager->storeMark() == recordsMark;
        const auto records =
            cachedLocalRecords ? std::move(*cachedLocalRecords) : context_.dbManager->getAllFiles();
        context.dbManager = whole ? std::make_shared<QNPlanRecordCache>(context_.dbManager, records)
                                  : std::make_shared<QNPlanRecordCache>(context_.dbManager);
        // The strategy works through the cache in `context`; the filter then drops or changes
        // entries using the live download tracker and the folder.
        auto plan =
            filterPlanForExecution(strategy->generatePlan(remoteDocuments, records, syncFolder,
                                                          context, *settingsManager_),
                                   syncFolder, context_.downloadTracker.get(), *fileSystem_);
        // A complete plan has been made: the user's items are accounted for,
        // whoever signed in before.
        if (!plan.refusedListingDeletions && settingsManager_->needsReconciliation()) {
            settingsManager_->setNeedsReconciliation(false);
            QNLogger::info("Reconciliation complete. Flag cleared.");
        }
        return plan;
    } catch (const std::exception& error) {
        QNLogger::error(std::string("Planning failed, nothing planned: ") + error.what());
        // An exception during planning skips the clearing above, so a pending reconciliation stays
        // pending for a later cycle.
        return QNSyncPlan{};
    }
}
