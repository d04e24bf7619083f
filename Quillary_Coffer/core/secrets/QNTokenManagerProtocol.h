#pragma once

#include <optional>
#include <string>

#include "core/secrets/QNToken.h"
#include "platform/Clock.h"

// The signed-in user's token store, as the service client and the sign-in
// subsystem hold it. Implementations are safe to call from any thread.
class QNTokenManagerProtocol {
  public:
    virtual ~QNTokenManagerProtocol() = default;

    // Never throw: a missing item or a failure reads as absent (and is logged).
    virtual std::optional<std::string> getAccessToken() = 0;
    virtual std::optional<std::string> getRefreshToken() = 0;
    virtual std::optional<qn::TimePoint> getExpiryDate() = 0;

    // Throw the first KeychainError met; earlier writes or deletes stay done.
    virtual void storeTokens(const QNToken& token) = 0;
    virtual void clearTokens() = 0;
};
