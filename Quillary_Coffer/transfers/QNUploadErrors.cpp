/*
 * Sorts a service error into the refusals the upload task tells apart. Two tests search the
 * error's text, each in its own response field besides the description, and two compare domain and
 * code.
 */
#include "transfers/QNUploadErrors.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "service_client/QNTransferErrors.h"

namespace qn::upload_errors {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The raw response bytes when they hold a JSON object, as text.
std::string rawResponse(const QNError& error) {
    const auto& bytes = error.details().responseBytes;
    if (!bytes)
        return {};
    // With exceptions turned off, malformed bytes give a discarded value that is not an object, so
    // the result is an empty string in which no phrase is found.
    const auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
    return parsed.is_object() ? lower(parsed.dump()) : std::string();
}

std::string decodedResponse(const QNError& error) {
    const auto& json = error.details().responseJson;
    return json && json->is_object() ? lower(json->dump()) : std::string();
}

// `words` must be in lower case, because the searched text has already been lowered.
bool mentions(const std::string& text, const char* words) {
    return text.find(words) != std::string::npos;
}

}  // namespace

bool isPendingUploadError(const QNError& error) {
    const std::string description = lower(error.description());
    if (mentions(description, "pending upload") || mentions(description, "you have a pending"))
        return true;
    const std::string raw = rawResponse(error);
    return mentions(raw, "pending upload") || mentions(raw, "you have a pending");
}

bool isNameConflictError(const QNError& error) {
    const std::string description = lower(error.description());
    if (mentions(description, "already exists") || mentions(description, "duplicate"))
        return true;
    return mentions(decodedResponse(error), "already exists");
}

bool isSupersededUploadAddress(const QNError& error) {
    // The domain matters as much as the code: a 409 from "QNAPIService" is not matched here, while
    // a 409 from the transfer domain is.
    return error.domain() == qn::transfer_errors::kTransferDomain &&
           (error.code() == 404 || error.code() == 409);
}

bool isQuotaExceeded(const QNError& error) {
    return error.domain() == "QNAPIService" && error.code() == 413;
}

}  // namespace qn::upload_errors
