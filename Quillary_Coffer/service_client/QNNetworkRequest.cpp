/*
 * Builds an HTTP request from stored parameters, sends it over the context's transport and sorts
 * the outcome into a body, plain success or a thrown QNError. The constructor settles the encoding
 * and Content-Type once; httpRequest() then writes the parameters into the query or the body on
 * each call. Decoding exchanges go through send() and acceptedBody(), with decodingFailure()
 * making their errors, while performVoid() does its own check and raises its own error. The
 * completion forms run the blocking ones on a worker and post the result to the main queue.
 */
#include "service_client/QNNetworkRequest.h"

#include <cxxabi.h>
#include <glib.h>

#include <cstdlib>

#include "core/logging/QNLogger.h"
#include "service_client/QNTrustedSessionManager.h"
#include "service_client/ServiceErrors.h"

namespace se = service_errors;

namespace {

QNErrorDetails responseDetails(const HttpResult& result) {
    QNErrorDetails details;
    if (result.response)
        details.status = result.response->status;
    return details;
}

// The header counts only on a 429; with another status, or with no response at all, it is ignored
// and the error carries no delay.
std::optional<std::string> retryAfterHeader(const HttpResult& result) {
    if (!result.response || result.response->status != 429)
        return std::nullopt;
    return result.response->headers.value("Retry-After");
}

bool hasBody(const HttpResult& result) {
    return result.response && !result.response->body.empty();
}

// The readable name of a C++ type ("CofferDocument").
std::string readableName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // The demangled text comes from malloc, so it is copied into the string before being freed.
    // When demangling fails the raw type name stands in, and free() accepts the null pointer.
    std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
    std::free(demangled);
    return name;
}

}  // namespace

QNRequestContext QNRequestContext::shared() {
    return {QNTrustedSessionManager::shared().transport(), qn::Clock::system()};
}

// Null parameters become an empty object, so a JSON request without data sends "{}" and not
// "null". A GET is url-encoded even when isJSONRequest is set.
QNNetworkRequest::QNNetworkRequest(std::string url, HTTPMethod method, QNParameters data,
                                   HTTPHeaders headers, bool isJSONRequest,
                                   QNRequestContext context)
    : parameters_(data.is_null() ? QNParameters::object() : std::move(data)),
      headers_(std::move(headers)),
      method_(method),
      url_(std::move(url)),
      encoding_(method == HTTPMethod::GET || !isJSONRequest ? ParameterEncoding::url
                                                            : ParameterEncoding::json),
      context_(std::move(context)) {
    // A Content-Type given by the caller wins, and a GET gets none added.
    if (method_ != HTTPMethod::GET && !headers_.contains("Content-Type")) {
        headers_.set("Content-Type",
                     isJSONRequest ? "application/json" : "application/x-www-form-urlencoded");
    }
}

HttpRequest QNNetworkRequest::httpRequest() const {
    HttpRequest request{method_, url_, headers_, std::nullopt};
    if (encoding_ == ParameterEncoding::json) {
        request.body = parameters_.dump();
    } else if (parameter_encoding::encodesIntoQuery(method_)) {
        request.url = parameter_encoding::appendingQuery(
            url_, parameter_encoding::urlEncodedPairs(parameters_));
    } else if (auto pairs = parameter_encoding::urlEncodedPairs(parameters_); !pairs.empty()) {
        // Without pairs the body stays absent instead of becoming an empty string.
        request.body = std::move(pairs);
    }
    return request;
}

HttpResult QNNetworkRequest::send() const {
    return context_.transport->perform(httpRequest());
}

QNError QNNetworkRequest::decodingFailure(const HttpResult& result, std::string description) const {
    QNErrorDetails details = responseDetails(result);
    if (auto header = retryAfterHeader(result))
        details.retryAfter = se::retryAfterSeconds(*header, context_.clock->now());
    if (hasBody(result)) {
        // Parsing with exceptions off keeps a body that is not JSON, such as an HTML page, from
        // replacing the real failure: it yields a discarded value, which is not an object, so no
        // responseJson is set. The message is read before the object is moved into the details.
        auto parsed = nlohmann::json::parse(result.response->body, nullptr, false);
        if (auto message = se::serverMessage(parsed))
            description = std::move(*message);
        if (parsed.is_object())
            details.responseJson = std::move(parsed);
    }
    const bool transport = result.transportError.has_value();
    const int64_t code = result.response ? result.response->status : -1;
    QNError error(transport ? se::kTransportErrorDomain : se::kAPIErrorDomain, code,
                  std::move(description), std::move(details));
    // The request by its method and path and the failure in plain words:
    // never the query, a body or a header, where secrets travel.
    if (code == 404) {
        QNLogger::debug([&] { return "Request returned 404: " + se::requestLine(method_, url_); });
    } else {
        QNLogger::error([&] {
            return "Request failed: " + se::requestLine(method_, url_) + ": " +
                   se::failureText(error);
        });
    }
    return error;
}

// The returned reference points into `result`, which must outlive its use. The transport error is
// checked first because the response is dereferenced right after: an exchange without a transport
// error must carry a response.
const std::string& QNNetworkRequest::acceptedBody(const HttpResult& result,
                                                  const std::type_info& type) const {
    if (result.transportError)
        throw decodingFailure(result, se::transportFailure(*result.transportError));
    const HttpResponse& response = *result.response;
    if (!isSuccessStatus(response.status))
        throw decodingFailure(result, se::unacceptableStatus(response.status));
    if (response.body.empty()) {
        const bool noContent = response.status == 204 || response.status == 205;
        throw decodingFailure(
            result, noContent ? se::emptyBodyForType(readableName(type)) : se::emptyBody());
    }
    return response.body;
}

std::string QNNetworkRequest::decodeFailureText(const std::exception& error) const {
    return se::undecodableBody(error.what());
}

void QNNetworkRequest::performVoid() const {
    const HttpResult result = send();
    if (hasBody(result) && QNLogger::isEnabled(LogLevel::debug) &&
        g_utf8_validate(result.response->body.data(),
                        static_cast<gssize>(result.response->body.size()), nullptr)) {
        QNLogger::debug("Response Body: " + result.response->body);
    }
    // A 204 without a body is a success here, unlike in acceptedBody(), since nothing is decoded.
    if (!result.transportError && isSuccessStatus(result.response->status))
        return;
    std::optional<double> retryAfter;
    if (auto header = retryAfterHeader(result))
        retryAfter = se::parseSeconds(*header);
    // This path names its error after the failure itself; only the code is read.
    throw se::undecodedExchangeFailure(result, retryAfter);
}

void QNNetworkRequest::executeVoid(std::function<void(QNResult<void>)> completion) const {
    runInBackground([request = *this, completion = std::move(completion)]() mutable {
        // A default result means success, so only the catch blocks write to it. The lambda holds
        // its own copy of the request, so the caller's object may be gone before the worker
        // starts.
        auto result = std::make_shared<QNResult<void>>();
        try {
            request.performVoid();
        } catch (const QNError& error) {
            *result = error;
        } catch (const std::exception& error) {
            *result = QNError("APIError", -1, error.what());
        }
        qn::MainQueue::post([completion = std::move(completion), result] { completion(*result); });
    });
}

void QNNetworkRequest::runInBackground(std::function<void()> work) {
    QNTrustedSessionManager::shared().runInBackground(std::move(work));
}
