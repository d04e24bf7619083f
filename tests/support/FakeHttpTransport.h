/*
 * Stands in for the network: perform() records the request, then takes its answer from the queue,
 * the handler or a plain 404, in that order. Tests script it with enqueue() and setHandler() and
 * check it through requests(). One mutex guards the queue, the handler and the record.
 */
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "service_client/HttpTransport.h"

namespace qn::testing {

// A scripted transport: answers from a queue of results, then from a handler
// (404 when none is set), and records every request. Thread-safe.
class FakeHttpTransport final : public HttpTransport {
  public:
    using Handler = std::function<HttpResult(const HttpRequest&)>;

    static HttpResult respond(long status, std::string body = "", HTTPHeaders headers = {}) {
        HttpResult result;
        result.response = HttpResponse{status, std::move(headers), std::move(body), ""};
        return result;
    }
    // Describes a request that got no HTTP answer: only transportError is filled in.
    static HttpResult fail(std::string description) {
        HttpResult result;
        result.transportError = std::move(description);
        return result;
    }

    void enqueue(HttpResult result) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(result));
    }
    void setHandler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

    // With a 500 queued and a handler that answers 200, the first call gets 500 and later ones get
    // 200.
    HttpResult perform(const HttpRequest& request) override {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            if (!queue_.empty()) {
                HttpResult next = std::move(queue_.front());
                queue_.pop_front();
                return next;
            }
            // The handler is copied and called after the lock is released, so it may itself call
            // requests() or enqueue() without a deadlock. Concurrent requests can therefore run it
            // at the same time.
            handler = handler_;
        }
        return handler ? handler(request) : respond(404);
    }

  private:
    mutable std::mutex mutex_;
    std::deque<HttpResult> queue_;
    Handler handler_;
    std::vector<HttpRequest> requests_;
};

}  // namespace qn::testing
