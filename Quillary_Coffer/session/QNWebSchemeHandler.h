#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/secrets/QNUtilities.h"
#include "platform/Clock.h"
#include "platform/Tasks.h"
#include "service_client/AccessTokenValidating.h"
#include "session/QNAuthError.h"
#include "session/login/QNLoginProxy.h"

// Who hears the outcome of the web login. Called on the main queue only.
class QNWebSchemeHandlerDelegate {
  public:
    virtual ~QNWebSchemeHandlerDelegate() = default;
    // `expiresIn`: whole seconds the access token has left, at least 0.
    virtual void handleLoginSuccess(const std::string& accessToken, const std::string& refreshToken,
                                    int64_t expiresIn) = 0;
    virtual void handleLoginFailure(const QNAuthError& error) = 0;
};

// The login web view's scheme handler: serves each "qn" request through the
// login proxy on a worker thread and turns the back end's sign-in callback
// (an answer whose network path contains "/api/auth/sign-in-2") into a
// validated sign-in: it reads the two tokens, has the access token validated,
// and tells the delegate on the main queue before the web view receives the
// callback page.
//
// Requests run on a pool of six workers shared by every handler of the
// process. Thread safety: start() and stop() on the main queue only; answers are
// delivered there, and only for requests still recorded (a stopped request
// gets nothing more). handleLoginCallback may be called from any thread; the
// delegate is held weakly and called on the main queue only; `completion`
// runs exactly once: on the main queue after the delegate was told (or found
// gone) when the tokens went to the validator, else at once on the calling
// thread after the report was posted, so main-queue work it posts follows
// that report. Owned by a std::shared_ptr: work in flight holds it weakly.
class QNWebSchemeHandler : public std::enable_shared_from_this<QNWebSchemeHandler> {
  public:
    using RequestId = uint64_t;
    using Reply = std::function<void(QNSchemeAnswer)>;

    // `proxy` absent: every request fails with "Invalid URL".
    QNWebSchemeHandler(std::shared_ptr<AccessTokenValidating> validator,
                       std::shared_ptr<const QNUtilitiesProtocol> utilities,
                       std::shared_ptr<qn::Clock> clock = qn::Clock::system(),
                       std::shared_ptr<const QNLoginProxy> proxy = nullptr);

    std::weak_ptr<QNWebSchemeHandlerDelegate> delegate;

    // Serves `request`; `reply` runs once on the main queue unless the request
    // is stopped first.
    RequestId start(QNSchemeRequest request, Reply reply);
    // Withdraws a request: its network work is cancelled, its reply dropped.
    void stop(RequestId id);
    // Requests recorded at present (started, not yet answered or stopped).
    size_t requestsInFlight() const { return tasks_.size(); }

    // `data`: the callback's JSON body with "access_token" and "refresh_token".
    void handleLoginCallback(const std::string& data, std::function<void()> completion);

  private:
    struct Task {
        qn::TaskHandle work;
        Reply reply;
    };
    void deliver(RequestId id, QNSchemeAnswer answer);
    void finish(RequestId id, QNSchemeAnswer answer);
    void reportFailure(const QNAuthError& error, std::function<void()> completion);

    std::shared_ptr<AccessTokenValidating> validator_;
    std::shared_ptr<const QNUtilitiesProtocol> utilities_;
    std::shared_ptr<qn::Clock> clock_;
    std::shared_ptr<const QNLoginProxy> proxy_;
    std::map<RequestId, Task> tasks_;
    RequestId nextId_ = 1;
};
