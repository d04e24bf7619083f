#pragma once

#include <memory>

#include "core/secrets/QNKeychainManager.h"
#include "core/secrets/QNTokenManagerProtocol.h"
#include "core/secrets/QNUtilities.h"
#include "platform/Clock.h"

// The signed-in user's tokens in the secret store of the service
// "com.qnsyncapp.secrets": "qnAccessToken", "qnRefreshToken", "qnTokenType",
// "qnTokenExpiry" (UTC text "yyyy-MM-ddTHH:mm:ssZ") and "qnUserID" (the access
// token's "sub" claim), each stored as JSON text. Clearing the tokens keeps
// "qnUserID". Tokens are never logged.
//
// Thread safety: every operation may be called from any thread; the keychain
// manager serialises each item access, and nothing more: a concurrent store
// and clear interleave item by item.
class QNTokenManager final : public QNTokenManagerProtocol {
  public:
    static constexpr const char* service = "com.qnsyncapp.secrets";
    static constexpr const char* accessTokenKey = "qnAccessToken";
    static constexpr const char* refreshTokenKey = "qnRefreshToken";
    static constexpr const char* tokenTypeKey = "qnTokenType";
    static constexpr const char* tokenExpiryKey = "qnTokenExpiry";
    static constexpr const char* userIDKey = "qnUserID";

    // The process-wide store, on the desktop's Secret Service. Created on
    // first use, never destroyed.
    static const std::shared_ptr<QNTokenManager>& shared();

    QNTokenManager(std::shared_ptr<QNKeychainManager> keychainManager,
                   std::shared_ptr<const QNUtilitiesProtocol> utilities,
                   std::shared_ptr<qn::Clock> clock = qn::Clock::system());

    std::optional<std::string> getAccessToken() override;
    std::optional<std::string> getRefreshToken() override;
    std::optional<qn::TimePoint> getExpiryDate() override;
    void storeTokens(const QNToken& token) override;
    void clearTokens() override;

  private:
    std::optional<std::string> readToken(const char* key, const char* missingLine,
                                         const char* failurePrefix);

    std::shared_ptr<QNKeychainManager> keychainManager_;
    std::shared_ptr<const QNUtilitiesProtocol> utilities_;
    std::shared_ptr<qn::Clock> clock_;
};
