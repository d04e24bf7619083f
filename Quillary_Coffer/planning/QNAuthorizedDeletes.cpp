/*
 * Works on a snapshot of the stored delete authorisations. Reading loads the paths as keys,
 * settling moves a used key to a second list in memory, and consumeSettled hands that list to the
 * store in one go.
 */
#include "planning/QNAuthorizedDeletes.h"

#include "core/config/QNKeyValueStore.h"
#include "local_changes/QNAuthorizedDeletes.h"
#include "planning/QNPlanPaths.h"

namespace qn::planning {

AuthorizedDeletes AuthorizedDeletes::read(std::shared_ptr<QNKeyValueStore> store,
                                          std::shared_ptr<qn::Clock> clock) {
    AuthorizedDeletes result;
    // Without a store the result covers nothing and has nothing to consume.
    if (!store)
        return result;
    for (const auto& path : QNAuthorizedDeletes(store, clock).currentPaths())
        result.paths_.insert(pathKey(path));
    result.store_ = std::move(store);
    result.clock_ = std::move(clock);
    return result;
}

bool AuthorizedDeletes::covers(std::string_view path) const {
    return !paths_.empty() && paths_.contains(pathKey(path));
}

void AuthorizedDeletes::settle(std::string_view path) {
    const auto key = pathKey(path);
    // A path that was not authorised, or was settled before, adds nothing.
    if (paths_.erase(key) > 0)
        settled_.push_back(key);
}

void AuthorizedDeletes::consumeSettled() {
    if (settled_.empty() || !store_)
        return;
    QNAuthorizedDeletes(store_, clock_).consume(settled_);
    // Emptied so that a second call does not consume the same paths again.
    settled_.clear();
}

}  // namespace qn::planning
