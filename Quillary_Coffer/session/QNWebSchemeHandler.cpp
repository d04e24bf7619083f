/*
 * Answers a login web view's requests through a proxy on worker threads and picks the sign-in
 * tokens out of a matching answer. start records a task and submits the work; deliver brings the
 * answer back on the main queue and passes it to finish, or first through handleLoginCallback when
 * it carries a sign-in. There the tokens are parsed and validated and the delegate is told, and
 * only then does the page get its reply. tasks_ ties these steps together: once an entry is gone,
 * a late answer for its id is dropped.
 */
#include "session/QNWebSchemeHandler.h"

#include <algorithm>
#include <cmath>

#include "core/logging/QNLogger.h"
#include "core/model/JsonDecoding.h"
#include "core/model/ServiceResponses.h"
#include "platform/MainQueue.h"
#include "session/login/QNLoginAddress.h"

namespace {

// What the validator's answer needs to finish a sign-in on the main queue.
struct LoginValidation {
    std::weak_ptr<QNWebSchemeHandlerDelegate> delegate;
    std::shared_ptr<const QNUtilitiesProtocol> utilities;
    std::shared_ptr<qn::Clock> clock;
    std::string accessToken;
    std::string refreshToken;
    std::function<void()> completion;

    // A token that passes validation still fails the login when it has no numeric "exp" claim,
    // because the lifetime given to the delegate is worked out from it.
    void finish(bool valid) {
        const auto target = delegate.lock();
        if (!valid) {
            QNLogger::error("Token failed validation");
            if (target)
                target->handleLoginFailure(QNAuthError::tokenRetrievalFailed());
        } else {
            QNLogger::info("Token validated successfully");
            const auto exp = utilities->claim(accessToken, "exp");
            if (exp && exp->is_number()) {
                // With exp at 1700003600 and the clock at 1700000000.4, 3599.6 seconds are left,
                // cut to 3599.
                const double left =
                    std::trunc(exp->get<double>() - qn::secondsSince1970(clock->now()));
                // Less than one second, or a time already past, becomes 0. The cap of 9.2e18 lies
                // just under the largest int64_t, so a huge claim cannot overflow the cast.
                const int64_t expiresIn =
                    left < 1 ? 0 : static_cast<int64_t>(std::min(left, 9.2e18));
                if (target)
                    target->handleLoginSuccess(accessToken, refreshToken, expiresIn);
            } else if (target) {
                target->handleLoginFailure(QNAuthError::invalidResponse());
            }
        }
        // Runs whatever the outcome and even when the delegate is gone, since the page's reply
        // waits for it.
        if (completion)
            completion();
    }
};

// The login web views' requests run on a few workers of the process, as a
// browser keeps a few connections per host; more wait their turn.
qn::WorkerExecutor& requestWorkers() {
    // Never deleted, so no destructor has to wait for running requests when the process exits.
    static auto* workers = new qn::WorkerExecutor(6);
    return *workers;
}

}  // namespace

QNWebSchemeHandler::QNWebSchemeHandler(std::shared_ptr<AccessTokenValidating> validator,
                                       std::shared_ptr<const QNUtilitiesProtocol> utilities,
                                       std::shared_ptr<qn::Clock> clock,
                                       std::shared_ptr<const QNLoginProxy> proxy)
    : validator_(std::move(validator)),
      utilities_(std::move(utilities)),
      clock_(std::move(clock)),
      proxy_(std::move(proxy)) {}

QNWebSchemeHandler::RequestId QNWebSchemeHandler::start(QNSchemeRequest request, Reply reply) {
    const RequestId id = nextId_++;
    if (!proxy_) {
        tasks_[id] = Task{{}, std::move(reply)};
        // Posted rather than called here, so the caller has the id before its reply runs.
        qn::MainQueue::post([weak = weak_from_this(), id] {
            if (auto self = weak.lock())
                self->finish(id, QNSchemeFailure{"Invalid URL"});
        });
        return id;
    }
    auto work = requestWorkers().submit([weak = weak_from_this(), proxy = proxy_, id,
                                         request = std::move(request)](std::stop_token stop) {
        auto answer = proxy->perform(request, stop);
        qn::MainQueue::post([weak, id, answer = std::move(answer)]() mutable {
            if (auto self = weak.lock())
                self->deliver(id, std::move(answer));
        });
    });
    // Stored after the submit, yet the answer cannot arrive first: deliver is posted to the main
    // queue, which is busy with this call as long as start runs there.
    tasks_[id] = Task{std::move(work), std::move(reply)};
    return id;
}

void QNWebSchemeHandler::stop(RequestId id) {
    const auto found = tasks_.find(id);
    if (found == tasks_.end())
        return;
    // Cancelling may come too late for a request that is under way. Erasing the entry is what
    // guarantees that its reply is not called.
    found->second.work.cancel();
    tasks_.erase(found);
}

void QNWebSchemeHandler::deliver(RequestId id, QNSchemeAnswer answer) {
    // A stopped request ends here, before its body is looked at, so it cannot sign anyone in.
    if (!tasks_.contains(id))
        return;
    auto* response = std::get_if<QNSchemeResponse>(&answer);
    const auto path = response ? qn::login_address::path(response->networkURL) : std::nullopt;
    // Failures, empty bodies and other paths go straight to the page. The path is searched, not
    // compared whole, so /api/auth/sign-in-2/done would match as well.
    if (!response || response->body.empty() || !path ||
        path->find("/api/auth/sign-in-2") == std::string::npos) {
        finish(id, std::move(answer));
        return;
    }
    QNLogger::info("Login callback detected; handing the tokens to the sign-in.");
    // `response` points into `answer`, which is moved into the callback below, so the body is
    // copied first.
    const std::string body = response->body;
    handleLoginCallback(body, [weak = weak_from_this(), id, answer = std::move(answer)]() mutable {
        // When parsing fails, the callback runs inside handleLoginCallback. The delegate's failure
        // call has been posted by then, so posting this puts the page's reply behind it.
        qn::MainQueue::post([weak, id, answer = std::move(answer)]() mutable {
            if (auto self = weak.lock())
                self->finish(id, std::move(answer));
        });
    });
}

void QNWebSchemeHandler::finish(RequestId id, QNSchemeAnswer answer) {
    const auto found = tasks_.find(id);
    if (found == tasks_.end())
        return;
    // The entry goes before the reply runs, so a reply that calls start or stop finds tasks_
    // settled, and a second finish for this id does nothing.
    Reply reply = std::move(found->second.reply);
    tasks_.erase(found);
    if (reply)
        reply(std::move(answer));
}

void QNWebSchemeHandler::handleLoginCallback(const std::string& data,
                                             std::function<void()> completion) {
    nlohmann::json body;
    try {
        body = qn::json::parse(data);
    } catch (const JsonDecodingError& error) {
        QNLogger::error("JSON Parse Error: " + error.description());
        reportFailure(QNAuthError::invalidResponse(), std::move(completion));
        return;
    }
    TokenAPIResponse tokens;
    try {
        tokens = TokenAPIResponse::fromJson(body);
    } catch (const JsonDecodingError&) {
        QNLogger::error("Token parse failed");
        reportFailure(QNAuthError::invalidResponse(), std::move(completion));
        return;
    }
    // The validator may answer on any thread; the rest runs on the main
    // queue with copies of what it needs, so it does not depend on the
    // handler still existing.
    LoginValidation pending{delegate,
                            utilities_,
                            clock_,
                            std::move(tokens.accessToken),
                            std::move(tokens.refreshToken),
                            std::move(completion)};
    // `pending` is moved into the callback in the same call that passes the token, so the token
    // needs a copy of its own.
    const std::string accessToken = pending.accessToken;
    validator_->validate(accessToken, [pending = std::move(pending)](bool valid) mutable {
        qn::MainQueue::post(
            [pending = std::move(pending), valid]() mutable { pending.finish(valid); });
    });
}

void QNWebSchemeHandler::reportFailure(const QNAuthError& error, std::function<void()> completion) {
    qn::MainQueue::post([delegate = delegate, error] {
        if (auto target = delegate.lock())
            target->handleLoginFailure(error);
    });
    if (completion)
        completion();
}
