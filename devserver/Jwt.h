#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "SigningKeys.h"

namespace qn::devserver {

// Compact JWS (RS256) with a "kid" header naming the signing key.
std::string makeJwt(SigningKeys& keys, const nlohmann::json& claims);

// The claims of a token whose structure, algorithm (RS256 only) and signature
// are valid; nothing otherwise. Claims are not checked here.
std::optional<nlohmann::json> verifyJwt(SigningKeys& keys, const std::string& token);

}  // namespace qn::devserver
