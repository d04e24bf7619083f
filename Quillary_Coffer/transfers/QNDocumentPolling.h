#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "core/model/CofferDocument.h"
#include "platform/QNError.h"
#include "service_client/QNAPIServiceProtocol.h"

// The errors the transfer tasks make up themselves, in the domain "Sync".
namespace qn::sync_errors {

inline constexpr const char* kDomain = "Sync";
inline constexpr int64_t kNotAccepted = -2;        // the poll gave up
inline constexpr int64_t kIntegrityMismatch = -3;  // a download's MD5 differs

QNError notAccepted();
QNError integrityMismatch(const std::string& documentName);

}  // namespace qn::sync_errors

// True for a document status that shows an accepted upload: "UPLOADED" or
// "ACTIVE" in any letter case.
bool isAcceptedDocumentStatus(const std::string& status);

// Asks for the document until its status shows an accepted upload, at most
// `maxAttempts` times, pausing `delay` after each answer that does not (the
// last one included). Returns the accepted document. Raises the service's
// error at once, "Sync" -2 when the attempts are spent, QNCancellationError
// when `stop` cuts a pause short. `sleep` returns false when cut short.
CofferDocument pollDocumentStatus(
    QNAPIServiceProtocol& api, const std::string& documentId, int maxAttempts,
    std::chrono::nanoseconds delay,
    const std::function<bool(std::chrono::nanoseconds, const std::stop_token&)>& sleep,
    const std::stop_token& stop);
