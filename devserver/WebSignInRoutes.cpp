// The web sign-in, as a browser meets it: the back end's sign-in form, its
// check of the password (a session cookie), a round trip through the
// identity provider's pages on a second origin, and the callback on the back
// end that answers with the token pair. The redirect chain mixes the kinds a
// client must handle: a 307 after the form's POST (relative), a 303 to the
// identity provider, a relative 302 there and an absolute 302 back.
#include "ApiError.h"
#include "Crypto.h"
#include "HttpSupport.h"
#include "Services.h"
#include "UserTokens.h"
#include "WebPages.h"

namespace qn::devserver {

namespace {

constexpr const char* kSessionCookie = "coffer_session";
// The identity provider compares the redirect address with the base URL plus this path, and the
// same constant registers the route, so the two cannot drift apart.
constexpr const char* kCallbackPath = "/api/auth/sign-in-2/callback";

void sendForm(httplib::Response& res, int status, const std::string& error) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(pages::signInForm(error), "text/html; charset=utf-8");
}

// Returns the first cookie of that name, or an empty string. In "a=1; coffer_session=xyz" the
// first piece is "a=1"; the second starts after the semicolon, loses its leading space and yields
// "xyz". Including "=" in the comparison keeps a longer name with the same beginning from
// matching.
std::string cookieValue(const httplib::Request& req, const std::string& name) {
    const std::string header = req.get_header_value("Cookie");
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(start, end - start);
        // For a piece of spaces only, the search gives npos and the erase empties the whole piece.
        pair.erase(0, pair.find_first_not_of(' '));
        if (pair.starts_with(name + "="))
            return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return "";
}

std::string encoded(const std::string& text) {
    return httplib::detail::encode_query_param(text);
}

// An access token naming a key the key set does not hold.
std::string withUnknownKey(const std::string& token) {
    // The first and last dots bound the payload, which is kept with its leading dot: for "h.p.s"
    // they are at 1 and 3, and the middle part is ".p". The claims therefore stay as issued while
    // the header and the signature are replaced.
    const auto dot = token.find('.');
    const auto last = token.rfind('.');
    const nlohmann::json header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", crypto::randomHex(16)}};
    // 256 bytes is the length of an RS256 signature made with a 2048-bit key, so the token keeps a
    // plausible shape.
    return crypto::base64UrlEncode(header.dump()) + token.substr(dot, last - dot) + "." +
           crypto::base64UrlEncode(crypto::randomBytes(256));
}

void sendTokens(Services& s, RequestContext& ctx, const std::string& userId) {
    ctx.res.set_header("Cache-Control", "no-store");
    // Without a fault the variant is empty and equals none of the names below, so the normal
    // answer goes out.
    const auto variant = ctx.fault ? ctx.fault->signIn : std::nullopt;
    // Returns before a pair is issued, so this variant creates no tokens.
    if (variant == "notJson") {
        ctx.res.set_content("<html><body>Signed in.</body></html>", "text/html");
        return;
    }
    auto json = tokenPairJson(s.auth.issue(userId));
    if (variant == "noRefreshToken")
        json.erase("refresh_token");
    if (variant == "unknownKey")
        json["access_token"] = withUnknownKey(json["access_token"].get<std::string>());
    http::sendJson(ctx.res, 200, json);
}

void addBackendPages(Router& router, Services& s) {
    router.add("GET", "/account", [](RequestContext& ctx) {
        ctx.res.set_content(pages::accountPage(), "text/html; charset=utf-8");
    });
    router.add("GET", "/agreement", [](RequestContext& ctx) {
        ctx.res.set_content(pages::agreementPage(), "text/html; charset=utf-8");
    });
    router.add("GET", "/account/sign-in",
               [](RequestContext& ctx) { sendForm(ctx.res, 200, std::string()); });
    // The form's POST moves on with its method and body.
    router.add("POST", "/account/sign-in", [](RequestContext& ctx) {
        ctx.res.status = 307;
        // Relative to /account/sign-in this resolves to /account/verify.
        ctx.res.set_header("Location", "verify");
    });
    router.add("POST", "/account/verify", [&s](RequestContext& ctx) {
        // Set before the read, so the flag stands even if reading throws.
        ctx.bodyRead = true;
        const auto body =
            http::readBody(ctx.req, ctx.reader, http::kMaxJsonBody, ctx.closeConnection);
        httplib::Params form;
        httplib::detail::parse_query_text(body, form);
        const auto field = [&](const char* key) {
            const auto found = form.find(key);
            return found == form.end() ? std::string() : found->second;
        };
        const auto user = s.data.users.findByName(field("username"));
        // An unknown name and a wrong password get the same answer, so the form does not reveal
        // which names exist. A missing field reads as an empty string.
        if (!user || !s.data.passwords.matches(user->id, field("password"))) {
            sendForm(ctx.res, 401, "The user name or password is not correct.");
            return;
        }
        // The session comes first because the state is bound to it; the callback later demands
        // both.
        const std::string session = s.webSignIn.openSession(user->id);
        const std::string state = s.webSignIn.beginSignIn(session);
        // SameSite=Lax still lets the browser send the cookie when the identity provider's
        // redirect brings it back with a top-level GET, which the callback depends on.
        ctx.res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                             "; Path=/; HttpOnly; SameSite=Lax");
        // A 303 makes the client continue with GET, so the posted password is not repeated to the
        // identity provider, as a 307 would do.
        ctx.res.status = 303;
        ctx.res.set_header("Location", s.identityProviderUrl + "/oauth/authorize?state=" + state +
                                           "&redirect_uri=" + encoded(s.baseUrl + kCallbackPath));
    });
    router.add("GET", kCallbackPath, [&s](RequestContext& ctx) {
        requireApiKey(s, ctx);
        // Missing parameters or a missing cookie become empty strings and go through the same
        // lookup as wrong ones, ending in the 401 below.
        const auto userId =
            s.webSignIn.redeem(ctx.query("code").value_or(""), ctx.query("state").value_or(""),
                               cookieValue(ctx.req, kSessionCookie));
        if (!userId)
            throw ApiError(401, "Sign-in session not recognised");
        sendTokens(s, ctx, *userId);
    });
}

void addIdentityProviderPages(Router& router, Services& s) {
    router.add("GET", "/oauth/authorize", [&s](RequestContext& ctx) {
        const auto state = ctx.query("state").value_or("");
        const auto redirect = ctx.query("redirect_uri").value_or("");
        // Checked before a code is issued, so a request with another redirect address leaves no
        // code behind.
        if (redirect != s.baseUrl + kCallbackPath)
            throw ApiError(400, "Unknown redirect_uri");
        const auto code = s.webSignIn.issueCode(state);
        if (!code)
            throw ApiError(400, "Unknown sign-in");
        ctx.res.status = 302;
        // `state` needs no encoding here: issueCode has just found it among the hex keys that were
        // handed out. The relative target resolves to /oauth/continue.
        ctx.res.set_header("Location", "continue?code=" + *code + "&state=" + state);
    });
    router.add("GET", "/oauth/continue", [&s](RequestContext& ctx) {
        ctx.res.status = 302;
        // These values come straight from the request, so they are encoded to keep an ampersand in
        // one from starting a new parameter. The target is built from the base URL, not taken from
        // the request.
        ctx.res.set_header("Location", s.baseUrl + kCallbackPath +
                                           "?code=" + encoded(ctx.query("code").value_or("")) +
                                           "&state=" + encoded(ctx.query("state").value_or("")));
    });
}

}  // namespace

void addWebSignInRoutes(Router& backend, Router& identityProvider, Services& services) {
    addBackendPages(backend, services);
    addIdentityProviderPages(identityProvider, services);
}

}  // namespace qn::devserver
