/*
 * Issues token pairs, checks access tokens and trades or revokes refresh tokens. An access token
 * is judged by its signature, its claims and the user's existence, without a look at the token
 * store, so revoking a refresh token leaves access tokens already issued working until they
 * expire. A refresh token is found by its SHA-256 hash, revoked under the database lock and then
 * replaced through the same path that issues a first pair.
 */
#include "AuthService.h"

#include "ApiError.h"
#include "Crypto.h"
#include "Jwt.h"
#include "Time.h"

namespace qn::devserver {

namespace {

// Tolerated difference between clocks for "iat".
constexpr int64_t kClockSkewSeconds = 60;

}  // namespace

// Whole seconds, rounded down: 1999 ms gives 1.
int64_t AuthService::nowSeconds() const {
    return toMillis(clock_->now()) / 1000;
}

TokenPair AuthService::issue(const std::string& userId, std::optional<int64_t> accessTtl,
                             std::optional<int64_t> refreshTtl) {
    // One clock reading serves "iat", "exp" and the refresh expiry, so the lifetimes count from
    // the same second.
    const int64_t now = nowSeconds();
    const int64_t accessLife = accessTtl.value_or(settings_.accessTokenTtl);
    const int64_t refreshLife = refreshTtl.value_or(settings_.refreshTokenTtl);
    const nlohmann::json claims{{"iss", settings_.issuer}, {"aud", settings_.audience},
                                {"sub", userId},           {"iat", now},
                                {"exp", now + accessLife}, {"jti", crypto::randomHex(16)}};
    TokenPair pair;
    pair.accessToken = makeJwt(keys_, claims);
    pair.refreshToken = crypto::base64UrlEncode(crypto::randomBytes(32));
    pair.expiresIn = accessLife;
    // The claims are in seconds but the store keeps milliseconds: now 1000 with a life of 60 is
    // stored as 1060000.
    tokens_.insert({crypto::sha256Hex(pair.refreshToken), userId, (now + refreshLife) * 1000,
                    std::nullopt, std::nullopt});
    return pair;
}

std::string AuthService::authenticate(const std::string& header) {
    constexpr std::string_view kBearer = "Bearer ";
    // The prefix is matched case-sensitively, and "<=" also refuses a header with nothing after
    // the space.
    if (header.size() <= kBearer.size() || header.compare(0, kBearer.size(), kBearer) != 0) {
        throw ApiError(401, "Missing bearer token");
    }
    const auto claims = verifyJwt(keys_, header.substr(kBearer.size()));
    if (!claims)
        throw ApiError(401, "Access token is malformed or its signature is invalid");
    // A missing claim or one that is not text reads as empty, so a list in "aud" does not match
    // the configured audience.
    const auto text = [&](const char* key) {
        return claims->contains(key) && (*claims)[key].is_string()
                   ? (*claims)[key].get<std::string>()
                   : std::string();
    };
    if (text("iss") != settings_.issuer || text("aud") != settings_.audience) {
        throw ApiError(401, "Access token has an invalid issuer or audience");
    }
    // The expiry second itself is already too late: with now 1000, an "exp" of 1000 is refused and
    // 1001 passes.
    const int64_t now = nowSeconds();
    if (!claims->contains("exp") || !(*claims)["exp"].is_number() ||
        (*claims)["exp"].get<double>() <= double(now)) {
        throw ApiError(401, "Access token has expired");
    }
    // "iat" is optional; when it is a number it may lie up to 60 seconds ahead.
    if (claims->contains("iat") && (*claims)["iat"].is_number() &&
        (*claims)["iat"].get<double>() > double(now + kClockSkewSeconds)) {
        throw ApiError(401, "Access token is invalid: issued in the future");
    }
    const std::string userId = text("sub");
    if (userId.empty() || !users_.findById(userId)) {
        throw ApiError(401, "Access token is invalid: unknown user");
    }
    return userId;
}

TokenPair AuthService::refresh(const std::string& refreshToken) {
    const std::string hash = crypto::sha256Hex(refreshToken);
    std::string userId;
    {
        // The lock must span both lookup and revocation; otherwise two requests with the same
        // token could both find it unrevoked and each get a pair.
        auto lock = tokens_.db().lock();
        const auto record = tokens_.find(hash);
        if (!record || !users_.findById(record->userId)) {
            throw ApiError(401, "Refresh token is invalid");
        }
        if (record->revokedAt)
            throw ApiError(401, "Refresh token has been revoked");
        if (record->expiresAt <= toMillis(clock_->now())) {
            throw ApiError(401, "Refresh token has expired");
        }
        tokens_.revoke(hash, toMillis(clock_->now()), "rotated");
        userId = record->userId;
    }
    // Signing happens outside the database's lock (the key ring has its own).
    return issue(userId);
}

void AuthService::logout(const std::string& userId, const std::string& refreshToken) {
    const std::string hash = crypto::sha256Hex(refreshToken);
    auto lock = tokens_.db().lock();
    const auto record = tokens_.find(hash);
    if (record && record->userId == userId) {
        tokens_.revoke(hash, toMillis(clock_->now()), "logout");
    }
}

}  // namespace qn::devserver
