#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "AuthService.h"
#include "UserStore.h"

namespace qn::devserver {

// The wire form of a token pair: "access_token", "refresh_token",
// "token_type" ("Bearer") and "expires_in" (seconds).
nlohmann::json tokenPairJson(const TokenPair& pair);

// Creates the user (or takes the existing one of that name), sets its storage
// limit when one is given, and issues a fresh token pair. The answer holds
// "userId", "name", "storageLimit", "created" and the pair's members. Used by
// the command line and the control interface, so tests can sign in without
// the web login.
nlohmann::json createUserWithTokens(UserStore& users, AuthService& auth, const std::string& name,
                                    std::optional<int64_t> storageLimit,
                                    int64_t defaultStorageLimit, int64_t nowMs,
                                    std::optional<int64_t> accessTtl = std::nullopt,
                                    std::optional<int64_t> refreshTtl = std::nullopt);

// The same answer for an existing user: a fresh pair with chosen lifetimes.
nlohmann::json userTokensJson(const User& user, const TokenPair& pair);

}  // namespace qn::devserver
