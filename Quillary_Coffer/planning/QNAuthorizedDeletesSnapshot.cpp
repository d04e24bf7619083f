/*
 * Takes one reading of the deletion consent, answers from that copy for the rest of the plan, and
 * collects the paths whose consent is used up so that a single call can hand them back to the
 * store.
 */
#include "planning/QNAuthorizedDeletesSnapshot.h"

#include "core/config/QNKeyValueStore.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "planning/QNPlanPaths.h"

namespace qn::planning {

AuthorizedDeletesSnapshot AuthorizedDeletesSnapshot::read(std::shared_ptr<QNKeyValueStore> store,
                                                          std::shared_ptr<qn::Clock> clock) {
    AuthorizedDeletesSnapshot result;
    if (!store)
        return result;
    // Must come before the moves below, which would leave the reader with null pointers.
    result.consent_ = QNAuthorizedDeletes(store, clock).read();
    result.store_ = std::move(store);
    result.clock_ = std::move(clock);
    return result;
}

bool AuthorizedDeletesSnapshot::covers(const QNFileRecord& record) const {
    if (consent_.empty())
        return false;
    QNFileRecord keyed = record;
    keyed.path = pathKey(record.path);
    return consent_.covers(keyed, QNDeletionEffect::cloudTrash);
}

void AuthorizedDeletesSnapshot::settle(std::string_view path) {
    // With no consent read there is nothing to use up, so consumeSettled() then leaves the store
    // alone.
    if (!consent_.empty())
        settled_.push_back(pathKey(path));
}

void AuthorizedDeletesSnapshot::consumeSettled() {
    if (settled_.empty() || !store_)
        return;
    QNAuthorizedDeletes(store_, clock_).consume(settled_);
    settled_.clear();
}

}  // namespace qn::planning
