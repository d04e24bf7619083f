#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Reads one claim of a JSON Web Token, as the token store and the service
// client need it. Implementations are stateless and thread-safe.
class QNUtilitiesProtocol {
  public:
    virtual ~QNUtilitiesProtocol() = default;
    // The claim `key` of the token's payload; see QNUtilities::decodeJWT.
    virtual std::optional<nlohmann::json> claim(const std::string& jwt,
                                                const std::string& key) const = 0;
};

class QNUtilities final : public QNUtilitiesProtocol {
  public:
    // The JSON value of the claim `key` in the payload (the second
    // "."-separated part, base64url without padding) of `jwt`. The token is
    // NOT verified: header and signature are not examined. Absent when the
    // token has fewer than two parts or a payload that is not base64 (both
    // logged), when the payload is not a JSON object, or when the claim is
    // missing. Never throws.
    static std::optional<nlohmann::json> decodeJWT(const std::string& jwt, const std::string& key);

    std::optional<nlohmann::json> claim(const std::string& jwt,
                                        const std::string& key) const override {
        return decodeJWT(jwt, key);
    }
};
