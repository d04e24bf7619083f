#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/config/QNSettingsManagerProtocol.h"
#include "core/model/CofferListing.h"
#include "core/model/QNSyncContext.h"
#include "core/model/QNSyncPlan.h"
#include "platform/Clock.h"

class QNPlanningFileSystem;
class QNStaleHashMemory;

// The door to planning: gives the sync coordinator the plan of one cycle for
// the configured sync mode, filtered for execution (downloads already running
// dropped, local moves whose source vanished turned into downloads, the rest
// ordered shallow to deep without moves inside a folder that itself moves).
//
// Besides the plan's lists it reports, in the plan, listing-driven deletions
// it refused (`refusedListingDeletions`) and cloud deletions waiting for the
// user's confirmation (`deletionsAwaitingConfirmation`). Once a plan has been
// computed without a refusal, the reconciliation flag of a change of user is
// cleared.
//
// Thread safety: calculateSyncPlan blocks its caller (run it on a worker, not
// on the main queue) and keeps no state between calls apart from the memory
// of suspected stale cloud hashes and a pending approval, both safe to share;
// the coordinator runs one plan at a time. Never raises.
class QNSyncReconciler {
  public:
    // `fileSystem` absent: the real folder. `clock` decides what is recent.
    QNSyncReconciler(QNSyncContext context,
                     std::shared_ptr<QNSettingsManagerProtocol> settingsManager,
                     std::shared_ptr<QNPlanningFileSystem> fileSystem = nullptr,
                     std::shared_ptr<qn::Clock> clock = qn::Clock::system());
    ~QNSyncReconciler();
    QNSyncReconciler(const QNSyncReconciler&) = delete;
    QNSyncReconciler& operator=(const QNSyncReconciler&) = delete;

    // The plan of one cycle. `remoteDocuments` is the flattened listing (each
    // with its full path); `cachedLocalRecords` the records of the scan, or
    // none to plan with every record of the database. `recordsMark`: the
    // store's mark at which those records were every record it held; when the
    // store still shows that mark, planning reads no record from it again.
    QNSyncPlan calculateSyncPlan(const CofferListing& remoteDocuments,
                                 const std::filesystem::path& syncFolder,
                                 std::optional<std::vector<QNFileRecord>> cachedLocalRecords,
                                 std::optional<QNStoreMark> recordsMark = std::nullopt);

    // The user accepted the deletions a plan refused: the next plan carries
    // out the deletions its listing asks for, however many. Call from any thread.
    void approveRefusedListingDeletions();

  private:
    const QNSyncContext context_;
    const std::shared_ptr<QNSettingsManagerProtocol> settingsManager_;
    const std::shared_ptr<QNPlanningFileSystem> fileSystem_;
    const std::shared_ptr<qn::Clock> clock_;
    const std::shared_ptr<QNStaleHashMemory> staleHashes_;
    std::atomic<bool> approved_{false};
};
