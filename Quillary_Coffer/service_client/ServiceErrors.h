#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/QNError.h"
#include "service_client/HTTPMethod.h"
#include "service_client/HttpTransport.h"

// The texts and readings that turn a failed exchange into a service error.
// Stateless and thread-safe.
namespace service_errors {

inline constexpr const char* kAPIErrorDomain = "APIError";
inline constexpr const char* kTransportErrorDomain = "TransportError";

// The descriptions of a failed exchange, in this system's words: the HTTP
// status, or the transfer library's own message for a failure without one.
std::string unacceptableStatus(long status);
std::string transportFailure(const std::string& transportDescription);
std::string undecodableBody(const std::string& decoderDescription);
std::string emptyBody();
std::string emptyBodyForType(const std::string& typeName);

// "GET /api/coffer": the method and the address's path, without its query,
// which may carry a signature, or its host.
std::string requestLine(HTTPMethod method, const std::string& url);

// What went wrong, for a log line: "HTTP status 409: <the server's message>",
// "HTTP status 503", "HTTP status 200, an answer that could not be read"
// (the body, which may carry tokens, is left out), or the description of a
// failure without a response (curl's message for a transport failure).
std::string failureText(const QNError& error);

// The failure of an exchange that is not decoded (`result` failed or has a
// status outside 200 to 299): named after its own description (transport
// failure or unacceptable status), the status as code or -1, "status" and the
// body as bytes when they arrived, and `retryAfter` when given.
QNError undecodedExchangeFailure(const HttpResult& result,
                                 std::optional<double> retryAfter = std::nullopt);

// The whole text as a floating-point number ("120", "1.5", "-3"), or nothing.
std::optional<double> parseSeconds(std::string_view text);

// A "Retry-After" value: seconds as written, else an HTTP date turned into
// the seconds from `now` until then (0 when it has passed), else nothing.
std::optional<double> retryAfterSeconds(std::string_view header, qn::TimePoint now);

// Each whitespace-separated word with its first letter in upper case and the
// rest in lower case ("parentId" -> "Parentid", "file name" -> "File Name").
std::string capitalizedWords(std::string_view text);

// The back end's message in a parsed error body: its "error" text, else one
// line per entry of "errors" ("Key: first, second"). Nothing when the body is
// not a JSON object, a member has another type, or neither member is there.
std::optional<std::string> serverMessage(const nlohmann::json& body);

}  // namespace service_errors
