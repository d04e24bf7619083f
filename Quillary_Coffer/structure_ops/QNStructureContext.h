#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/config/QNSettingsEnums.h"
#include "core/model/QNSyncPlan.h"
#include "transfers/QNTransfers.h"

// What the structure operations and the conflict resolutions use of the sync
// manager: the transfer tasks and their context (service, records, settings,
// trackers, watcher suspension, clock, desktop trash, pauses), and the
// manager's published status and conflict queue. The sync manager fills one
// in from its view; tests fill one with fakes.
//
// Every member is required. The callbacks may be called from any worker.
struct QNStructureContext {
    std::shared_ptr<QNTransfers> transfers;
    // Publishes a status (a failed resolution's error).
    std::function<void(QNSyncStatus)> setSyncStatus;
    // The queued conflicts, and their replacement (with their count).
    std::function<std::vector<QNConflictEvent>()> pendingConflicts;
    std::function<void(std::vector<QNConflictEvent>)> setPendingConflicts;
    // Asks for a full sync; dropped while a cycle runs.
    std::function<void()> requestSync;

    const QNTransferContext& base() const { return transfers->context(); }
};
