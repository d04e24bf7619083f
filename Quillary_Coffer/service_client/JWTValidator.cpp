/*
 * Checks an access token in stages: decoding, claims, then the signature. validate() finishes on
 * the calling thread when an early stage fails or the cached key set already holds the token's
 * key. Otherwise a background task runs validateSignature(), which gets the key set through the
 * discovery document and may fetch it a second time. fetchJWKS() builds each new set on its own
 * and swaps it in under cacheMutex_, so the lock is not held during network calls.
 */
#include "service_client/JWTValidator.h"

#include "core/config/ConfigManager.h"
#include "core/logging/QNLogger.h"
#include "core/secrets/Base64URL.h"
#include "platform/Tasks.h"
#include "service_client/KeySourceAddress.h"
#include "service_client/QNTrustedSessionManager.h"

namespace {

// Seconds, applied in both directions by validateClaims(). With now at 1000, an "iat" of 1300
// passes and 1301 fails; an "exp" of 700 passes and 699 fails.
constexpr double kAllowedClockSkew = 300;

std::optional<nlohmann::json> parseObject(const std::string& bytes) {
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // the next test turns into nothing. Valid JSON that is no object, such as 5 or [], is refused
    // too, so callers can look up members by name.
    auto value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// A member of another type counts as absent, so callers need one test for both cases.
// claimEquals() therefore reports an "aud" given as a list as missing.
std::optional<std::string> textMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> numberMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

// Whether the text claim `name` is there and equal to `expected`; logs why
// not ("Missing 'iss' claim.", "Invalid Issuer. Expected ..., got ...").
bool claimEquals(const nlohmann::json& payload, const char* name, const char* label,
                 const std::string& expected) {
    const auto value = textMember(payload, name);
    if (!value) {
        QNLogger::error(std::string("JWT Validation Error: Missing '") + name + "' claim.");
        return false;
    }
    if (*value != expected) {
        QNLogger::error(std::string("JWT Validation Error: Invalid ") + label + ". Expected " +
                        expected + ", got " + *value);
        return false;
    }
    return true;
}

}  // namespace

const std::shared_ptr<JWTValidator>& JWTValidator::shared() {
    // The pointer is allocated and not freed, so no destructor runs at process exit while a
    // background validation may still be using it.
    static const auto* instance = new std::shared_ptr<JWTValidator>(std::make_shared<JWTValidator>(
        ConfigManager::shared(), QNTrustedSessionManager::shared().transport()));
    return *instance;
}

JWTValidator::JWTValidator(std::shared_ptr<ConfigManagerProtocol> config,
                           std::shared_ptr<HttpTransport> transport,
                           std::shared_ptr<qn::Clock> clock)
    : config_(std::move(config)), transport_(std::move(transport)), clock_(std::move(clock)) {}

void JWTValidator::validate(const std::string& accessToken, std::function<void(bool)> completion) {
    auto token = decodeJWTParts(accessToken);
    if (!token) {
        QNLogger::error("JWT Validation Error: Failed to parse JWT parts.");
        completion(false);
        return;
    }
    if (!validateClaims(token->payload)) {
        completion(false);
        return;
    }
    const auto kid = textMember(token->header, "kid");
    if (!kid) {
        QNLogger::error("JWT Validation Error: Missing 'kid' in header.");
        completion(false);
        return;
    }
    if (const Key* key = findKey(cachedKeys(), *kid)) {
        completion(verify(*token, *kid, *key));
        return;
    }
    // self keeps the validator alive until the task ends. The task owns its token, key ID and
    // completion because the caller's references may be gone by the time it runs.
    qn::startTask([self = shared_from_this(), token = std::move(*token), kid = *kid,
                   completion = std::move(completion)](std::stop_token) {
        completion(self->validateSignature(token, kid, true));
    });
}

std::optional<JWTValidator::Token> JWTValidator::decodeJWTParts(const std::string& text) {
    const size_t firstDot = text.find('.');
    if (firstDot == std::string::npos)
        return std::nullopt;
    // Two segments are enough here: with no second dot the payload runs to the end of the text,
    // and verify() later refuses the token. In "ab.cde.f" the dots are at 2 and 6, so the payload
    // is the 6 - 2 - 1 = 3 characters from index 3.
    const size_t secondDot = text.find('.', firstDot + 1);
    const auto headerBytes = decodeBase64URL(std::string_view(text).substr(0, firstDot));
    const auto payloadBytes = decodeBase64URL(std::string_view(text).substr(
        firstDot + 1,
        secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1));
    if (!headerBytes || !payloadBytes)
        return std::nullopt;
    auto header = parseObject(*headerBytes);
    if (!header)
        return std::nullopt;
    auto payload = parseObject(*payloadBytes);
    if (!payload)
        return std::nullopt;
    return Token{text, std::move(*header), std::move(*payload)};
}

bool JWTValidator::validateClaims(const nlohmann::json& payload) const {
    const double now = qn::secondsSince1970(clock_->now());
    if (!claimEquals(payload, "iss", "Issuer", config_->oidcIssuer()) ||
        !claimEquals(payload, "aud", "Audience", config_->oidcAudience()))
        return false;
    if (const auto iat = numberMember(payload, "iat"); iat && *iat > now + kAllowedClockSkew) {
        QNLogger::error("JWT Validation Error: Token issued in the future.");
        return false;
    }
    const auto exp = numberMember(payload, "exp");
    if (!exp) {
        QNLogger::error("JWT Validation Error: Missing 'exp' claim.");
        return false;
    }
    if (*exp < now - kAllowedClockSkew) {
        QNLogger::error("JWT Validation Error: Token expired.");
        return false;
    }
    return true;
}

// The first pass (allowRetry true) may use the cached set; the second forces a fetch and cannot
// recurse again. A failed fetch ends the validation at once. Only a set that was obtained but
// lacks the key ID leads to the retry, even if it was downloaded a moment ago.
bool JWTValidator::validateSignature(const Token& token, const std::string& kid, bool allowRetry) {
    const KeySet keys = fetchJWKS(!allowRetry);
    if (!keys) {
        QNLogger::error("JWT Validation Error: Failed to fetch JWKS.");
        return false;
    }
    if (const Key* key = findKey(keys, kid))
        return verify(token, kid, *key);
    if (allowRetry) {
        QNLogger::info("Key ID " + kid + " not found in cache. Forcing JWKS refresh.");
        return validateSignature(token, kid, false);
    }
    QNLogger::error("JWT Validation Error: Token signature key ID (" + kid +
                    ") not found in trusted JWKS after refresh.");
    return false;
}

// Relies on decodeJWTParts() having found a first dot. The chain stops at the first condition that
// fails and leaves its reason in failure for the one log line at the end.
bool JWTValidator::verify(const Token& token, const std::string& kid, const Key& key) {
    std::string failure;
    const size_t firstDot = token.text.find('.');
    const size_t secondDot = token.text.find('.', firstDot + 1);
    // Exactly two dots, with at least one character after the second. "aa.bb." has its second dot
    // at 5 and size 6, so 6 < 6 fails.
    const bool threeSegments = secondDot != std::string::npos &&
                               token.text.find('.', secondDot + 1) == std::string::npos &&
                               secondDot + 1 < token.text.size();
    if (!threeSegments) {
        failure = "the token has no signature segment";
    } else if (const auto algorithm = textMember(token.header, "alg"); !algorithm) {
        failure = "the header names no algorithm";
    } else if (!key.publicKey) {
        failure = key.failure;
    } else if (const auto signature =
                   decodeBase64URL(std::string_view(token.text).substr(secondDot + 1));
               !signature) {
        failure = "the signature is not base64url";
    } else if (key.publicKey->verify(*algorithm, std::string_view(token.text).substr(0, secondDot),
                                     *signature, failure)) {
        return true;
    }
    QNLogger::error("JWT Validation Error: Signature verification failed with key ID (" + kid +
                    "): " + failure + ".");
    return false;
}

const JWTValidator::Key* JWTValidator::findKey(const KeySet& keys, const std::string& kid) {
    if (!keys)
        return nullptr;
    for (const Key& key : *keys) {
        // A key without a text "kid" gives an empty optional, which equals no string, so it cannot
        // match. With duplicate IDs the first in the list wins.
        if (textMember(key.jwk, "kid") == kid)
            return &key;
    }
    return nullptr;
}

JWTValidator::KeySet JWTValidator::cachedKeys() const {
    std::lock_guard lock(cacheMutex_);
    return cachedKeys_;
}

JWTValidator::KeySet JWTValidator::fetchJWKS(bool forceRefresh) {
    if (!forceRefresh) {
        if (KeySet keys = cachedKeys())
            return keys;
    } else {
        // The old set is dropped before the fetch, so a failed refresh does not bring it back, and
        // later validations fetch again.
        std::lock_guard lock(cacheMutex_);
        cachedKeys_.reset();
    }
    const std::string discoveryURL = config_->oidcDiscoveryURL();
    if (classifyKeySourceAddress(discoveryURL) == KeySourceAddress::invalid) {
        QNLogger::error("Invalid Discovery URL");
        return nullptr;
    }
    const auto discovery = fetchJSON(discoveryURL);
    if (!discovery)
        return nullptr;
    const auto jwksURI = textMember(*discovery, "jwks_uri");
    if (!jwksURI)
        return nullptr;
    const auto document = fetchJSON(*jwksURI);
    if (!document)
        return nullptr;
    const auto list = document->find("keys");
    if (list == document->end() || !list->is_array())
        return nullptr;
    auto keys = std::make_shared<std::vector<Key>>();
    for (const auto& jwk : *list) {
        // An entry that is not an object rejects the whole set. An object that makes no usable key
        // is kept with its failure text, so verify() can report the reason instead of the key ID
        // looking unknown and causing a refetch.
        if (!jwk.is_object())
            return nullptr;
        Key key{jwk, nullptr, {}};
        key.publicKey = JWKPublicKey::fromJWK(jwk, key.failure);
        keys->push_back(std::move(key));
    }
    std::lock_guard lock(cacheMutex_);
    cachedKeys_ = keys;
    return keys;
}

std::optional<nlohmann::json> JWTValidator::fetchJSON(const std::string& url) {
    const auto check = classifyKeySourceAddress(url);
    if (check == KeySourceAddress::invalid)
        return std::nullopt;
    if (check == KeySourceAddress::insecure) {
        QNLogger::error("Refusing to fetch signing keys over plain http: " + url);
        return std::nullopt;
    }
    const HttpResult result = transport_->perform({HTTPMethod::GET, url, {}, std::nullopt});
    if (result.failed() || result.response->body.empty())
        return std::nullopt;
    if (!isSuccessStatus(result.response->status)) {
        QNLogger::error("Signing-key fetch from " + url + " answered with status " +
                        std::to_string(result.response->status));
        return std::nullopt;
    }
    // After redirects the answer may come from another address than the one checked above, so the
    // final one must pass the same classification. If the transport names none, the requested
    // address is used.
    const std::string& answered =
        result.response->effectiveURL.empty() ? url : result.response->effectiveURL;
    if (classifyKeySourceAddress(answered) != KeySourceAddress::accepted) {
        QNLogger::error("Refusing signing keys redirected to " + answered);
        return std::nullopt;
    }
    return parseObject(result.response->body);
}
