/*
 * Filters header fields in both directions between the web view and the network. Outgoing fields
 * start from the page's own, lose those the proxy or curl supply, and then receive the common
 * fields and, for the back end, the key. Returning fields lose the cookies and whatever described
 * the encoded transfer.
 */
#include "session/login/QNLoginHeaders.h"

#include <glib.h>

#include <array>
#include <string_view>

#include "service_client/QNNetworkHeaders.h"
#include "session/login/QNLoginAddress.h"
#include "session/login/QNLoginConfiguration.h"

namespace qn::login_headers {
namespace {

// Compares without regard to ASCII case. The lengths must match first, so "Cookie" does not also
// match "Cookie2".
bool isOneOf(const std::string& name, std::initializer_list<std::string_view> names) {
    for (const auto candidate : names) {
        if (name.size() == candidate.size() &&
            g_ascii_strncasecmp(name.c_str(), candidate.data(), candidate.size()) == 0)
            return true;
    }
    return false;
}

// A "qn" address the page named as its origin or referrer, as the network
// address it stands for; anything else unchanged.
std::string networkForm(const std::string& value) {
    if (!value.starts_with("qn:"))
        return value;
    return login_address::toNetworkAddress(value).value_or(value);
}

}  // namespace

HTTPHeaders forRequest(const HTTPHeaders& pageHeaders, const std::string& networkURL,
                       const QNLoginConfiguration& configuration, const std::string& appVersion) {
    HTTPHeaders headers;
    for (const auto& [name, value] : pageHeaders.fields()) {
        // Curl sets its own "Accept-Encoding" so that it can decode the answer, and a key named by
        // the page is dropped so that only the configured one is sent.
        if (isOneOf(name, {"Cookie", "Cookie2", "Host", "Content-Length", "Transfer-Encoding",
                           "Connection", "Accept-Encoding", "X-API-Key", "Expect"}))
            continue;
        if (isOneOf(name, {"Origin", "Referer"})) {
            headers.add(name, networkForm(value));
        } else {
            headers.add(name, value);
        }
    }
    const auto backendOrigin = configuration.backendOrigin();
    // The first test matters: without a back end, an address that has no origin would otherwise
    // compare equal, none to none.
    const bool toBackend = backendOrigin && login_address::origin(networkURL) == backendOrigin;
    const auto common = QNNetworkHeaders::commonHeaders(
        appVersion, toBackend ? configuration.backendURL : std::nullopt);
    QNNetworkHeaders::applyCommonHeaders(headers, common);
    if (toBackend && configuration.apiKey)
        headers.set("X-API-Key", *configuration.apiKey);
    return headers;
}

HTTPHeaders forWebView(const HTTPHeaders& answerHeaders) {
    HTTPHeaders headers;
    for (const auto& [name, value] : answerHeaders.fields()) {
        // The body is already decoded: if 2,000 compressed bytes became 9,000, the old length and
        // encoding would both be wrong for it.
        if (isOneOf(name, {"Set-Cookie", "Set-Cookie2", "Content-Encoding", "Content-Length",
                           "Transfer-Encoding", "Connection", "Keep-Alive"}))
            continue;
        headers.add(name, value);
    }
    return headers;
}

}  // namespace qn::login_headers
