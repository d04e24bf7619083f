#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "coordination/QNSyncOperations.h"
#include "core/model/QNSyncConstants.h"
#include "core/model/QNSyncPlan.h"

// How one execution of a plan ended.
enum class QNExecutionOutcome {
    finished,     // ran to its end
    cancelled,    // the cycle was stopped during the transfers; the end still ran
    networkLost,  // no network at the re-check before the transfers: no transfer started
    abandoned,    // the operations object was gone: nothing ran
};

// Runs one plan: the structure operations one after another (deletions,
// local moves, remote moves, trash, remote renames), the conflicts handed
// over, a network re-check, then the transfers in three phases (downloads
// with at most `maxConcurrentDownloads` in flight; folder uploads one at a
// time, shortest path first; file uploads with at most
// `maxConcurrentUploads` in flight), the conflict resolution and the end of
// the cycle.
//
// Thread safety: execute() runs on the cycle's worker and blocks until the
// plan is done; it posts to the main queue and waits there (the callbacks
// marked "main" and updateProgress), so the main loop must be running.
// The executor holds no state between executions.
class QNSyncExecutor {
  public:
    struct Callbacks {
        // Main thread; only when the plan has conflicts.
        std::function<void(const std::vector<QNConflictEvent>&, int64_t)> setPendingConflicts;
        // Main thread; once, with (work count, 0.0), when there is work.
        std::function<void(int64_t, double)> setPendingFilesCount;
        // The executor's thread; around the transfer phases.
        std::function<void(bool)> setTaskGroupActive;
        // The executor's thread; last step of an execution that reached its end.
        std::function<void()> finishSyncCycle;
    };

    // `networkCheck` is asked once, before the transfers.
    QNSyncExecutor(QNSyncConstants constants, std::weak_ptr<QNSyncOperations> operations,
                   std::function<bool()> networkCheck);

    QNExecutionOutcome execute(const QNSyncPlan& plan, const Callbacks& callbacks,
                               const std::stop_token& stop);

  private:
    struct Transfers;
    void applyStructureOperations(const QNSyncPlan& plan, QNSyncOperations& operations) const;
    bool runTransfers(const Transfers& transfers, int64_t workCount, QNSyncOperations& operations,
                      const std::stop_token& stop) const;

    QNSyncConstants constants_;
    std::weak_ptr<QNSyncOperations> operations_;
    std::function<bool()> networkCheck_;
};
