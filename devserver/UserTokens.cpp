/*
 * Builds the JSON answers that carry tokens in layers: the pair's members, then the user's, then
 * whether the user is new.
 */
#include "UserTokens.h"

namespace qn::devserver {

nlohmann::json tokenPairJson(const TokenPair& pair) {
    return {{"access_token", pair.accessToken},
            {"refresh_token", pair.refreshToken},
            {"token_type", "Bearer"},
            {"expires_in", pair.expiresIn}};
}

nlohmann::json userTokensJson(const User& user, const TokenPair& pair) {
    auto j = tokenPairJson(pair);
    j["userId"] = user.id;
    j["name"] = user.name;
    j["storageLimit"] = user.storageLimit;
    return j;
}

nlohmann::json createUserWithTokens(UserStore& users, AuthService& auth, const std::string& name,
                                    std::optional<int64_t> storageLimit,
                                    int64_t defaultStorageLimit, int64_t nowMs,
                                    std::optional<int64_t> accessTtl,
                                    std::optional<int64_t> refreshTtl) {
    bool created = false;
    User user =
        users.createOrGet(name, storageLimit.value_or(defaultStorageLimit), nowMs, &created);
    // createOrGet leaves an existing user's limit alone, so a different requested limit is written
    // here: stored 100 and requested 200 becomes 200, while no request keeps 100. The local copy
    // changes too, because the answer is built from it.
    if (storageLimit && *storageLimit != user.storageLimit) {
        users.setStorageLimit(user.id, *storageLimit);
        user.storageLimit = *storageLimit;
    }
    auto j = userTokensJson(user, auth.issue(user.id, accessTtl, refreshTtl));
    j["created"] = created;
    return j;
}

}  // namespace qn::devserver
