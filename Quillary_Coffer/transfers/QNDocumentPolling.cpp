/*
 * Builds the transfer tasks' own errors and waits for an upload to be accepted by asking for the
 * document's status again and again.
 */
#include "transfers/QNDocumentPolling.h"

#include <algorithm>
#include <cctype>

namespace qn::sync_errors {

QNError notAccepted() {
    return QNError(kDomain, kNotAccepted, "The document was not accepted in time.");
}

QNError integrityMismatch(const std::string& documentName) {
    return QNError(kDomain, kIntegrityMismatch,
                   "Download integrity check failed for " + documentName);
}

}  // namespace qn::sync_errors

bool isAcceptedDocumentStatus(const std::string& status) {
    std::string upper = status;
    // The unsigned char parameter matters: toupper is undefined for negative values, which a plain
    // char can hold.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper == "UPLOADED" || upper == "ACTIVE";
}

CofferDocument pollDocumentStatus(
    QNAPIServiceProtocol& api, const std::string& documentId, int maxAttempts,
    std::chrono::nanoseconds delay,
    const std::function<bool(std::chrono::nanoseconds, const std::stop_token&)>& sleep,
    const std::stop_token& stop) {
    // With 3 attempts and a delay of 2 s the error comes after 6 s of pauses plus the requests.
    // With zero attempts nothing is asked and the error comes at once.
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        CofferDocument document = api.getDocumentDetails(documentId, stop);
        if (isAcceptedDocumentStatus(document.status))
            return document;
        if (!sleep(delay, stop))
            throw QNCancellationError();
    }
    throw qn::sync_errors::notAccepted();
}
