#include "service_client/QNTransferErrors.h"

#include <cstring>

#include "service_client/ServiceErrors.h"

namespace qn::transfer_errors {
namespace {

constexpr int64_t kUnsupportedURL = -1002;
constexpr int64_t kCancelled = -999;

// The URL loading system's code and text for a curl failure.
struct URLFailure {
    int64_t code;
    const char* description;
};

URLFailure classify(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return {-1001, "The request timed out."};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {-1003, "A server with the specified hostname could not be found."};
        case CURLE_COULDNT_CONNECT:
            return {-1004, "Could not connect to the server."};
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return {-1005, "The network connection was lost."};
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {kUnsupportedURL, "unsupported URL"};
        case CURLE_URL_MALFORMAT:
            return {-1000, "bad URL"};
        case CURLE_TOO_MANY_REDIRECTS:
            return {-1007, "too many HTTP redirects"};
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return {-1011, "bad server response"};
        case CURLE_PEER_FAILED_VERIFICATION:
            return {-1202, "The certificate for this server is invalid."};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return {-1200, "An SSL error has occurred."};
        case CURLE_ABORTED_BY_CALLBACK:
            return {kCancelled, "cancelled"};
        default:
            return {-1, nullptr};
    }
}

}  // namespace

QNError fromCurl(CURLcode code, const std::string& message) {
    const URLFailure failure = classify(code);
    std::string description =
        failure.description ? failure.description : std::string(curl_easy_strerror(code));
    QNErrorDetails details;
    details.extra["curlCode"] = std::to_string(static_cast<int>(code));
    if (!message.empty())
        details.extra["curlMessage"] = message;
    return QNError(service_errors::kTransportErrorDomain, failure.code, std::move(description),
                   std::move(details));
}

QNError fromErrno(int error, const std::string& what) {
    QNErrorDetails details;
    details.extra["operation"] = what;
    return QNError(kPosixDomain, error, std::strerror(error), std::move(details));
}

QNError downloadStatus(int64_t status) {
    QNErrorDetails details;
    details.status = status;
    return QNError(kTransferDomain, status, "HTTP " + std::to_string(status), std::move(details));
}

QNError uploadStatus(int64_t code) {
    QNErrorDetails details;
    if (code != -1)
        details.status = code;
    return QNError(kTransferDomain, code, "Upload HTTP " + std::to_string(code),
                   std::move(details));
}

QNError refusedAddress(const std::string& reason) {
    return QNError(service_errors::kTransportErrorDomain, kUnsupportedURL,
                   "unsupported URL: " + reason);
}

QNError cancelled() {
    return QNError(service_errors::kTransportErrorDomain, kCancelled, "cancelled");
}

}  // namespace qn::transfer_errors
