/*
 * Checks how nextRequest turns a redirect answer into either the request to send next or a Refusal
 * with its reason. Its inputs are the current request, the URL the chain began with, the status
 * and the target. The table covers single hops, and the second test feeds one result back in to
 * follow a chain of two. Together they pin down when credentials, method and body survive a hop.
 */
#include <gtest/gtest.h>

#include "service_client/RedirectRules.h"

namespace {

using qn::redirect_rules::nextRequest;
using qn::redirect_rules::Refusal;

// Carries two credential headers, one ordinary header and a body, so a test can tell what a
// redirect removed from what it left. The body is there even for GET.
HttpRequest keyed(HTTPMethod method, std::string url) {
    HTTPHeaders headers;
    headers.set("Authorization", "Bearer t");
    headers.set("x-api-key", "key-1");
    headers.set("Content-Type", "application/json");
    return {method, std::move(url), headers, std::string("{}")};
}

TEST(RedirectRules, KeepCredentialsToTheFirstOriginAndNeverLeaveHttps) {
    const std::string first = "https://api.example.com/api/coffer";
    struct Case {
        const char* name;
        HTTPMethod method;
        long status;
        std::string target;
        // Empty when a request is expected. When it is set, the three fields after it are not
        // looked at.
        std::optional<std::string> refusal;
        HTTPMethod nextMethod;
        bool credentials;
        bool body;
    };
    // Credentials depend on the origin: host case and an explicit :443 make no difference, while
    // port 8443 or another host drops them. The body goes when the method changes: POST with 302
    // or 303 becomes a GET without one, POST with 308 stays a POST with its body, and a GET keeps
    // the body it had.
    const Case cases[] = {
        {"same origin",
         HTTPMethod::GET,
         302,
         "https://api.example.com/other",
         {},
         HTTPMethod::GET,
         true,
         true},
        {"explicit default port",
         HTTPMethod::GET,
         301,
         "https://API.example.com:443/x",
         {},
         HTTPMethod::GET,
         true,
         true},
        {"other host",
         HTTPMethod::GET,
         302,
         "https://cdn.example.net/x",
         {},
         HTTPMethod::GET,
         false,
         true},
        {"other port",
         HTTPMethod::PATCH,
         307,
         "https://api.example.com:8443/x",
         {},
         HTTPMethod::PATCH,
         false,
         true},
        {"303 after POST",
         HTTPMethod::POST,
         303,
         "https://api.example.com/done",
         {},
         HTTPMethod::GET,
         true,
         false},
        {"302 after POST",
         HTTPMethod::POST,
         302,
         "https://api.example.com/done",
         {},
         HTTPMethod::GET,
         true,
         false},
        {"308 after POST",
         HTTPMethod::POST,
         308,
         "https://api.example.com/new",
         {},
         HTTPMethod::POST,
         true,
         true},
        {"https to http", HTTPMethod::GET, 302, "http://api.example.com/x",
         "Refused a redirect that leaves https.", HTTPMethod::GET, false, false},
        {"to another scheme", HTTPMethod::GET, 302, "ftp://api.example.com/x",
         "Refused a redirect to an address that is not http or https.", HTTPMethod::GET, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest current = keyed(c.method, first);
        const auto next = nextRequest(current, first, c.status, c.target);
        if (c.refusal) {
            ASSERT_TRUE(std::holds_alternative<Refusal>(next));
            EXPECT_EQ(std::get<Refusal>(next).reason, *c.refusal);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<HttpRequest>(next));
        const auto& request = std::get<HttpRequest>(next);
        EXPECT_EQ(request.url, c.target);
        EXPECT_EQ(request.method, c.nextMethod);
        // The header was set as "x-api-key", so this also relies on names being matched without
        // regard to case.
        EXPECT_EQ(request.headers.contains("X-API-Key"), c.credentials);
        EXPECT_EQ(request.headers.contains("Authorization"), c.credentials);
        // Expected in the rows that lose their body too.
        EXPECT_EQ(request.headers.value("Content-Type"), "application/json");
        EXPECT_EQ(request.body.has_value(), c.body);
    }
}

TEST(RedirectRules, PlainHttpOnLoopbackMayRedirectAndCredentialsNeverComeBack) {
    const std::string first = "http://127.0.0.1:8080/api/usage";
    // The same host on port 9090 instead of 8080 is another origin, so the key is dropped although
    // both are loopback addresses.
    const auto away =
        nextRequest(keyed(HTTPMethod::GET, first), first, 302, "http://127.0.0.1:9090/x");
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(away));
    const auto& elsewhere = std::get<HttpRequest>(away);
    EXPECT_FALSE(elsewhere.headers.contains("X-API-Key"));
    // Back to the first origin: what was dropped stays dropped.
    const auto back = nextRequest(elsewhere, first, 302, "http://127.0.0.1:8080/y");
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(back));
    EXPECT_FALSE(std::get<HttpRequest>(back).headers.contains("X-API-Key"));
}

}  // namespace
