/*
 * Keeps the signed-in user's tokens as separate items in the secret store and turns a relative
 * lifetime into an absolute expiry time. Storing takes the user ID out of the access token itself
 * and writes the items one after another, without a transaction. The getters turn a KeychainError
 * into an absent result and a log line, while storing and clearing let it reach the caller. The
 * expiry is written as JSON text but read back as raw bytes, so its reader strips the quotes
 * first.
 */
#include "core/secrets/QNTokenManager.h"

#include <algorithm>
#include <limits>

#include "core/logging/QNLogger.h"
#include "core/secrets/RememberingSecretBackend.h"
#include "platform/Dates.h"

namespace {

// now + seconds, saturated so that an absurd lifetime cannot overflow the clock.
qn::TimePoint expiryFrom(qn::TimePoint now, int64_t seconds) {
    // The 64-bit literal matters: the product is 3,162,240,000, too large for a 32-bit int. A
    // lifetime of 3600 passes unchanged, and a negative one gives an expiry already past.
    constexpr int64_t limit = int64_t{100} * 366 * 24 * 3600;  // a century either way
    return now + std::chrono::seconds(std::clamp(seconds, -limit, limit));
}

// Removes the JSON quotes and any white space around the stored expiry. A quoted
// "yyyy-MM-ddTHH:mm:ssZ" has 22 characters: first is 1, last is 20, and the 20 between the quotes
// remain. Text made only of stripped characters becomes empty.
std::string trimExpiryText(const std::string& text) {
    const char* strip = " \t\n\r\v\f\"";
    const auto first = text.find_first_not_of(strip);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(strip);
    return text.substr(first, last - first + 1);
}

}  // namespace

const std::shared_ptr<QNTokenManager>& QNTokenManager::shared() {
    // The pointer is deliberately never deleted, so the returned reference stays valid even while
    // other statics are destroyed at exit.
    static const auto* instance =
        new std::shared_ptr<QNTokenManager>(std::make_shared<QNTokenManager>(
            std::make_shared<QNKeychainManager>(service, RememberingSecretBackend::desktop()),
            std::make_shared<QNUtilities>()));
    return *instance;
}

QNTokenManager::QNTokenManager(std::shared_ptr<QNKeychainManager> keychainManager,
                               std::shared_ptr<const QNUtilitiesProtocol> utilities,
                               std::shared_ptr<qn::Clock> clock)
    : keychainManager_(std::move(keychainManager)),
      utilities_(std::move(utilities)),
      clock_(std::move(clock)) {
    QNLogger::debug("QNTokenManager initialized");
}

std::optional<std::string> QNTokenManager::readToken(const char* key, const char* missingLine,
                                                     const char* failurePrefix) {
    try {
        // Reading as an optional lets a stored JSON null come back as absent without a log line.
        return keychainManager_->retrieve<std::optional<std::string>>(key);
    } catch (const KeychainError& e) {
        if (e.kind() == KeychainError::Kind::itemNotFound) {
            QNLogger::debug(missingLine);
        } else {
            QNLogger::error([&] { return failurePrefix + e.description(); });
        }
        return std::nullopt;
    }
}

std::optional<std::string> QNTokenManager::getAccessToken() {
    return readToken(accessTokenKey, "Access token not found in keychain (user may be logged out).",
                     "Failed to retrieve access token: ");
}

std::optional<std::string> QNTokenManager::getRefreshToken() {
    return readToken(refreshTokenKey, "Refresh token not found in keychain.",
                     "Failed to retrieve refresh token: ");
}

std::optional<qn::TimePoint> QNTokenManager::getExpiryDate() {
    std::string raw;
    try {
        raw = keychainManager_->retrieveString(tokenExpiryKey);
    } catch (const KeychainError& e) {
        if (e.kind() == KeychainError::Kind::itemNotFound) {
            QNLogger::debug("Token expiry date not found in keychain.");
        } else {
            QNLogger::error(
                [&] { return "Could not retrieve token expiry date. Error: " + e.description(); });
        }
        return std::nullopt;
    }
    const std::string text = trimExpiryText(raw);
    if (auto date = qn::dates::parseIso8601(text))
        return date;
    QNLogger::error(
        [&] { return "Failed to parse date string '" + text + "' with configured formatter."; });
    return std::nullopt;
}

void QNTokenManager::storeTokens(const QNToken& token) {
    keychainManager_->save(token.accessToken, accessTokenKey);
    keychainManager_->save(token.refreshToken, refreshTokenKey);
    keychainManager_->save(token.tokenType, tokenTypeKey);
    // A token without a text "sub", such as a numeric 42, does not stop the storing: the error is
    // logged and the earlier qnUserID stays.
    const auto sub = utilities_->claim(token.accessToken, "sub");
    if (sub && sub->is_string()) {
        const std::string userID = sub->get<std::string>();
        keychainManager_->save(userID, userIDKey);
        QNLogger::debug([&] { return "Stored User ID: " + userID; });
    } else {
        QNLogger::error(
            "Could not extract User ID from access token to store in the secret store.");
    }
    const auto expiry = expiryFrom(clock_->now(), token.expiresIn);
    keychainManager_->save(qn::dates::formatIso8601(expiry), tokenExpiryKey);
    QNLogger::info("Tokens stored successfully.");
}

void QNTokenManager::clearTokens() {
    // A removal that throws ends the loop, so the keys after it keep their items; calling again is
    // harmless for those already gone.
    for (const char* key : {accessTokenKey, refreshTokenKey, tokenExpiryKey, tokenTypeKey})
        keychainManager_->remove(key);
    QNLogger::info("All authentication tokens cleared from the secret store.");
}
