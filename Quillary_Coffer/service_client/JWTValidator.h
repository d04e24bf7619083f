#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/config/ConfigManagerProtocol.h"
#include "platform/Clock.h"
#include "service_client/AccessTokenValidating.h"
#include "service_client/HttpTransport.h"
#include "service_client/JWKPublicKey.h"

// Decides whether an access token (a compact JWS) may be trusted: its issuer,
// audience and times ("iat" at most 300 s ahead, "exp" at most 300 s behind),
// then its signature with the key its "kid" names in the identity provider's
// key set. The key set is found through the discovery document
// (`oidcDiscoveryURL`), both fetched over https only (plain http for
// loopback hosts) and only from 2xx answers, and stays in memory for the
// validator's life; a "kid" the set lacks makes one refetch per validation.
// Every failure logs one line naming the reason; nothing is raised.
//
// validate() calls its completion exactly once: before returning when no
// network is needed (a failed check, or a key found in the cached set),
// otherwise from a worker thread after the fetches.
//
// Thread safety: validations may run concurrently; one lock guards the
// cached key set, held only to read or replace it. Must be owned by a
// std::shared_ptr (background validations keep it alive).
class JWTValidator final : public AccessTokenValidating,
                           public std::enable_shared_from_this<JWTValidator> {
  public:
    // The process's validator, shared by the token refresh and the web login
    // (one key-set cache): ConfigManager::shared() and the process's HTTP
    // session. Created on first use, never destroyed.
    static const std::shared_ptr<JWTValidator>& shared();

    JWTValidator(std::shared_ptr<ConfigManagerProtocol> config,
                 std::shared_ptr<HttpTransport> transport,
                 std::shared_ptr<qn::Clock> clock = qn::Clock::system());

    void validate(const std::string& accessToken, std::function<void(bool)> completion) override;

  private:
    struct Token {
        std::string text;
        nlohmann::json header;
        nlohmann::json payload;
    };
    struct Key {
        nlohmann::json jwk;
        std::shared_ptr<const JWKPublicKey> publicKey;  // null: `failure` says why
        std::string failure;
    };
    using KeySet = std::shared_ptr<const std::vector<Key>>;

    static std::optional<Token> decodeJWTParts(const std::string& token);
    bool validateClaims(const nlohmann::json& payload) const;
    bool validateSignature(const Token& token, const std::string& kid, bool allowRetry);
    KeySet fetchJWKS(bool forceRefresh);
    std::optional<nlohmann::json> fetchJSON(const std::string& url);
    static bool verify(const Token& token, const std::string& kid, const Key& key);
    static const Key* findKey(const KeySet& keys, const std::string& kid);
    KeySet cachedKeys() const;

    std::shared_ptr<ConfigManagerProtocol> config_;
    std::shared_ptr<HttpTransport> transport_;
    std::shared_ptr<qn::Clock> clock_;

    mutable std::mutex cacheMutex_;
    KeySet cachedKeys_;
};
