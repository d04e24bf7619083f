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
    for (const auto& path : QNAuthorizedDeletes(store, clock).currentPaths())
        result.paths_.insert(pathKey(path));
    result.store_ = std::move(store);
    result.clock_ = std::move(clock);
    return result;
}

bool AuthorizedDeletesSnapshot::covers(std::string_view path) const {
    return !paths_.empty() && paths_.contains(pathKey(path));
}

void AuthorizedDeletesSnapshot::settle(std::string_view path) {
    const auto key = pathKey(path);
    if (paths_.erase(key) > 0)
        settled_.push_back(key);
}

void AuthorizedDeletesSnapshot::consumeSettled() {
    if (settled_.empty() || !store_)
        return;
    QNAuthorizedDeletes(store_, clock_).consume(settled_);
    settled_.clear();
}

}  // namespace qn::planning
