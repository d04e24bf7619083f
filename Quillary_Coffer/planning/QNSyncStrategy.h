#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "core/config/QNSettingsManagerProtocol.h"
#include "core/model/CofferDocument.h"
#include "core/model/CofferListing.h"
#include "core/model/QNFileRecord.h"
#include "core/model/QNSyncContext.h"
#include "core/model/QNSyncPlan.h"
#include "platform/Clock.h"

class QNPlanningFileSystem;
class QNStaleHashMemory;

// What a strategy plans with besides its arguments: the folder, the clock
// and the memory of suspected stale cloud hashes, all shared with the
// reconciler that made the strategy.
struct QNPlanningTools {
    std::shared_ptr<QNPlanningFileSystem> fileSystem;
    std::shared_ptr<qn::Clock> clock = qn::Clock::system();
    std::shared_ptr<QNStaleHashMemory> staleHashes;
    // The user approved the listing-driven deletions an earlier plan refused:
    // this plan performs them even when the listing looks incomplete.
    bool listingDeletionsApproved = false;
    // Whether debug lines are written, read once per plan (the logger's level
    // is costly to evaluate for every item of a large folder).
    bool debugLogging = false;
};

// One sync mode's way of turning the cloud listing, the file records and the
// folder into the plan of a cycle.
class QNSyncStrategy {
  public:
    virtual ~QNSyncStrategy() = default;

    // Blocking; never raises. `remoteDocuments` is the cycle's flattened
    // listing (each with its full path), `localRecords` the records to plan
    // for. Besides returning the plan, a strategy may already have written
    // file records and moved one colliding local item aside (the bidirectional
    // mode); it never removes a local item and never calls the cloud.
    virtual QNSyncPlan generatePlan(const CofferListing& remoteDocuments,
                                    const std::vector<QNFileRecord>& localRecords,
                                    const std::filesystem::path& syncFolder,
                                    const QNSyncContext& context,
                                    const QNSettingsManagerProtocol& settings) = 0;
};
