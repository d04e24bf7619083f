#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "RefreshTokenStore.h"
#include "SigningKeys.h"
#include "UserStore.h"
#include "platform/Clock.h"

namespace qn::devserver {

struct AuthSettings {
    std::string issuer = "coffer-devserver";
    std::string audience = "api://default";
    int64_t accessTokenTtl = 3600;             // seconds
    int64_t refreshTokenTtl = 30 * 24 * 3600;  // seconds
};

struct TokenPair {
    std::string accessToken;
    std::string refreshToken;
    int64_t expiresIn = 0;  // seconds the access token lives
};

// Access tokens are RS256 JWTs ("kid" header; "iss", "aud" as one text, "sub"
// the user id, "iat", "exp", "jti"). Refresh tokens are 256-bit random texts
// stored only as hashes, replaced on every refresh and revoked on logout.
// Failures raise ApiError: 401 for a token that cannot be accepted (the text
// says "expired", "invalid" or "revoked" for refresh tokens), 400 for a
// malformed request. Thread-safe.
class AuthService {
  public:
    AuthService(SigningKeys& keys, RefreshTokenStore& tokens, UserStore& users,
                std::shared_ptr<Clock> clock, AuthSettings settings)
        : keys_(keys),
          tokens_(tokens),
          users_(users),
          clock_(std::move(clock)),
          settings_(std::move(settings)) {}

    const AuthSettings& settings() const { return settings_; }

    // A new pair for the user; lifetimes other than the configured ones (even
    // negative, for a token that is already expired) serve tests.
    TokenPair issue(const std::string& userId, std::optional<int64_t> accessTtl = std::nullopt,
                    std::optional<int64_t> refreshTtl = std::nullopt);

    // The user id of the "Authorization: Bearer <token>" header's token.
    std::string authenticate(const std::string& authorizationHeader);

    // Exchanges a refresh token for a new pair; the old token stops working.
    TokenPair refresh(const std::string& refreshToken);

    // Revokes the refresh token when it is the user's; anything else is
    // ignored, so a repeated logout succeeds too.
    void logout(const std::string& userId, const std::string& refreshToken);

  private:
    int64_t nowSeconds() const;

    SigningKeys& keys_;
    RefreshTokenStore& tokens_;
    UserStore& users_;
    std::shared_ptr<Clock> clock_;
    AuthSettings settings_;
};

}  // namespace qn::devserver
