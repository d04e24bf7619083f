/*
 * Holds an error's domain, code, description and details, and renders them as text for logs.
 */
#include "platform/QNError.h"

#include <sstream>

// The base class is initialised first, so it copies description before the member initialiser
// moves from it.
QNError::QNError(std::string domain, int64_t code, std::string description, QNErrorDetails details)
    : std::runtime_error(description),
      domain_(std::move(domain)),
      code_(code),
      description_(std::move(description)),
      details_(std::move(details)) {}

std::string QNError::fullDescription() const {
    std::ostringstream out;
    out << "Error Domain=" << domain_ << " Code=" << code_ << " \"" << description_ << "\"";
    out << " details={description=" << description_;
    // Tests whether a value is present, not what it is, so a status of 0 is still printed.
    if (details_.status)
        out << ", status=" << *details_.status;
    if (details_.retryAfter)
        out << ", RetryAfter=" << *details_.retryAfter;
    if (details_.responseJson)
        out << ", responseData=" << details_.responseJson->dump();
    // Raw bytes are given by their count only, so their content stays out of the text.
    if (details_.responseBytes)
        out << ", responseData=<" << details_.responseBytes->size() << " bytes>";
    for (const auto& [key, value] : details_.extra)
        out << ", " << key << "=" << value;
    out << "}";
    return out.str();
}

QNCancellationError::QNCancellationError()
    : QNError("QNCancellation", -999, "The operation was cancelled.") {}
