// Identity: the discovery document and key set, access tokens as the client
// validates them, refresh-token rotation and revocation, logout, the API key.
#include <gmock/gmock.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <chrono>

#include "Crypto.h"
#include "TestClient.h"
#include "platform/Dates.h"

using namespace qn::devserver;
using namespace qn::devserver::test;
using ::testing::HasSubstr;

namespace {

// A token taken apart for checking. input keeps the encoded "header.payload" text exactly as
// received, because the signature covers those characters and not the parsed JSON; signature holds
// the decoded bytes.
struct Jwt {
    nlohmann::json header, claims;
    std::string input, signature;
};

// Needs a well-formed token: two dots and base64url parts, the first two holding JSON. For
// "aa.bb.cc" the dots are at 2 and 5, so the claims are the 5 - 2 - 1 = 2 characters from index 3,
// and input is "aa.bb".
Jwt split(const std::string& token) {
    const auto a = token.find('.'), b = token.rfind('.');
    return {nlohmann::json::parse(*crypto::base64UrlDecode(token.substr(0, a))),
            nlohmann::json::parse(*crypto::base64UrlDecode(token.substr(a + 1, b - a - 1))),
            token.substr(0, b), *crypto::base64UrlDecode(token.substr(b + 1))};
}

// Verifies an RS256 signature with the key set's "n" and "e", independently
// of the server's own code.
bool verifyWithJwk(const nlohmann::json& jwk, const Jwt& jwt) {
    const auto n = *crypto::base64UrlDecode(jwk["n"].get<std::string>());
    const auto e = *crypto::base64UrlDecode(jwk["e"].get<std::string>());
    // The key set carries both numbers as big-endian bytes, the order BN_bin2bn reads.
    BIGNUM* bn =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), int(n.size()), nullptr);
    BIGNUM* be =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), int(e.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // The builder only refers to the numbers until OSSL_PARAM_BLD_to_param copies them, so they
    // must not be freed before that.
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // Stays null if the key cannot be built, and the check below then returns false without using
    // it.
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(kctx);
    EVP_PKEY_fromdata(kctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Only a result of 1 means success. OpenSSL reports a mismatch as 0 and some errors as
    // negative values, which would count as true without the comparison.
    const bool ok =
        key && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(
            md, reinterpret_cast<const unsigned char*>(jwt.signature.data()), jwt.signature.size(),
            reinterpret_cast<const unsigned char*>(jwt.input.data()), jwt.input.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(kctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn);
    BN_free(be);
    return ok;
}

// Finds the key set the way a client does, through the jwks_uri of the discovery document, and
// picks the key by its id. Returns a JSON null when the id is not published, which callers test
// with is_null().
nlohmann::json keyFor(TestClient& anon, const std::string& kid) {
    const auto discovery = anon.get("/.well-known/openid-configuration").json;
    const std::string jwks = discovery["jwks_uri"];
    const auto keySet = anon.fetch(jwks).json;
    for (const auto& key : keySet["keys"]) {
        if (key["kid"] == kid)
            return key;
    }
    return nullptr;
}

// Real time, since the server stamps its tokens from a running clock; comparisons therefore allow
// 30 s either way.
int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TEST_F(DevServerTest, AccessTokensCarryTheClaimsAndVerifyWithThePublishedKey) {
    TestClient anon(server);
    const auto discovery = anon.get("/.well-known/openid-configuration");
    ASSERT_EQ(discovery.status, 200);
    EXPECT_EQ(discovery.json["issuer"], server.issuer());
    EXPECT_EQ(discovery.json["jwks_uri"], server.baseUrl() + "/.well-known/jwks.json");

    const auto jwt = split(alice.accessToken);
    EXPECT_EQ(jwt.header["alg"], "RS256");
    EXPECT_EQ(jwt.claims["iss"], server.issuer());
    EXPECT_EQ(jwt.claims["aud"], server.audience());
    // JWT allows the audience to be a string or an array; this pins the string form.
    EXPECT_TRUE(jwt.claims["aud"].is_string());
    EXPECT_EQ(jwt.claims["sub"], alice.userId);
    EXPECT_NEAR(jwt.claims["iat"].get<double>(), double(nowSeconds()), 30);
    EXPECT_EQ(jwt.claims["exp"].get<int64_t>() - jwt.claims["iat"].get<int64_t>(), 3600);

    const auto key = keyFor(anon, jwt.header["kid"]);
    ASSERT_FALSE(key.is_null());
    EXPECT_EQ(key["kty"], "RSA");
    EXPECT_TRUE(verifyWithJwk(key, jwt));
    auto tampered = jwt;
    // Flips one bit in the signed text and leaves the signature alone. verifyWithJwk hashes the
    // text without decoding it, so the altered character need not be valid base64url.
    tampered.input[tampered.input.size() - 2] ^= 1;
    EXPECT_FALSE(verifyWithJwk(key, tampered));
}

TEST_F(DevServerTest, RequestsWithoutAGoodAccessTokenAre401) {
    // A negative lifetime yields a token that has already expired when it is issued, so the test
    // need not wait.
    const auto expired =
        api.control("POST", "/control/tokens", {{"user", "alice"}, {"accessTtl", -5}});
    // Changes the subject but keeps the old signature. The token still parses, so it gets past the
    // format check and is refused for its signature.
    auto forged = split(alice.accessToken);
    forged.claims["sub"] = "someone-else";
    const std::string forgedToken = crypto::base64UrlEncode(forged.header.dump()) + "." +
                                    crypto::base64UrlEncode(forged.claims.dump()) + "." +
                                    crypto::base64UrlEncode(forged.signature);

    // Each token is paired with words from its error, so a refusal for the wrong reason fails too.
    // A refresh token used as a bearer token counts as malformed.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "Missing bearer token"},      {"not-a-jwt", "malformed"},
        {forgedToken, "signature"},        {expired.json["access_token"], "expired"},
        {alice.refreshToken, "malformed"},
    };
    for (const auto& [token, words] : cases) {
        TestClient client(server, token);
        for (const auto& r : {client.get("/api/coffer"), client.get("/api/usage"),
                              client.post("/api/coffer/projects", {{"title", "x"}})}) {
            EXPECT_EQ(r.status, 401) << token;
            EXPECT_THAT(r.error(), HasSubstr(words)) << token;
        }
    }
    // The loop also tried to create projects; a total of 0 shows that no refused request left
    // anything behind.
    EXPECT_EQ(api.get("/api/coffer").json["total"], 0);
}

TEST_F(DevServerTest, TokensOfAnotherIssuerOrAudienceAre401) {
    // A second server that issues tokens for another audience. The user name is the same on both,
    // so the refusal cannot come from an unfamiliar name.
    qn::testing::DevServer other({true, {"--audience", "api://elsewhere"}});
    const auto foreign = other.createUser("alice");
    TestClient client(server, foreign.accessToken);
    EXPECT_EQ(client.get("/api/coffer").status, 401);
}

TEST_F(DevServerTest, RefreshRotatesTheRefreshToken) {
    TestClient anon(server);
    auto r = anon.post("/api/auth/refresh-token", {{"refresh_token", alice.refreshToken}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["token_type"], "Bearer");
    EXPECT_EQ(r.json["expires_in"], 3600);
    const std::string newRefresh = r.json["refresh_token"];
    EXPECT_NE(newRefresh, alice.refreshToken);
    EXPECT_EQ(split(r.json["access_token"]).claims["sub"], alice.userId);
    EXPECT_EQ(TestClient(server, r.json["access_token"]).get("/api/coffer").status, 200);

    // Each refresh token works once: the first use replaced it, so repeating it is refused as
    // revoked.
    auto again = anon.post("/api/auth/refresh-token", {{"refresh_token", alice.refreshToken}});
    EXPECT_EQ(again.status, 401);
    EXPECT_THAT(again.error(), HasSubstr("revoked"));
    // Reusing the old token did not invalidate its successor, which still refreshes.
    EXPECT_EQ(anon.post("/api/auth/refresh-token", {{"refresh_token", newRefresh}}).status, 200);
}

TEST_F(DevServerTest, RefusedRefreshesNameTheReason) {
    TestClient anon(server);
    // The expired token was really issued, so it is told apart from one the server has never seen.
    const auto expired =
        api.control("POST", "/control/tokens", {{"user", "alice"}, {"refreshTtl", -1}});
    const std::vector<std::pair<std::string, std::string>> cases{
        {"never-issued", "invalid"},
        {expired.json["refresh_token"], "expired"},
    };
    for (const auto& [token, word] : cases) {
        auto r = anon.post("/api/auth/refresh-token", {{"refresh_token", token}});
        EXPECT_EQ(r.status, 401);
        EXPECT_THAT(r.error(), HasSubstr(word));
    }
    // The field name is wrong, so the request itself is invalid: 400 with an error under the
    // expected field, where a refused token gives 401.
    auto malformed = anon.post("/api/auth/refresh-token", {{"refreshToken", alice.refreshToken}});
    EXPECT_EQ(malformed.status, 400);
    EXPECT_TRUE(malformed.json["errors"].contains("refresh_token"));
}

TEST_F(DevServerTest, LogoutRevokesTheRefreshTokenAndIsRepeatable) {
    const auto second = server.createUser("alice");
    auto r = api.post("/api/auth/logout", {{"refresh_token", alice.refreshToken}});
    EXPECT_EQ(r.status, 204);
    // Logging out with a token that is already revoked gives 204 again, so a client can repeat the
    // call.
    EXPECT_EQ(api.post("/api/auth/logout", {{"refresh_token", alice.refreshToken}}).status, 204);

    TestClient anon(server);
    auto refused = anon.post("/api/auth/refresh-token", {{"refresh_token", alice.refreshToken}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_THAT(refused.error(), HasSubstr("revoked"));
    // Only that token: another session of the same user goes on.
    EXPECT_EQ(anon.post("/api/auth/refresh-token", {{"refresh_token", second.refreshToken}}).status,
              200);
    // Another user cannot revoke it.
    TestClient bob(server, server.createUser("bob").accessToken);
    const auto third = server.createUser("alice");
    // The answer to bob is not checked; the proof is that alice's token still refreshes
    // afterwards.
    bob.post("/api/auth/logout", {{"refresh_token", third.refreshToken}});
    EXPECT_EQ(anon.post("/api/auth/refresh-token", {{"refresh_token", third.refreshToken}}).status,
              200);
}

TEST(DevServerApiKey, ConfiguredKeyIsRequiredOnApiRequests) {
    qn::testing::DevServer server({true, {"--api-key", "k3y"}});
    const auto alice = server.createUser("alice");
    TestClient api(server, alice.accessToken);
    // The access token is valid here, so the refusal comes from the missing key alone: the key is
    // needed in addition to the token.
    auto refused = api.get("/api/coffer");
    EXPECT_EQ(refused.status, 401);
    EXPECT_THAT(refused.error(), HasSubstr("API key"));
    EXPECT_EQ(api.post("/api/auth/refresh-token", {{"refresh_token", alice.refreshToken}}).status,
              401);
    // Discovery and key set stay open.
    EXPECT_EQ(api.get("/.well-known/jwks.json").status, 200);

    api.setApiKey("k3y");
    EXPECT_EQ(api.get("/api/coffer").status, 200);
    // The same refresh token was refused above for lack of a key. It works now, so that refusal
    // did not use it up.
    EXPECT_EQ(api.post("/api/auth/refresh-token", {{"refresh_token", alice.refreshToken}}).status,
              200);
    api.setApiKey("wrong");
    EXPECT_EQ(api.get("/api/coffer").status, 401);
}

TEST_F(DevServerTest, UsageAnswersWithTheServersDateEvenWhenRefused) {
    // HEAD returns the headers without a body, which is enough to read the server's time.
    auto head = api.head("/api/usage");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    const auto date = qn::dates::parseHttp(head.header("Date"));
    ASSERT_TRUE(date.has_value()) << head.header("Date");
    EXPECT_NEAR(
        double(std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count()),
        double(nowSeconds()), 30);
    // This client has no token, and the Date header must still be there and parse.
    EXPECT_TRUE(qn::dates::parseHttp(TestClient(server).head("/api/usage").header("Date")));

    auto usage = api.get("/api/usage");
    // The whole document is compared, so an extra field would fail as well. The limit is 10 *
    // 1024^3 = 10737418240.
    EXPECT_EQ(usage.json,
              nlohmann::json::parse(
                  R"({"usage":{"storage":{"total":0}},"plan":{"storageLimit":10737418240}})"));
}

TEST_F(DevServerTest, RotatedKeysArePublishedAndOldTokensFollowPublication) {
    TestClient anon(server);
    const std::string oldKid = split(alice.accessToken).header["kid"];
    const std::string newKid = api.control("POST", "/control/keys/rotate", {}).json["kid"];
    EXPECT_NE(newKid, oldKid);
    // Asks for new tokens after the rotation, while the fixture's own token remains signed with
    // the old key.
    const auto fresh = server.createUser("alice");
    EXPECT_EQ(split(fresh.accessToken).header["kid"], newKid);
    // Rotation alone changes only the signing key. The old one stays published, so tokens signed
    // with it are still accepted.
    EXPECT_FALSE(keyFor(anon, oldKid).is_null());
    EXPECT_EQ(api.get("/api/coffer").status, 200);

    // Once the old key is withdrawn, the same token that just passed gets 401, although nothing in
    // the token has changed.
    api.control("POST", "/control/keys/rotate", {{"unpublishOld", true}});
    EXPECT_TRUE(keyFor(anon, oldKid).is_null());
    EXPECT_EQ(api.get("/api/coffer").status, 401);
}
