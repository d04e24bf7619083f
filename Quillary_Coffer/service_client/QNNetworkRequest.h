#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/model/JsonDecoding.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "service_client/HttpTransport.h"
#include "service_client/ParameterEncoding.h"
#include "service_client/QNResult.h"

// What a request needs besides its own fields: the transport that carries it
// and the clock that a "Retry-After" date is measured against.
struct QNRequestContext {
    std::shared_ptr<HttpTransport> transport;
    std::shared_ptr<qn::Clock> clock;

    // The process's session (QNTrustedSessionManager) and the wall clock.
    static QNRequestContext shared();
};

// A runnable request. Only QNNetworkRequest adopts it; `execute` for a
// decoded result is a member template of QNNetworkRequest.
class NetworkRequestExecuting {
  public:
    virtual ~NetworkRequestExecuting() = default;
    virtual void executeVoid(std::function<void(QNResult<void>)> completion) const = 0;
};

// One HTTP exchange with the back end: accepts only statuses 200 to 299,
// decodes JSON bodies with `T::fromJson`, and turns every failure into the
// service error the rest of the client reads (QNError: domain, the HTTP
// status as code or -1, details "status", "RetryAfter", "responseData").
//
// Two shapes of the same exchange:
// - perform...(): blocking, on the calling thread; throws the error. The
//   service client's operations use these from worker threads.
// - execute...(completion): returns at once; the exchange runs on a worker
//   thread of the session and the completion runs exactly once on the main
//   queue. Nothing ever waits on the main queue.
// A request is a value: copies are independent; none is shared between threads.
class QNNetworkRequest : public NetworkRequestExecuting {
  public:
    QNNetworkRequest(std::string url, HTTPMethod method, QNParameters data, HTTPHeaders headers,
                     bool isJSONRequest, QNRequestContext context = QNRequestContext::shared());

    const QNParameters& parameters() const { return parameters_; }
    const HTTPHeaders& headers() const { return headers_; }
    HTTPMethod method() const { return method_; }
    const std::string& url() const { return url_; }
    ParameterEncoding encoding() const { return encoding_; }

    // The exchange as it goes to the transport (address, body, headers).
    HttpRequest httpRequest() const;

    template <class T>
    T performDecoding() const;
    void performVoid() const;

    template <class T>
    void execute(std::function<void(QNResult<T>)> completion) const;
    void executeVoid(std::function<void(QNResult<void>)> completion) const override;

  private:
    HttpResult send() const;
    // The failure of a decoding exchange, logged as it is made.
    QNError decodingFailure(const HttpResult& result, std::string description) const;
    // Checks the exchange of performDecoding; the body on success. `type`
    // names the expected result in the error for an empty 204 or 205 answer.
    const std::string& acceptedBody(const HttpResult& result, const std::type_info& type) const;
    std::string decodeFailureText(const std::exception& error) const;
    static void runInBackground(std::function<void()> work);

    QNParameters parameters_;
    HTTPHeaders headers_;
    HTTPMethod method_;
    std::string url_;
    ParameterEncoding encoding_;
    QNRequestContext context_;
};

template <class T>
T QNNetworkRequest::performDecoding() const {
    const HttpResult result = send();
    const std::string& body = acceptedBody(result, typeid(T));
    try {
        if constexpr (std::is_same_v<T, nlohmann::json>) {
            return qn::json::parse(body);
        } else {
            return qn::json::decode<T>(body);
        }
    } catch (const std::exception& error) {
        throw decodingFailure(result, decodeFailureText(error));
    }
}

template <class T>
void QNNetworkRequest::execute(std::function<void(QNResult<T>)> completion) const {
    runInBackground([request = *this, completion = std::move(completion)]() mutable {
        auto result = std::make_shared<std::optional<QNResult<T>>>();
        try {
            result->emplace(request.performDecoding<T>());
        } catch (const QNError& error) {
            result->emplace(error);
        } catch (const std::exception& error) {
            result->emplace(QNError("APIError", -1, error.what()));
        }
        qn::MainQueue::post([completion = std::move(completion), result] { completion(**result); });
    });
}
