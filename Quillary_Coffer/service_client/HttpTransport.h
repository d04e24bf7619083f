#pragma once

#include <optional>
#include <string>

#include "service_client/HTTPHeaders.h"
#include "service_client/HTTPMethod.h"

// One HTTP exchange as the service client sees it: a request in, a status,
// headers and body out, or a transport failure.
struct HttpRequest {
    HTTPMethod method = HTTPMethod::GET;
    std::string url;
    HTTPHeaders headers;
    std::optional<std::string> body;  // absent: no body at all
};

struct HttpResponse {
    long status = 0;
    HTTPHeaders headers;
    std::string body;
    std::string effectiveURL;  // the address that answered, after redirects
};

// Statuses 200 to 299: the only answers the agent accepts.
inline bool isSuccessStatus(long status) {
    return status >= 200 && status <= 299;
}

// At least one of the two members is present.
struct HttpResult {
    // Present when a response arrived (also when the exchange failed after it).
    std::optional<HttpResponse> response;
    // Present when the exchange failed (no connection, time-out, TLS, ...):
    // the transport's description of the failure.
    std::optional<std::string> transportError;

    bool failed() const { return transportError.has_value() || !response.has_value(); }
};

// Performs exchanges on the calling thread and blocks until each ends.
// Implementations are safe to call from any number of threads at once, follow
// redirects, and never throw for a network failure (they report it instead).
class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    virtual HttpResult perform(const HttpRequest& request) = 0;
};
