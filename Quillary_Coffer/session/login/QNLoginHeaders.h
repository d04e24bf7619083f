#pragma once

#include <string>

#include "service_client/HTTPHeaders.h"

struct QNLoginConfiguration;

// The header fields of the login proxy's requests and answers. Pure;
// thread-safe.
namespace qn::login_headers {

// The fields one request of the proxy sends to `networkURL`: the page's own
// fields, less those the proxy or curl manage (cookies from its own jar,
// length, encoding, connection), with "Origin" and "Referer" given in network
// form. Only a request to the back end's origin gets "X-API-Key" (when
// configured) and the forced "Origin" and "Referer" (the back end's address);
// every request gets the agent's "User-Agent".
HTTPHeaders forRequest(const HTTPHeaders& pageHeaders, const std::string& networkURL,
                       const QNLoginConfiguration& configuration, const std::string& appVersion);

// The fields handed back to the web view: the answer's, less "Set-Cookie"
// (kept in the proxy's jar) and the fields that described the encoded
// transfer (the proxy hands over the decoded body).
HTTPHeaders forWebView(const HTTPHeaders& answerHeaders);

}  // namespace qn::login_headers
