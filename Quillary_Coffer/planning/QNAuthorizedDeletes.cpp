#include "planning/QNAuthorizedDeletes.h"

#include "core/config/QNKeyValueStore.h"
#include "planning/QNPlanPaths.h"
#include "platform/Unicode.h"

namespace qn::planning {

AuthorizedDeletes AuthorizedDeletes::read(QNKeyValueStore& store) {
    AuthorizedDeletes result;
    const auto entries = store.dictionaryForKey("AuthorizedDeletes");
    if (!entries)
        return result;
    for (const auto& [path, when] : *entries) {
        if (!when.isDate())
            return AuthorizedDeletes();
        result.paths_.insert(pathKey(path));
    }
    return result;
}

bool AuthorizedDeletes::covers(std::string_view path) const {
    return !paths_.empty() && paths_.contains(pathKey(path));
}

}  // namespace qn::planning
