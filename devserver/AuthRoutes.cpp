// Token refresh and logout, and the identity provider's discovery document
// and key set.
#include "HttpSupport.h"
#include "JsonFields.h"
#include "Services.h"
#include "UserTokens.h"

namespace qn::devserver {

// The handlers keep a reference to the services, so these must outlive the router. The two
// discovery routes at the end ask for no credentials.
void addAuthRoutes(Router& router, Services& s) {
    router.add("POST", "/api/auth/refresh-token", [&s](RequestContext& ctx) {
        requireApiKey(s, ctx);
        // The refresh token itself names the user here, so no access token is needed and one that
        // has run out does not block the refresh.
        const auto token = fields::requiredText(ctx.jsonBody(), "refresh_token");
        http::sendJson(ctx.res, 200, tokenPairJson(s.auth.refresh(token)));
    });
    router.add("POST", "/api/auth/logout", [&s](RequestContext& ctx) {
        const auto user = requireUser(s, ctx);
        const auto token = fields::requiredText(ctx.jsonBody(), "refresh_token");
        // Passing the user along limits the revocation to that user's own token; the answer is 204
        // even when nothing matched.
        s.auth.logout(user, token);
        ctx.res.status = 204;
    });
    router.add("GET", "/.well-known/openid-configuration", [&s](RequestContext& ctx) {
        http::sendJson(ctx.res, 200,
                       {{"issuer", s.options.auth.issuer},
                        {"jwks_uri", s.baseUrl + "/.well-known/jwks.json"},
                        {"id_token_signing_alg_values_supported", {"RS256"}}});
    });
    router.add("GET", "/.well-known/jwks.json",
               [&s](RequestContext& ctx) { http::sendJson(ctx.res, 200, s.data.keys.keySet()); });
}

}  // namespace qn::devserver
