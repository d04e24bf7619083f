#pragma once

#include <optional>
#include <string>

#include "service_client/HTTPHeaders.h"

// What the login proxy does with one answer of the network, given that the
// web view does not follow a redirect answered by a scheme handler.
//
// - Not 3xx, no "Location", a Location that does not resolve against the
//   answering address, or one whose scheme is not http or https: the answer
//   goes to the web view as it is (`passThrough`).
// - 307 or 308 to a request whose method is neither GET nor HEAD: the proxy
//   sends the same method and body to the new address itself (`follow`), so
//   a form POST keeps its body.
// - Any other redirect of a main-frame navigation: the web view loads the
//   "qn" form of the new address (`navigate`); relative Locations are
//   resolved against the answering address first.
// - Any other redirect of a sub-resource: the proxy follows it itself, as
//   GET after 301, 302 or 303 to a POST (as browsers do), else with the same
//   method and body.
// Pure; thread-safe.
struct QNLoginRedirect {
    enum class Kind { passThrough, follow, navigate };

    Kind kind = Kind::passThrough;
    // follow: the absolute network address; navigate: the "qn" address.
    std::string url;
    // follow: the method of the next request and whether the body goes along.
    std::string method;
    bool keepsBody = false;

    static QNLoginRedirect decide(long status, const HTTPHeaders& headers,
                                  const std::string& answeringURL, const std::string& method,
                                  bool mainFrame);
};
