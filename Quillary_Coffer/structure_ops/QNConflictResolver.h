#pragma once

#include <optional>
#include <string>

#include "core/config/QNSettingsEnums.h"
#include "core/model/QNSyncPlan.h"
#include "structure_ops/QNConflictResolutions.h"
#include "structure_ops/QNStructureContext.h"

// Settles the queued conflicts at the end of a plan by the user's policy,
// without asking: keep local, keep cloud, keep both, or keep the newer
// version (compared on the server's clock; when the cloud's time cannot be
// read, both are kept). Failures are logged; a conflict left unsettled comes
// back with a later cycle's plan. A conflict that is no choice between two
// versions (the cloud moved a document onto a new local item's name) keeps
// both items under every policy, and a conflict an earlier one in the queue
// already settled is skipped.
//
// Blocking, on the executor's worker; conflicts are settled one at a time.
class QNConflictResolver {
  public:
    QNConflictResolver(const QNStructureContext& context, QNConflictResolutions& resolutions)
        : context_(context), resolutions_(resolutions) {}

    // Takes the queue, settles each conflict in order, empties the queue and
    // asks for a full sync. An empty queue does nothing.
    void presentQueuedConflicts() const;
    void resolveConflictAutomatically(const QNConflictEvent& event, QNConflictPolicy policy) const;

  private:
    // The document's place (absolute) when the cloud moved the record's own
    // item onto a place that another local item holds.
    std::optional<std::string> movedOntoAnotherItem(const QNConflictEvent& event) const;
    // True when the item's record already stands synced to this cloud version.
    bool alreadySettled(const QNConflictEvent& event) const;

    const QNStructureContext& context_;
    QNConflictResolutions& resolutions_;
};
