// The web sign-in as a browser walks it: form, password check, the identity
// provider's pages on a second origin, the callback with the token pair.
#include <gmock/gmock.h>

#include "Crypto.h"
#include "TestClient.h"

using namespace qn::devserver::test;
using ::testing::HasSubstr;

namespace {

// A status of -1 means no response came back, so a failed connection can't pass for an HTTP code.
// A header that was not sent reads as an empty string.
struct Step {
    int status = -1;
    std::string location;
    std::string setCookie;
    std::string cacheControl;
    std::string body;
};

// One request without following redirects.
Step request(const std::string& origin, const std::string& method, const std::string& path,
             const httplib::Headers& headers = {}, const std::string& body = "") {
    // Each request gets a new client, so no cookie or connection carries over: whatever a step
    // needs must be in its headers. httplib leaves redirects unfollowed by default, which lets the
    // tests see each 302, 303 and 307 themselves.
    httplib::Client client(origin);
    // Anything but "GET" goes out as a form POST; for a GET the body is ignored.
    const auto result = method == "GET"
                            ? client.Get(path, headers)
                            : client.Post(path, headers, body, "application/x-www-form-urlencoded");
    Step step;
    if (!result)
        return step;
    step.status = result->status;
    step.location = result->get_header_value("Location");
    // Without an index this returns the first Set-Cookie header only.
    step.setCookie = result->get_header_value("Set-Cookie");
    step.cacheControl = result->get_header_value("Cache-Control");
    step.body = result->body;
    return step;
}

// Turns an absolute address into the path a client of that origin needs. An address that doesn't
// begin with the origin, such as a relative one, comes back unchanged.
std::string pathOf(const std::string& url, const std::string& origin) {
    return url.starts_with(origin) ? url.substr(origin.size()) : url;
}

class WebSignInTest : public ::testing::Test {
  protected:
    // Declared first because the members below are initialised from it, in order of declaration.
    qn::testing::DevServer server{{true, {"--api-key", "key-1"}}};
    // The space and the ampersand make the password depend on form decoding: it is posted as
    // "pa+ss%26word", and a bare "&" would end the field after "pa ss".
    qn::testing::DevServerUser dev = server.createUser("dev", std::nullopt, "pa ss&word");
    std::string backend = server.baseUrl();
    std::string idp = server.identityProviderUrl();
    httplib::Headers keyed{{"X-API-Key", "key-1"}};

    // Walks from the form's POST to the callback's address; returns the
    // callback path and the session cookie.
    std::pair<std::string, std::string> signInUpToCallback() {
        // A 307 tells a browser to repeat the POST with the same body at the new address. "verify"
        // resolves against /account/sign-in to /account/verify, so the next request sends the same
        // form there by hand. The checks are EXPECT because ASSERT can't be used in a function
        // that returns a value.
        const auto posted = request(backend, "POST", "/account/sign-in", keyed,
                                    "username=dev&password=pa+ss%26word");
        EXPECT_EQ(posted.status, 307);
        EXPECT_EQ(posted.location, "verify");
        const auto verified = request(backend, "POST", "/account/verify", keyed,
                                      "username=dev&password=pa+ss%26word");
        EXPECT_EQ(verified.status, 303) << verified.body;
        EXPECT_THAT(verified.setCookie, HasSubstr("HttpOnly"));
        EXPECT_TRUE(verified.location.starts_with(idp + "/oauth/authorize?")) << verified.location;
        // Sent without the keyed headers: the check that the identity provider's origin never
        // received the API key depends on it.
        const auto authorized = request(idp, "GET", pathOf(verified.location, idp));
        EXPECT_EQ(authorized.status, 302);
        EXPECT_TRUE(authorized.location.starts_with("continue?")) << "a relative Location";
        // A relative Location replaces the last segment of /oauth/authorize, so "continue?..."
        // becomes "/oauth/continue?...".
        const auto continued = request(idp, "GET", "/oauth/" + authorized.location);
        EXPECT_EQ(continued.status, 302);
        EXPECT_TRUE(continued.location.starts_with(backend + "/api/auth/sign-in-2/callback?"));
        // Keeps the name=value part before the first ";", which is what a Cookie header carries;
        // attributes such as HttpOnly are dropped.
        return {pathOf(continued.location, backend),
                verified.setCookie.substr(0, verified.setCookie.find(';'))};
    }

    Step callback(const std::string& path, const std::string& cookie) {
        // A copy, so the cookie of one call doesn't stay in the shared headers for the next.
        auto headers = keyed;
        headers.emplace("Cookie", cookie);
        return request(backend, "GET", path, headers);
    }
};

TEST_F(WebSignInTest, APasswordLeadsThroughTheIdentityProviderToATokenPair) {
    const auto form = request(backend, "GET", "/account/sign-in?prompt=login");
    EXPECT_EQ(form.status, 200);
    EXPECT_THAT(form.body, HasSubstr("<form id=\"sign-in\" method=\"post\""));
    EXPECT_NE(backend, idp) << "the identity provider is another origin";

    const auto [path, cookie] = signInUpToCallback();
    EXPECT_EQ(callback(path, "").status, 401) << "the callback needs the session cookie";
    const auto tokens = callback(path, cookie);
    ASSERT_EQ(tokens.status, 401) << "a code is used up by its first use, even a refused one";

    // The refused attempt spent the first code, so tokens need a whole new walk with its own code
    // and cookie.
    const auto [fresh, freshCookie] = signInUpToCallback();
    const auto answer = callback(fresh, freshCookie);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.cacheControl, "no-store");
    const auto json = nlohmann::json::parse(answer.body);
    TestClient api(server, json["access_token"].get<std::string>());
    api.setApiKey("key-1");
    EXPECT_EQ(api.get("/api/usage").status, 200) << "the token is the user's";
    EXPECT_TRUE(json["refresh_token"].is_string());

    const auto counters = TestClient(server).control("GET", "/control/counters").json;
    EXPECT_GT(counters["apiKeyByOrigin"].value(backend, 0), 0);
    EXPECT_FALSE(counters["apiKeyByOrigin"].contains(idp));
    // One authorize request for each of the two walks above.
    EXPECT_EQ(counters["requests"].value("GET /oauth/authorize", 0), 2);
}

// The agent links to the back end's account and agreement pages (the tray's
// "My account", the agreement's link): they answer, without a token or key.
TEST_F(WebSignInTest, TheAccountAndAgreementPagesAnswer) {
    for (const auto& [path, title] : {std::pair{"/account", "Your Coffer account"},
                                      std::pair{"/agreement", "Quillary Coffer agreement"}}) {
        httplib::Client client(backend);
        const auto page = client.Get(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_THAT(page->get_header_value("Content-Type"), HasSubstr("text/html")) << path;
        EXPECT_THAT(page->body, HasSubstr("<title>" + std::string(title) + "</title>")) << path;
    }
    // The account page doesn't answer for every path below it.
    EXPECT_EQ(request(backend, "GET", "/account/nothing").status, 404);
}

TEST_F(WebSignInTest, AWrongPasswordOrAnotherSessionGetsNoTokens) {
    const auto wrong =
        request(backend, "POST", "/account/verify", keyed, "username=dev&password=nope");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_THAT(wrong.body, HasSubstr("not correct"));
    EXPECT_TRUE(wrong.setCookie.empty());
    const auto unknown =
        request(backend, "POST", "/account/verify", keyed, "username=nobody&password=x");
    EXPECT_EQ(unknown.status, 401);

    const auto [path, cookie] = signInUpToCallback();
    // Both walks sign in the same user, so the session is all that differs between the two
    // cookies.
    const auto [other, otherCookie] = signInUpToCallback();
    (void)other;
    EXPECT_EQ(callback(path, otherCookie).status, 401) << "a code belongs to its own session";
    const auto withoutKey = request(backend, "GET", path, {{"Cookie", cookie}});
    EXPECT_EQ(withoutKey.status, 401) << "the callback is an api/ request";
}

TEST_F(WebSignInTest, TheCallbackCanBeToldToAnswerBadly) {
    TestClient control(server);
    // What the callback's answer should look like under each variant: whether it parses to an
    // object, whether it holds a refresh token, and whether the API accepts its access token. For
    // "notJson" the last two are not looked at.
    struct Case {
        const char* variant;
        bool json;
        bool refreshToken;
        bool knownKey;
    };
    for (const Case& c :
         {Case{"notJson", false, false, false}, Case{"noRefreshToken", true, false, true},
          Case{"unknownKey", true, true, false}}) {
        SCOPED_TRACE(c.variant);
        // With a count of 1, the fault is spent by this round's callback, so the next round meets
        // only its own variant.
        const auto added = control.control(
            "POST", "/control/faults",
            {{"path", "/api/auth/sign-in-2/*"}, {"count", 1}, {"signIn", c.variant}});
        ASSERT_EQ(added.status, 201) << added.body;
        const auto [path, cookie] = signInUpToCallback();
        const auto answer = callback(path, cookie);
        EXPECT_EQ(answer.status, 200);
        // The last argument turns off exceptions: a body that isn't JSON gives a discarded value,
        // for which is_object() is false.
        const auto json = nlohmann::json::parse(answer.body, nullptr, false);
        EXPECT_EQ(json.is_object(), c.json);
        if (!c.json)
            continue;
        EXPECT_EQ(json.contains("refresh_token"), c.refreshToken);
        TestClient api(server, json["access_token"].get<std::string>());
        api.setApiKey("key-1");
        EXPECT_EQ(api.get("/api/usage").status, c.knownKey ? 200 : 401);
    }
    EXPECT_EQ(control.control("POST", "/control/faults", {{"signIn", "other"}}).status, 400);

    // The identity provider's steps are faulted by their paths like any route.
    ASSERT_EQ(control
                  .control("POST", "/control/faults",
                           {{"path", "/oauth/authorize"}, {"status", 503}, {"count", 1}})
                  .status,
              201);
    const auto verified =
        request(backend, "POST", "/account/verify", keyed, "username=dev&password=pa+ss%26word");
    // The first request uses up the single 503; the same address then answers normally, so the
    // faulted attempt did not spend the sign-in.
    EXPECT_EQ(request(idp, "GET", pathOf(verified.location, idp)).status, 503);
    EXPECT_EQ(request(idp, "GET", pathOf(verified.location, idp)).status, 302);
}

}  // namespace
