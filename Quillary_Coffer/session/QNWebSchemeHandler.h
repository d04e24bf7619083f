#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/secrets/QNUtilities.h"
#include "platform/Clock.h"
#include "service_client/AccessTokenValidating.h"
#include "session/QNAuthError.h"

// Who hears the outcome of the web login. Called on the main queue only.
class QNWebSchemeHandlerDelegate {
  public:
    virtual ~QNWebSchemeHandlerDelegate() = default;
    // `expiresIn`: whole seconds the access token has left, at least 0.
    virtual void handleLoginSuccess(const std::string& accessToken, const std::string& refreshToken,
                                    int64_t expiresIn) = 0;
    virtual void handleLoginFailure(const QNAuthError& error) = 0;
};

// The part of the login web view's scheme handler that turns the back end's
// sign-in callback body into a validated sign-in: it reads the two tokens,
// has the access token validated, and tells the delegate on the main queue.
//
// Thread safety: handleLoginCallback may be called from any thread; the
// delegate is held weakly and called on the main queue only; `completion`
// runs exactly once: on the main queue after the delegate was told (or found
// gone) when the tokens went to the validator, else at once on the calling
// thread after the report was posted, so main-queue work it posts follows
// that report.
class QNWebSchemeHandler {
  public:
    QNWebSchemeHandler(std::shared_ptr<AccessTokenValidating> validator,
                       std::shared_ptr<const QNUtilitiesProtocol> utilities,
                       std::shared_ptr<qn::Clock> clock = qn::Clock::system());

    std::weak_ptr<QNWebSchemeHandlerDelegate> delegate;

    // `data`: the callback's JSON body with "access_token" and "refresh_token".
    void handleLoginCallback(const std::string& data, std::function<void()> completion);

  private:
    void reportFailure(const QNAuthError& error, std::function<void()> completion);

    std::shared_ptr<AccessTokenValidating> validator_;
    std::shared_ptr<const QNUtilitiesProtocol> utilities_;
    std::shared_ptr<qn::Clock> clock_;
};
