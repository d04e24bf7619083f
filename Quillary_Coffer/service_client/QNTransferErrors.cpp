/*
 * Builds the QNError values that transfers report. Failures without an HTTP verdict (curl errors,
 * refused addresses, cancellations) use the transport domain with negative codes, which codeOf()
 * picks for curl errors. Unwanted HTTP answers use kTransferDomain with the status itself as the
 * code.
 */
#include "service_client/QNTransferErrors.h"

#include "service_client/ServiceErrors.h"

namespace qn::transfer_errors {
namespace {

// Shared by codeOf() and refusedAddress(), so an address refused beforehand and a protocol curl
// rejects look alike to code that tests the number.
constexpr int64_t kUnsupportedURL = -1002;
// A transfer aborted from a curl callback and one ended through cancelled() both carry this code,
// so one test covers both.
constexpr int64_t kCancelled = -999;

// The code other subsystems test for, by kind of curl failure (-1 for the
// kinds nothing tells apart).
int64_t codeOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return -1001;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return -1003;
        case CURLE_COULDNT_CONNECT:
            return -1004;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return -1005;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return kUnsupportedURL;
        case CURLE_URL_MALFORMAT:
            return -1000;
        case CURLE_TOO_MANY_REDIRECTS:
            return -1007;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return -1011;
        case CURLE_PEER_FAILED_VERIFICATION:
            return -1202;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return -1200;
        case CURLE_ABORTED_BY_CALLBACK:
            return kCancelled;
        default:
            return -1;
    }
}

}  // namespace

QNError fromCurl(CURLcode code, const std::string& message) {
    // curl's own words: its detailed message ("Failed to connect to host port
    // 443 after 3 ms: Connection refused"), else the text of its code.
    std::string description = message.empty() ? std::string(curl_easy_strerror(code)) : message;
    QNErrorDetails details;
    // codeOf() maps several curl codes to one number: CURLE_PARTIAL_FILE (18) and CURLE_RECV_ERROR
    // (56) both become -1005. This entry still tells them apart.
    details.extra["curlCode"] = std::to_string(static_cast<int>(code));
    return QNError(service_errors::kTransportErrorDomain, codeOf(code), std::move(description),
                   std::move(details));
}

QNError downloadStatus(int64_t status) {
    QNErrorDetails details;
    // service_errors::failureText() reads the status from here, not from the code. For 404 it
    // finds the description equal to its own status text and prints "HTTP status 404" once.
    details.status = status;
    return QNError(kTransferDomain, status, "HTTP status " + std::to_string(status),
                   std::move(details));
}

QNError uploadStatus(int64_t code) {
    QNErrorDetails details;
    // With -1 no response arrived, so the status stays unset and failureText() falls back to the
    // plain description.
    if (code != -1)
        details.status = code;
    return QNError(kTransferDomain, code,
                   code == -1 ? std::string("Upload ended without an answer")
                              : "HTTP status " + std::to_string(code),
                   std::move(details));
}

QNError refusedAddress(const std::string& reason) {
    return QNError(service_errors::kTransportErrorDomain, kUnsupportedURL,
                   "refused address: " + reason);
}

QNError cancelled() {
    return QNError(service_errors::kTransportErrorDomain, kCancelled, "cancelled");
}

}  // namespace qn::transfer_errors
