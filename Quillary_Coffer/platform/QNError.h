#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

// The one error type of the agent: a domain, a code and the details a caller
// may act on. Service errors use the HTTP status as code ("APIError", 404);
// client-side failures use their own domains ("QNAPIService", -1).
//
// Details the system reads are typed fields; anything else goes into `extra`.
// Immutable after construction; safe to copy and share between threads.
struct QNErrorDetails {
    std::optional<int64_t> status;     // "status": the HTTP status, when a response arrived
    std::optional<double> retryAfter;  // "RetryAfter": seconds to wait (429 only)
    std::optional<nlohmann::json> responseJson;  // "responseData" parsed as a JSON object
    std::optional<std::string> responseBytes;    // "responseData" as raw bytes
    std::map<std::string, std::string> extra;    // any further text entries
};

class QNError : public std::runtime_error {
  public:
    QNError(std::string domain, int64_t code, std::string description, QNErrorDetails details = {});

    const std::string& domain() const noexcept { return domain_; }
    int64_t code() const noexcept { return code_; }
    // The localized description, for the user.
    const std::string& description() const noexcept { return description_; }
    const QNErrorDetails& details() const noexcept { return details_; }

    // Domain, code and every detail, for logs ("Error Domain=APIError Code=404 ...").
    std::string fullDescription() const;

  private:
    std::string domain_;
    int64_t code_;
    std::string description_;
    QNErrorDetails details_;
};

// Raised when a cancellable wait is interrupted by its stop token.
class QNCancellationError : public QNError {
  public:
    QNCancellationError();
};
