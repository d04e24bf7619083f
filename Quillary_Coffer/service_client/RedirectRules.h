#pragma once

#include <optional>
#include <string>
#include <variant>

#include "service_client/HttpTransport.h"

// How the HTTP transport follows a redirect.
//
// The method becomes GET after a 303 (HEAD stays HEAD) and after a 301 or 302
// to a POST, as browsers do, dropping the body; otherwise method and body stay.
// Credentials ("Authorization", "X-API-Key") go only to the origin (scheme,
// host, port) of the first request: a redirect to any other origin drops
// them. A redirect from https to anything else, or to a scheme other than
// http and https, is refused. Pure; thread-safe.
namespace qn::redirect_rules {

struct Refusal {
    std::string reason;
};

// The request to send to `target` (absolute) after `current` was answered
// with `status`, or why not. `firstURL` is the address the exchange began at.
std::variant<HttpRequest, Refusal> nextRequest(const HttpRequest& current,
                                               const std::string& firstURL, long status,
                                               const std::string& target);

}  // namespace qn::redirect_rules
