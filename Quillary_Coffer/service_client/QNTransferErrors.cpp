#include "service_client/QNTransferErrors.h"

#include <cstring>

namespace qn::transfer_errors {
namespace {

struct URLFailure {
    int64_t code;
    const char* description;
};

URLFailure classify(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return {kTimedOut, "The request timed out."};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {kCannotFindHost, "A server with the specified hostname could not be found."};
        case CURLE_COULDNT_CONNECT:
            return {kCannotConnectToHost, "Could not connect to the server."};
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return {kConnectionLost, "The network connection was lost."};
        case CURLE_UNSUPPORTED_PROTOCOL:
            return {kUnsupportedURL, "unsupported URL"};
        case CURLE_URL_MALFORMAT:
            return {kBadURL, "bad URL"};
        case CURLE_TOO_MANY_REDIRECTS:
            return {kTooManyRedirects, "too many HTTP redirects"};
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return {kBadServerResponse, "bad server response"};
        case CURLE_PEER_FAILED_VERIFICATION:
            return {kServerCertificateUntrusted, "The certificate for this server is invalid."};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return {kSecureConnectionFailed, "An SSL error has occurred."};
        case CURLE_ABORTED_BY_CALLBACK:
            return {kCancelled, "cancelled"};
        default:
            return {kUnknown, nullptr};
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
    return QNError(kURLDomain, failure.code, std::move(description), std::move(details));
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
    return QNError(kURLDomain, kUnsupportedURL, "unsupported URL: " + reason);
}

QNError cancelled() {
    return QNError(kURLDomain, kCancelled, "cancelled");
}

}  // namespace qn::transfer_errors
