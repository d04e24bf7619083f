#include "planning/QNSyncReconciler.h"

#include <algorithm>
#include <exception>
#include <string>

#include "core/logging/QNLogger.h"
#include "planning/QNBidirectionalSyncStrategy.h"
#include "planning/QNCloudOnlySyncStrategy.h"
#include "planning/QNLocalPlanningFileSystem.h"
#include "planning/QNPlanPaths.h"
#include "planning/QNPlanningText.h"
#include "planning/QNStaleHashMemory.h"
#include "platform/Unicode.h"

using namespace qn::planning;

namespace {

size_t depthOf(const std::string& path) {
    return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

// Downloads whose target is being downloaded right now are dropped.
std::vector<CofferDocument> downloadsNotRunning(const std::vector<CofferDocument>& downloads,
                                               const std::filesystem::path& syncFolder,
                                               const DownloadTracker* tracker) {
    std::vector<CofferDocument> kept;
    kept.reserve(downloads.size());
    size_t dropped = 0;
    for (const auto& doc : downloads) {
        if (tracker && tracker->contains(computeExpectedLocalPath(doc, syncFolder))) {
            ++dropped;
            QNLogger::debug("Filtered download (already in progress): " + doc.name);
            continue;
        }
        kept.push_back(doc);
    }
    if (dropped > 0)
        QNLogger::info("Filtered " + std::to_string(dropped) +
                       " downloads that are already in progress");
    return kept;
}

// Moves ordered shallow to deep; a move inside a folder that moves itself is dropped.
std::vector<QNLocalMove> orderedMoves(std::vector<QNLocalMove> moves) {
    std::stable_sort(moves.begin(), moves.end(), [](const QNLocalMove& a, const QNLocalMove& b) {
        return depthOf(a.record.path) < depthOf(b.record.path);
    });
    std::vector<std::string> movingFolders;
    std::vector<QNLocalMove> kept;
    for (auto& move : moves) {
        const auto source = qn::toNFC(move.record.path);
        const bool insideMovingFolder =
            std::any_of(movingFolders.begin(), movingFolders.end(),
                        [&](const std::string& folder) { return isStrictlyBelow(folder, source); });
        if (insideMovingFolder) {
            QNLogger::debug("Filtering redundant child move (parent folder being moved): " +
                            lastPathComponent(move.record.path));
            continue;
        }
        if (move.record.hash == QNFileRecord::kFolderHash)
            movingFolders.push_back(source);
        kept.push_back(std::move(move));
    }
    return kept;
}

}  // namespace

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

void QNSyncReconciler::approveRefusedListingDeletions() {
    approved_ = true;
}

QNSyncPlan QNSyncReconciler::calculateSyncPlan(
    const std::vector<CofferDocument>& remoteDocuments, const std::filesystem::path& syncFolder,
    std::optional<std::vector<QNFileRecord>> cachedLocalRecords) {
    try {
        QNPlanningTools tools{fileSystem_, clock_, staleHashes_, approved_.exchange(false)};
        std::unique_ptr<QNSyncStrategy> strategy;
        if (settingsManager_->syncMode() == QNSyncMode::bidirectional)
            strategy = std::make_unique<QNBidirectionalSyncStrategy>(std::move(tools));
        else
            strategy = std::make_unique<QNCloudOnlySyncStrategy>(std::move(tools));
        const auto records = cachedLocalRecords ? std::move(*cachedLocalRecords)
                                                : context_.dbManager->getAllFiles();
        auto plan = filtered(strategy->generatePlan(remoteDocuments, records, syncFolder, context_,
                                                    *settingsManager_),
                             syncFolder);
        // A complete plan has been made: the user's items are accounted for,
        // whoever signed in before.
        if (!plan.refusedListingDeletions && settingsManager_->needsReconciliation()) {
            settingsManager_->setNeedsReconciliation(false);
            QNLogger::info("Reconciliation complete. Flag cleared.");
        }
        return plan;
    } catch (const std::exception& error) {
        QNLogger::error(std::string("Planning failed, nothing planned: ") + error.what());
        return QNSyncPlan{};
    }
}

QNSyncPlan QNSyncReconciler::filtered(QNSyncPlan raw, const std::filesystem::path& syncFolder) {
    raw.downloads =
        downloadsNotRunning(raw.downloads, syncFolder, context_.downloadTracker.get());
    std::vector<QNLocalMove> present;
    for (auto& move : raw.localMoves) {
        if (fileSystem_->exists(move.record.path)) {
            present.push_back(std::move(move));
            continue;
        }
        QNLogger::debug("Local move source missing, converting to download: " + move.doc.name);
        raw.downloads.push_back(std::move(move.doc));
    }
    raw.localMoves = orderedMoves(std::move(present));
    return raw;
}
