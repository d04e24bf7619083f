#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "service_client/HTTPHeaders.h"
#include "session/login/QNLoginConfiguration.h"
#include "session/login/QNLoginFetcher.h"
#include "session/login/QNNavigationPolicy.h"

// One request the web view made with a "qn" address.
struct QNSchemeRequest {
    std::string url;  // the "qn" address
    std::string method = "GET";
    HTTPHeaders headers;
    std::optional<std::string> body;
    bool mainFrame = false;  // the page itself, not one of its resources
};

// What the web view gets for a request.
struct QNSchemeResponse {
    long status = 0;
    HTTPHeaders headers;  // already fit for the web view
    std::string body;
    std::string networkURL;  // the address that answered
};
struct QNSchemeNavigation {
    std::string url;  // the "qn" address the web view loads instead
};
struct QNSchemeFailure {
    std::string message;
};
using QNSchemeAnswer = std::variant<QNSchemeResponse, QNSchemeNavigation, QNSchemeFailure>;

// The login proxy: performs one request of the web view over the network and
// decides what the web view receives.
//
// The "qn" address becomes an https address (http for a loopback host); a
// host outside the trusted set fails with "Untrusted host" (and the
// "Untrusted URL" line) before anything is sent, on every hop. Headers follow
// qn::login_headers (the API key only to the back end's origin). Redirects
// follow QNLoginRedirect: followed here, at most 16 in a row ("Too many
// redirects"), or answered with the address the web view must load. A
// transport failure gives its description.
//
// Thread safety: perform() blocks and may run on any number of worker
// threads at once (never on the main queue); the proxy is immutable.
class QNLoginProxy {
  public:
    static constexpr int maxRedirects = 16;

    QNLoginProxy(QNLoginConfiguration configuration, std::shared_ptr<QNLoginFetching> fetcher,
                 std::string appVersion, QNSystemLogWriter systemLog = qnSystemLogError);

    QNSchemeAnswer perform(const QNSchemeRequest& request, std::stop_token stop) const;

    const QNLoginConfiguration& configuration() const { return configuration_; }

  private:
    std::optional<QNSchemeFailure> refusal(const std::string& networkURL) const;

    QNLoginConfiguration configuration_;
    std::shared_ptr<QNLoginFetching> fetcher_;
    std::string appVersion_;
    QNNavigationPolicy trust_;
};
