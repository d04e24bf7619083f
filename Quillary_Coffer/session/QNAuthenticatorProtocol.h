#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Published.h"
#include "service_client/QNResult.h"
#include "session/QNAuthError.h"

// The outcome of a web login: absent on success, else the reason it failed.
using QNLoginCompletion = std::function<void(const std::optional<QNAuthError>& failure)>;

// The signed-in state as the sync manager, the sync scheduler and the
// agent's interface hold it.
//
// Thread safety: the published members may be read and subscribed to from
// any thread (subscribers run on the main queue); only the authenticator
// sets them, on the main queue. The operations belong on the main queue;
// none of them blocks it, and every completion runs on the main queue.
class QNAuthenticatorProtocol {
  public:
    virtual ~QNAuthenticatorProtocol() = default;

    // A user is signed in: tokens are stored and the folder belongs to that
    // user (a change of user has been prepared), so sync may run.
    qn::Published<bool> isAuthenticated{false};
    // A token refresh is running.
    qn::Published<bool> isLoading{false};
    // The description of the last failed sign-in, token storage or change of
    // user; absent after a successful sign-in.
    qn::Published<std::optional<std::string>> errorMessage{std::nullopt};

    // Brings `isAuthenticated` in line with the token store.
    virtual void checkAuthenticationStatus() = 0;
    // Opens the login window (or brings the open one to the front, without
    // calling `completion`). `completion` runs once, with the login's outcome.
    virtual void startWebViewLogin(QNLoginCompletion completion) = 0;
    // Signs out; `completion` runs when every step has run.
    virtual void logout(std::function<void()> completion) = 0;
    // The stored access token; reads the secret store on the calling thread.
    virtual std::optional<std::string> getAccessToken() = 0;
    // Refreshes the tokens now, sharing a refresh in flight; the completion
    // gets the new access token or the error of the last attempt.
    virtual void refreshAccessToken(std::function<void(QNResult<std::string>)> completion) = 0;
};
