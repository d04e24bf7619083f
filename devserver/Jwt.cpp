/*
 * Builds and checks signed tokens of three base64url segments: header, claims and signature. Both
 * directions work on the encoded text of the first two segments, because that exact text is what
 * the signature covers.
 */
#include "Jwt.h"

#include "Crypto.h"

namespace qn::devserver {

std::string makeJwt(SigningKeys& keys, const nlohmann::json& claims) {
    const std::string payload = crypto::base64UrlEncode(claims.dump());
    // The header has to be built inside the callback, since the key's `kid` is known only once
    // sign() passes it in.
    const auto signature = keys.sign([&](const std::string& kid) {
        const nlohmann::json header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kid}};
        return crypto::base64UrlEncode(header.dump()) + "." + payload;
    });
    return signature.input + "." + crypto::base64UrlEncode(signature.bytes);
}

std::optional<nlohmann::json> verifyJwt(SigningKeys& keys, const std::string& token) {
    const auto first = token.find('.');
    // Guards against npos + 1, which would wrap to 0. For "a.b.c", `first` is 1 and `second` is 3,
    // so the signed part is "a.b".
    const auto second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
        return std::nullopt;
    }
    const std::string_view view(token);
    const auto header = crypto::base64UrlDecode(view.substr(0, first));
    const auto payload = crypto::base64UrlDecode(view.substr(first + 1, second - first - 1));
    const auto signature = crypto::base64UrlDecode(view.substr(second + 1));
    if (!header || !payload || !signature)
        return std::nullopt;
    // With exceptions turned off, malformed text parses to a discarded value, which the
    // is_object() checks below refuse.
    const auto h = nlohmann::json::parse(*header, nullptr, false);
    const auto claims = nlohmann::json::parse(*payload, nullptr, false);
    if (!h.is_object() || !claims.is_object() || !h.contains("alg") || h["alg"] != "RS256" ||
        !h.contains("kid") || !h["kid"].is_string()) {
        return std::nullopt;
    }
    if (!keys.verify(h["kid"].get<std::string>(), view.substr(0, second), *signature)) {
        return std::nullopt;
    }
    return claims;
}

}  // namespace qn::devserver
