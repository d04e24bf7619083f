/*
 * Checks the decisions behind the login proxy without any network: what to do with a server's
 * redirect, which headers go out with a request and which headers of an answer reach the web view.
 * Each function under test takes plain values and returns a result, so the tests need no set-up
 * order and share only two small helpers for a configuration and a page's headers. Expected
 * addresses appear under "qn" where the web view is to load them and under http or https where the
 * proxy sends the request itself.
 */
#include <gtest/gtest.h>

#include "session/login/QNLoginConfiguration.h"
#include "session/login/QNLoginHeaders.h"
#include "session/login/QNLoginRedirect.h"

namespace {

using Kind = QNLoginRedirect::Kind;

TEST(LoginRedirect, RewritesFollowsOrPassesEachAnswer) {
    // The address that answered, against which a relative Location is resolved: "verify" replaces
    // "sign-in" and the old query goes, giving "/account/verify".
    const std::string at = "https://api.example.com/account/sign-in?prompt=login";
    struct Case {
        const char* name;
        long status;
        std::optional<std::string> location;
        const char* method;
        bool mainFrame;
        Kind kind;
        std::string url;
        std::string nextMethod;
        // Compared only for rows that are followed. A navigation's value here is a filler.
        bool keepsBody;
    };
    // A main-frame redirect whose next method is GET becomes a navigation under "qn". A 307 or 308
    // that must repeat a POST or PUT is followed by the proxy with its body, and so are a
    // sub-resource's redirects, except that a 303 after POST turns into a GET without the body. A
    // missing Location, a scheme other than http or https, or a status such as 200 or 304 passes
    // the answer through.
    const Case cases[] = {
        {"absolute https", 302, "https://idp.example.net/authorize?x=1#f", "GET", true,
         Kind::navigate, "qn://idp.example.net/authorize?x=1#f", "GET", false},
        {"absolute http keeps port", 303, "http://127.0.0.1:9000/a", "POST", true, Kind::navigate,
         "qn://127.0.0.1:9000/a", "GET", false},
        {"relative path", 302, "/account/next?y=2", "GET", true, Kind::navigate,
         "qn://api.example.com/account/next?y=2", "GET", false},
        {"relative to the folder", 301, "verify", "GET", true, Kind::navigate,
         "qn://api.example.com/account/verify", "GET", false},
        {"307 after POST", 307, "/account/verify", "POST", true, Kind::follow,
         "https://api.example.com/account/verify", "POST", true},
        {"308 after PUT", 308, "https://idp.example.net/put", "PUT", false, Kind::follow,
         "https://idp.example.net/put", "PUT", true},
        {"307 after GET loads", 307, "/x", "GET", true, Kind::navigate, "qn://api.example.com/x",
         "GET", false},
        {"sub-resource 302", 302, "/img.png", "GET", false, Kind::follow,
         "https://api.example.com/img.png", "GET", true},
        {"sub-resource 303 after POST", 303, "/done", "POST", false, Kind::follow,
         "https://api.example.com/done", "GET", false},
        {"no Location", 302, std::nullopt, "GET", true, Kind::passThrough, "", "", false},
        {"other scheme", 302, "ftp://files.example.com/x", "GET", true, Kind::passThrough, "", "",
         false},
        {"not a redirect", 200, "https://idp.example.net/", "GET", true, Kind::passThrough, "", "",
         false},
        {"304", 304, std::nullopt, "GET", true, Kind::passThrough, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPHeaders headers;
        // An unrelated header ahead of the lower-case "location" shows that the lookup goes by
        // name, whatever the case, and not by position.
        headers.add("Set-Cookie", "a=1");
        if (c.location)
            headers.add("location", *c.location);
        const auto decided = QNLoginRedirect::decide(c.status, headers, at, c.method, c.mainFrame);
        EXPECT_EQ(decided.kind, c.kind);
        // A passed-through answer has no next request, so the empty address and method in those
        // rows are not compared.
        if (c.kind == Kind::passThrough)
            continue;
        EXPECT_EQ(decided.url, c.url);
        EXPECT_EQ(decided.method, c.nextMethod);
        if (c.kind == Kind::follow) {
            EXPECT_EQ(decided.keepsBody, c.keepsBody);
        }
    }
}

QNLoginConfiguration backend(std::optional<std::string> apiKey) {
    QNLoginConfiguration configuration;
    configuration.backendURL = "https://api.example.com";
    configuration.apiKey = std::move(apiKey);
    configuration.trustedHosts = {"api.example.com", "idp.example.net"};
    return configuration;
}

// What a page may send. The cookie and the key carry values of their own, so a test can tell a
// header that slipped through from one the proxy set.
HTTPHeaders pageHeaders() {
    HTTPHeaders page;
    page.add("Accept", "text/html");
    page.add("Origin", "qn://api.example.com");
    page.add("Referer", "qn://api.example.com/account/sign-in?prompt=login");
    page.add("Cookie", "stale=1");
    page.add("X-API-Key", "from-the-page");
    page.add("Content-Type", "application/x-www-form-urlencoded");
    return page;
}

TEST(LoginHeaders, OnlyTheBackEndsOriginGetsTheKeyAndTheForcedOrigin) {
    struct Case {
        const char* url;
        std::optional<std::string> key;
        std::optional<std::string> origin;
        std::optional<std::string> referer;
    };
    const Case cases[] = {
        {"https://api.example.com/account/sign-in", "key-1", "https://api.example.com",
         "https://api.example.com"},
        {"https://API.example.com:443/x", "key-1", "https://api.example.com",
         "https://api.example.com"},
        // Same host, other port or scheme: another origin.
        {"https://api.example.com:8443/x", std::nullopt, "https://api.example.com",
         "https://api.example.com/account/sign-in?prompt=login"},
        {"http://api.example.com/x", std::nullopt, "https://api.example.com",
         "https://api.example.com/account/sign-in?prompt=login"},
        {"https://idp.example.net/authorize", std::nullopt, "https://api.example.com",
         "https://api.example.com/account/sign-in?prompt=login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto sent =
            qn::login_headers::forRequest(pageHeaders(), c.url, backend("key-1"), "1.0.7");
        // Where no key is expected, this also proves that the page's own "from-the-page" was
        // removed.
        EXPECT_EQ(sent.value("X-API-Key"), c.key);
        EXPECT_EQ(sent.value("Origin"), c.origin);
        EXPECT_EQ(sent.value("Referer"), c.referer);
        EXPECT_EQ(sent.value("User-Agent"), "QuillaryCofferSync/1.0.7");
        EXPECT_EQ(sent.value("Accept"), "text/html");
        EXPECT_EQ(sent.value("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_FALSE(sent.contains("Cookie")) << "cookies come from the proxy's own jar";
    }
    // Without a configured key the page's value must not take its place, even towards the back
    // end.
    const auto withoutKey = qn::login_headers::forRequest(
        pageHeaders(), "https://api.example.com/x", backend(std::nullopt), "1.0.7");
    EXPECT_FALSE(withoutKey.contains("X-API-Key"));
}

TEST(LoginHeaders, TheWebViewGetsNoCookiesOrTransferEncoding) {
    HTTPHeaders answer;
    answer.add("Content-Type", "text/html");
    answer.add("Set-Cookie", "session=secret; HttpOnly");
    // A second cookie in another spelling: both must go, so removal has to ignore case and cover
    // repeated fields.
    answer.add("set-cookie", "other=1");
    // This and the length describe the body as transferred: 120 would be the size of the gzip
    // form.
    answer.add("Content-Encoding", "gzip");
    answer.add("Content-Length", "120");
    answer.add("Cache-Control", "no-store");
    const auto given = qn::login_headers::forWebView(answer);
    // Compares the complete list, so an unexpected extra header or a changed order fails too.
    EXPECT_EQ(given.fields(), (std::vector<HTTPHeaders::Field>{{"Content-Type", "text/html"},
                                                               {"Cache-Control", "no-store"}}));
}

}  // namespace
