/*
 * Drives JWTValidator with tokens signed by real test keys, while a fake transport plays the
 * identity provider. ValidatorFixture ties together a manual clock, the configuration, the
 * transport and the published key set, and its validate turns the callback into a plain result.
 * The tests follow the order of the checks: token structure and claims first, then the fetch or
 * cache lookup of the key, then the signature. The recorded request count and the captured log
 * lines show at which stage a token was refused. The last tests cover the helpers for key source
 * addresses and base64url by themselves.
 */
#include <gtest/gtest.h>

#include <future>

#include "ServiceFixture.h"
#include "core/secrets/Base64URL.h"
#include "service_client/JWTValidator.h"
#include "service_client/KeySourceAddress.h"
#include "support/FakeHttpTransport.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestSigningKey.h"

using qn::testing::base64URL;
using qn::testing::FakeHttpTransport;
using qn::testing::TestSigningKey;

namespace {

// The fixture's handler compares whole addresses, so the configured discovery address has to equal
// this one. Anything else is answered with 404.
const std::string kDiscovery = "https://id.example/.well-known/openid-configuration";
const std::string kKeySet = "https://id.example/keys";

// Creates one key pair per kind on first use and returns the same one for the rest of the process.
// Tokens and published keys therefore match when both ask for the same kind, and the cost of
// generating RSA keys is paid once. The reference stays valid while other kinds are added, because
// the map holds pointers to the keys.
const TestSigningKey& key(const std::string& kind) {
    static std::map<std::string, std::unique_ptr<TestSigningKey>> keys;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& slot = keys[kind];
    if (!slot)
        slot = std::make_unique<TestSigningKey>(kind);
    return *slot;
}

// A validator whose identity provider publishes `keys` (a JSON array) at
// kKeySet, found through kDiscovery.
struct ValidatorFixture {
    // The validator and claims() read this same clock, which stands still unless a test moves it.
    // That makes limits such as exactly 300 seconds repeatable.
    std::shared_ptr<qn::testing::ManualClock> clock = std::make_shared<qn::testing::ManualClock>();
    std::shared_ptr<qn::testing::FakeConfig> config = qn::testing::serviceConfig();
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    // Declared after the configuration, the transport and the clock because its initializer uses
    // them, and members are initialized in order of declaration.
    std::shared_ptr<JWTValidator> validator =
        std::make_shared<JWTValidator>(config, transport, clock);
    // Guards published, which a test may replace while the handler reads it on another thread.
    std::mutex mutex;
    nlohmann::json published = nlohmann::json::array();

    // The handler keeps a pointer to this fixture and reads the key set at each request, so a
    // later publish takes effect at the next fetch.
    ValidatorFixture() {
        transport->setHandler([this](const HttpRequest& request) {
            if (request.url == kDiscovery)
                return FakeHttpTransport::respond(200,
                                                  nlohmann::json{{"jwks_uri", kKeySet}}.dump());
            if (request.url == kKeySet) {
                std::lock_guard lock(mutex);
                return FakeHttpTransport::respond(200, nlohmann::json{{"keys", published}}.dump());
            }
            return FakeHttpTransport::respond(404);
        });
    }
    // Replaces what the provider serves but leaves the validator's cache as it is. A test uses
    // this to imitate a key rotation.
    void publish(nlohmann::json keys) {
        std::lock_guard lock(mutex);
        published = std::move(keys);
    }

    // A set of claims that passes every check by default: issued now and expiring in an hour. The
    // offsets are seconds relative to the manual clock.
    nlohmann::json claims(double iatOffset = 0, double expOffset = 3600) const {
        const double now = qn::secondsSince1970(clock->now());
        return {{"iss", "https://id.example"},
                {"aud", "api://default"},
                {"sub", "user-1"},
                {"iat", now + iatOffset},
                {"exp", now + expOffset}};
    }
    // Signs with the P-256 test key whatever the key id says, so a test can name an id that is
    // unknown or belongs to another key.
    std::string token(const std::string& kid = "k1") const {
        return key("P-256").token("ES256", kid, claims());
    }

    // Waits until the validator has called back, on whichever thread that happens. There is no
    // time limit, so a validator that does not answer holds the test.
    bool validate(const std::string& token) {
        std::promise<bool> answer;
        validator->validate(token, [&](bool ok) { answer.set_value(ok); });
        return answer.get_future().get();
    }
};

// Builds only the first two segments, without a dot at the end. Callers append a signature, a bare
// dot or nothing, depending on the form they need.
std::string unsignedToken(const nlohmann::json& header, const nlohmann::json& payload) {
    return base64URL(header.dump()) + "." + base64URL(payload.dump());
}

}  // namespace

TEST(JWTClaims, TimeAndIdentityClaimsAreCheckedAtTheirBoundaries) {
    using J = nlohmann::json;
    // One change to a valid set of claims, the verdict it must lead to, and the log line expected
    // when the token is refused.
    struct Case {
        const char* name;
        std::function<void(J&)> change;
        bool trusted;
        std::string line;
    };
    // The claims start with iat equal to the clock, so iat plus or minus 300 is exactly five
    // minutes from now. Both limits are inclusive: 300 s passes and 301 s fails. The text values
    // look far in the future if read as numbers. The iat is nevertheless accepted, so text counts
    // as absent there, while an exp given as text is reported as missing.
    const Case cases[] = {
        {"valid", [](J&) {}, true, ""},
        {"iat exactly 300 s ahead", [](J& c) { c["iat"] = c["iat"].get<double>() + 300; }, true,
         ""},
        {"iat 301 s ahead", [](J& c) { c["iat"] = c["iat"].get<double>() + 301; }, false,
         "[ERROR] JWT Validation Error: Token issued in the future."},
        {"no iat", [](J& c) { c.erase("iat"); }, true, ""},
        {"iat as text", [](J& c) { c["iat"] = "99999999999"; }, true, ""},
        {"exp exactly 300 s behind", [](J& c) { c["exp"] = c["iat"].get<double>() - 300; }, true,
         ""},
        {"exp 301 s behind", [](J& c) { c["exp"] = c["iat"].get<double>() - 301; }, false,
         "[ERROR] JWT Validation Error: Token expired."},
        {"no exp", [](J& c) { c.erase("exp"); }, false,
         "[ERROR] JWT Validation Error: Missing 'exp' claim."},
        {"exp as text", [](J& c) { c["exp"] = "99999999999"; }, false,
         "[ERROR] JWT Validation Error: Missing 'exp' claim."},
        {"no iss", [](J& c) { c.erase("iss"); }, false,
         "[ERROR] JWT Validation Error: Missing 'iss' claim."},
        {"other iss", [](J& c) { c["iss"] = "https://ID.example"; }, false,
         "[ERROR] JWT Validation Error: Invalid Issuer. Expected https://id.example, got "
         "https://ID.example"},
        {"aud as array", [](J& c) { c["aud"] = J::array({"api://default"}); }, false,
         "[ERROR] JWT Validation Error: Missing 'aud' claim."},
        {"other aud", [](J& c) { c["aud"] = "api://other"; }, false,
         "[ERROR] JWT Validation Error: Invalid Audience. Expected api://default, got api://other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case starts with an empty cache and a request count of zero.
        ValidatorFixture f;
        f.publish({key("P-256").jwk("k1")});
        J payload = f.claims();
        c.change(payload);
        qn::testing::LogCapture log;
        EXPECT_EQ(f.validate(key("P-256").token("ES256", "k1", payload)), c.trusted);
        if (!c.trusted) {
            // Compares the whole log, so a refused token must leave exactly one line, naming the
            // first check that failed.
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
            EXPECT_EQ(f.transport->requestCount(), 0u) << "claims fail before any fetch";
        }
    }
}

TEST(JWTClaims, AMissingIssuerSettingRejectsEveryIssuedToken) {
    ValidatorFixture f;
    // Changed after the validator was built, so the test depends on the validator reading the
    // setting from the shared configuration at the time of validation.
    f.config->oidcIssuerValue = "";
    qn::testing::LogCapture log;
    EXPECT_FALSE(f.validate(f.token()));
    EXPECT_TRUE(log.contains(
        "[ERROR] JWT Validation Error: Invalid Issuer. Expected , got https://id.example"));
}

TEST(JWTStructure, MalformedTokensFailWithTheirReason) {
    ValidatorFixture f;
    // Most cases fail before a key is needed. The last two get as far as the signature and need k1
    // to be found.
    f.publish({key("P-256").jwk("k1")});
    const nlohmann::json header = {{"alg", "ES256"}, {"kid", "k1"}};
    struct Case {
        std::string token;
        std::string line;
    };
    // The header can fail at several points: no dots to split at, text that is not base64url,
    // valid base64url whose JSON is an array and not an object, and a kid that is absent or a
    // number. Each of the cases that reach the kid check carries valid claims, so nothing else can
    // be the reason.
    const Case cases[] = {
        {"no-dots-at-all", "[ERROR] JWT Validation Error: Failed to parse JWT parts."},
        {"!!!." + base64URL(f.claims().dump()) + ".sig",
         "[ERROR] JWT Validation Error: Failed to parse JWT parts."},
        {base64URL("[1]") + "." + base64URL(f.claims().dump()) + ".sig",
         "[ERROR] JWT Validation Error: Failed to parse JWT parts."},
        {unsignedToken({{"alg", "ES256"}}, f.claims()) + ".sig",
         "[ERROR] JWT Validation Error: Missing 'kid' in header."},
        {unsignedToken({{"alg", "ES256"}, {"kid", 7}}, f.claims()) + ".sig",
         "[ERROR] JWT Validation Error: Missing 'kid' in header."},
        // Two segments pass the structure and claim checks, then fail the signature.
        {unsignedToken(header, f.claims()),
         "[ERROR] JWT Validation Error: Signature verification failed with key ID (k1): the token "
         "has no signature segment."},
        {unsignedToken(header, f.claims()) + ".",
         "[ERROR] JWT Validation Error: Signature verification failed with key ID (k1): the token "
         "has no signature segment."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        qn::testing::LogCapture log;
        EXPECT_FALSE(f.validate(c.token));
        EXPECT_TRUE(log.contains(c.line)) << testing::PrintToString(log.lines());
    }
}

TEST(JWTSignatures, OnlyAlgorithmsThatFitTheKeyAreAccepted) {
    struct Case {
        const char* name;
        std::string keyKind;
        std::string alg;
        // The optional "alg" member of the published key. Without it the key's type and curve
        // decide which algorithms fit, and with it the token must name the same one.
        std::optional<std::string> jwkAlg;
        bool trusted;
    };
    const Case cases[] = {
        {"RS256", "RSA", "RS256", std::nullopt, true},
        {"RS384", "RSA", "RS384", std::nullopt, true},
        {"RS512 with a matching key alg", "RSA", "RS512", "RS512", true},
        {"PS256", "RSA", "PS256", std::nullopt, true},
        {"PS384", "RSA", "PS384", std::nullopt, true},
        {"PS512", "RSA", "PS512", std::nullopt, true},
        {"ES256", "P-256", "ES256", std::nullopt, true},
        {"ES384", "P-384", "ES384", "ES384", true},
        {"ES512", "P-521", "ES512", std::nullopt, true},
        {"key pinned to another alg", "RSA", "RS256", "PS256", false},
        {"ES384 on a P-256 key", "P-256", "ES384", std::nullopt, false},
        {"ES256 on a P-384 key", "P-384", "ES256", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValidatorFixture f;
        f.publish({key(c.keyKind).jwk("k1", c.jwkAlg)});
        // The published key is also the one that signs, so the last three cases fail because of
        // the algorithm and not because of a wrong key.
        EXPECT_EQ(f.validate(key(c.keyKind).token(c.alg, "k1", f.claims())), c.trusted);
    }
}

TEST(JWTSignatures, ForgedAndUnsecuredTokensAreRefused) {
    ValidatorFixture f;
    // The RSA key is published as k1 and the EC key as k2, so the kid in a token's header selects
    // the type of key it is checked against.
    const nlohmann::json rsaJWK = key("RSA").jwk("k1");
    f.publish({rsaJWK, key("P-256").jwk("k2")});
    const auto claims = f.claims();
    const auto withSignature = [](const std::string& input, const std::string& signature) {
        return input + "." + base64URL(signature);
    };
    struct Case {
        const char* name;
        std::string token;
    };
    const std::string noneInput = unsignedToken({{"alg", "none"}, {"kid", "k1"}}, claims);
    const std::string hsInput = unsignedToken({{"alg", "HS256"}, {"kid", "k1"}}, claims);
    const std::string rsInput = unsignedToken({{"alg", "RS256"}, {"kid", "k1"}}, claims);
    const std::string esInput = unsignedToken({{"alg", "ES256"}, {"kid", "k2"}}, claims);
    const std::string noAlgInput = unsignedToken({{"kid", "k1"}}, claims);
    // A token that would be accepted, made only to take its signature from.
    const std::string genuine = key("RSA").token("RS256", "k1", claims);
    auto otherClaims = claims;
    otherClaims["sub"] = "user-2";
    // Joins a payload naming user-2 to the signature made for user-1. The part from the last dot
    // on, the dot included, is carried over.
    const std::string tampered = unsignedToken({{"alg", "RS256"}, {"kid", "k1"}}, otherClaims) +
                                 genuine.substr(genuine.rfind('.'));
    // The claims are valid throughout, so each refusal has to come from the signature stage. The
    // token without an alg carries a real RSA signature over its own input, which shows that the
    // validator does not fall back to an algorithm of its own choice. The DER case is also signed
    // by the right key, but JWS requires the two numbers of an ECDSA signature as plain
    // fixed-length bytes.
    const Case cases[] = {
        {"alg none with a signature", withSignature(noneInput, "x")},
        // The classic confusion: the public key's text used as an HMAC secret.
        {"HS256 keyed with the public key",
         withSignature(hsInput, qn::testing::hmacSHA256(rsaJWK.dump(), hsInput))},
        {"HS256 keyed with the modulus",
         withSignature(hsInput, qn::testing::hmacSHA256(rsaJWK["n"].get<std::string>(), hsInput))},
        {"no alg", withSignature(noAlgInput, key("RSA").sign("RS256", noAlgInput))},
        {"RS256 on an EC key",
         withSignature(unsignedToken({{"alg", "RS256"}, {"kid", "k2"}}, claims),
                       key("RSA").sign("RS256", rsInput))},
        {"ECDSA signature in DER form",
         withSignature(esInput, key("P-256").signDER("ES256", esInput))},
        {"signed by another key", key("P-384").token("ES256", "k2", claims)},
        {"tampered payload", tampered},
        {"signature not base64url", rsInput + ".***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qn::testing::LogCapture log;
        EXPECT_FALSE(f.validate(c.token));
        // Exactly one such line: the key was found, the signature was rejected, and the failure
        // was reported once.
        EXPECT_EQ(log.count("JWT Validation Error: Signature verification failed with key ID"), 1u)
            << testing::PrintToString(log.lines());
    }
}

TEST(JWTSignatures, KeysWhosePublicParametersMakeNoKeyAreRefused) {
    const auto valid = key("P-256").jwk("k1");
    auto offCurve = valid;
    auto y = *decodeBase64URL(valid["y"].get<std::string>());
    // Flipping the lowest bit of y keeps its length but takes the point off the curve, so only a
    // check of the curve equation can notice it.
    y.back() ^= 1;
    offCurve["y"] = base64URL(y);
    auto shortX = valid;
    // Drops the first byte, leaving 31 of the 32 bytes that a P-256 coordinate must have.
    shortX["x"] = base64URL(decodeBase64URL(valid["x"].get<std::string>())->substr(1));
    auto noModulus = key("RSA").jwk("k1");
    noModulus.erase("n");
    // A symmetric key has no public half and must not be usable for checking a signature, even
    // when its id matches.
    auto octKey = nlohmann::json{{"kty", "oct"}, {"kid", "k1"}, {"k", "c2VjcmV0"}};
    for (const auto& jwk : {offCurve, shortX, noModulus, octKey}) {
        SCOPED_TRACE(jwk.dump());
        ValidatorFixture f;
        f.publish({jwk});
        const std::string alg = jwk["kty"] == "RSA" ? "RS256" : "ES256";
        // The signer is the undamaged key of the fitting type. For the symmetric key the P-256 key
        // signs, so the token itself is well formed in every case.
        const auto& signer = jwk["kty"] == "RSA" ? key("RSA") : key("P-256");
        EXPECT_FALSE(f.validate(signer.token(alg, "k1", f.claims())));
    }
}

TEST(JWTKeySet, TheKeySetIsFetchedOnceAndACachedKeyAnswersBeforeValidateReturns) {
    ValidatorFixture f;
    f.publish({key("P-256").jwk("k1")});
    EXPECT_TRUE(f.validate(f.token()));
    // Two requests make up one fetch: the discovery document and then the key set it points to.
    EXPECT_EQ(f.transport->requestCount(), 2u);
    std::optional<bool> answer;
    std::thread::id answeredOn;
    // Calls the validator directly, because the fixture's validate would wait and so hide an
    // answer that arrives later. The checks below read the result with no waiting in between.
    f.validator->validate(f.token(), [&](bool ok) {
        answer = ok;
        answeredOn = std::this_thread::get_id();
    });
    EXPECT_EQ(answer, true);
    // With the key in the cache the callback runs on the calling thread, inside validate. A caller
    // therefore must not hold a lock there that its callback also takes.
    EXPECT_TRUE(answeredOn == std::this_thread::get_id());
    EXPECT_EQ(f.transport->requestCount(), 2u);
    const auto requests = f.transport->requests();
    EXPECT_EQ(requests[0].url, kDiscovery);
    EXPECT_EQ(requests[1].url, kKeySet);
    EXPECT_TRUE(requests[0].headers.empty()) << "the agent's headers stay off these fetches";
}

TEST(JWTKeySet, AnUnknownKeyIdRefetchesOnceAndPicksUpARotatedKey) {
    ValidatorFixture f;
    f.publish({key("P-256").jwk("old")});
    EXPECT_TRUE(f.validate(f.token("old")));
    // The old key stays in the set and the new one joins it. The validator still holds the earlier
    // set in its cache and learns of the change only through the miss.
    f.publish({key("P-256").jwk("old"), key("P-256").jwk("new")});
    qn::testing::LogCapture log;
    EXPECT_TRUE(f.validate(f.token("new")));
    // Two requests for the first fetch and two for the refresh, which starts again at the
    // discovery document.
    EXPECT_EQ(f.transport->requestCount(), 4u);
    EXPECT_TRUE(log.contains("[INFO] Key ID new not found in cache. Forcing JWKS refresh."));
}

TEST(JWTKeySet, AKeyIdTheProviderNeverPublishedFailsAfterOneRefetch) {
    ValidatorFixture f;
    f.publish({key("P-256").jwk("k1")});
    qn::testing::LogCapture log;
    EXPECT_FALSE(f.validate(f.token("ghost")));
    // The refresh happens once per validation, even though the set had been fetched just before.
    // This bounds the requests that a token with an invented id can cause.
    EXPECT_EQ(f.transport->requestCount(), 4u) << "no cache: fetch, miss, fetch again";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[INFO] Key ID ghost not found in cache. Forcing JWKS refresh.",
                               "[ERROR] JWT Validation Error: Token signature key ID (ghost) not "
                               "found in trusted JWKS after refresh.",
                           }));
    // A failed lookup must not empty the cache: k1 is answered from it and the count stays at 4.
    EXPECT_TRUE(f.validate(f.token("k1"))) << "the refetched set stays cached";
    EXPECT_EQ(f.transport->requestCount(), 4u);
}

TEST(JWTKeySet, TheFirstKeyWithTheIdIsTheOneUsed) {
    const auto signer = key("P-256").jwk("k1");
    const auto other = key("P-384").jwk("k1");
    // Two keys share the id k1, and the token is signed by the P-256 one. With the P-384 key first
    // the token is refused, so the validator does not go on to try the second key.
    for (bool signerFirst : {false, true}) {
        ValidatorFixture f;
        // A braced list of two JSON objects becomes a JSON array, which keeps the order given
        // here.
        f.publish(signerFirst ? nlohmann::json{signer, other} : nlohmann::json{other, signer});
        EXPECT_EQ(f.validate(f.token("k1")), signerFirst);
    }
}

TEST(JWTKeySet, KeysComeOnlyFromHttpsAnswersWithASuccessStatus) {
    struct Case {
        const char* name;
        std::string discoveryURL;
        std::function<HttpResult(const HttpRequest&)> answer;
        // The expected number of requests tells where the validator stopped: 0 before asking at
        // all, 1 after the discovery document, 2 after the key set.
        size_t requests;
        bool trusted;
    };
    const auto keysBody = [] { return nlohmann::json{{"keys", {key("P-256").jwk("k1")}}}.dump(); };
    // Builds a handler for one case. It captures by copy, because it runs after the arguments of
    // this call are gone.
    const auto serve = [&](std::string jwksURI, long discoveryStatus, long keysStatus,
                           std::string effective = "") {
        return [=](const HttpRequest& request) {
            // Matches by ending because the discovery host differs between the cases. Every other
            // address is answered with the key set.
            if (request.url.ends_with("openid-configuration")) {
                return FakeHttpTransport::respond(discoveryStatus,
                                                  nlohmann::json{{"jwks_uri", jwksURI}}.dump());
            }
            auto result = FakeHttpTransport::respond(keysStatus, keysBody());
            // Sets the address the answer is said to come from, as after a redirect. The validator
            // must judge this one too and not only the address it asked for.
            result.response->effectiveURL = effective;
            return result;
        };
    };
    const Case cases[] = {
        {"https throughout", kDiscovery, serve(kKeySet, 200, 200), 2, true},
        {"plain http discovery", "http://id.example/.well-known/openid-configuration",
         serve(kKeySet, 200, 200), 0, false},
        {"plain http key set", kDiscovery, serve("http://id.example/keys", 200, 200), 1, false},
        {"key set redirected to plain http", kDiscovery,
         serve(kKeySet, 200, 200, "http://evil.example/keys"), 2, false},
        {"discovery answered 500", kDiscovery, serve(kKeySet, 500, 200), 1, false},
        {"key set answered 404", kDiscovery, serve(kKeySet, 200, 404), 2, false},
        {"loopback http", "http://127.0.0.1:8080/.well-known/openid-configuration",
         serve("http://localhost:8080/keys", 200, 200), 2, true},
        {"loopback IPv6", "http://[::1]:8080/.well-known/openid-configuration",
         serve("http://127.8.9.10/keys", 200, 200), 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValidatorFixture f;
        f.config->oidcDiscoveryURLValue = c.discoveryURL;
        f.transport->setHandler(c.answer);
        qn::testing::LogCapture log;
        EXPECT_EQ(f.validate(f.token()), c.trusted);
        // A failed fetch is not retried.
        EXPECT_EQ(f.transport->requestCount(), c.requests);
        if (!c.trusted) {
            // The caller sees the same final reason for each kind of failed fetch, and it is
            // logged once.
            EXPECT_EQ(log.count("[ERROR] JWT Validation Error: Failed to fetch JWKS."), 1u);
        }
    }
}

TEST(JWTKeySet, MissingOrMalformedDiscoveryAddressesAndDocumentsFail) {
    for (const std::string address : {"", "not an address", "https://"}) {
        SCOPED_TRACE(address);
        ValidatorFixture f;
        f.config->oidcDiscoveryURLValue = address;
        qn::testing::LogCapture log;
        EXPECT_FALSE(f.validate(f.token()));
        // The address is judged before anything is sent: the log holds just these two lines and
        // the transport has seen no request.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "[ERROR] Invalid Discovery URL",
                                   "[ERROR] JWT Validation Error: Failed to fetch JWKS.",
                               }));
        EXPECT_EQ(f.transport->requestCount(), 0u);
    }
    // Well-formed JSON of the wrong shape: keys as an object, a number among the keys, an array at
    // the top, and a jwks_uri that is a number. The second one also shows that one bad entry makes
    // the set unusable for k1.
    for (const std::string keySet :
         {R"({"keys":{}})", R"({"keys":[{"kid":"k1"},5]})", "[]", R"({"jwks_uri":5})"}) {
        SCOPED_TRACE(keySet);
        ValidatorFixture f;
        f.transport->setHandler([&](const HttpRequest& request) {
            // The document that mentions jwks_uri is served as the discovery answer. The others
            // are served as the key set behind a valid discovery document.
            if (request.url == kDiscovery && keySet.find("jwks_uri") != std::string::npos)
                return FakeHttpTransport::respond(200, keySet);
            if (request.url == kDiscovery)
                return FakeHttpTransport::respond(200,
                                                  nlohmann::json{{"jwks_uri", kKeySet}}.dump());
            return FakeHttpTransport::respond(200, keySet);
        });
        // Besides the refusal this shows that the callback still comes, since the fixture's
        // validate waits for it.
        EXPECT_FALSE(f.validate(f.token()));
    }
}

TEST(KeySourceAddresses, HttpsEverywherePlainHttpOnlyOnThisMachine) {
    const std::pair<const char*, KeySourceAddress> cases[] = {
        {"https://id.example/keys", KeySourceAddress::accepted},
        {"HTTPS://id.example/keys", KeySourceAddress::accepted},
        {"http://localhost:9000/keys", KeySourceAddress::accepted},
        {"http://LOCALHOST/keys", KeySourceAddress::accepted},
        {"http://127.0.0.1/keys", KeySourceAddress::accepted},
        {"http://[::1]/keys", KeySourceAddress::accepted},
        {"http://id.example/keys", KeySourceAddress::insecure},
        {"http://127.0.0.1.evil.example/keys", KeySourceAddress::insecure},
        {"http://[::ffff:10.0.0.1]/keys", KeySourceAddress::insecure},
        {"ftp://id.example/keys", KeySourceAddress::insecure},
        {"", KeySourceAddress::invalid},
        {"id.example/keys", KeySourceAddress::invalid},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(classifyKeySourceAddress(address), expected) << address;
}

TEST(Base64URL, DecodesWithOrWithoutPaddingAndRejectsAnythingElse) {
    EXPECT_EQ(decodeBase64URL(""), "");
    // Six characters carry 36 bits, which give four bytes and four bits left over. The two padding
    // characters in the next check are optional.
    EXPECT_EQ(decodeBase64URL("Zm9vYg"), "foob");
    EXPECT_EQ(decodeBase64URL("Zm9vYg=="), "foob");
    // "-" is 62, "_" is 63 and "8" is 60 in this alphabet. Their 18 bits give the bytes fb and ff,
    // with two zero bits left over.
    EXPECT_EQ(decodeBase64URL("-_8"), "\xfb\xff");
    // Five characters leave one over, whose 6 bits cannot fill a byte. The others hold a space,
    // padding in the middle, and one padding character too many.
    for (const char* bad : {"Zm9vY", "Zm 9v", "Zm=9v", "Zm9vYg==="})
        EXPECT_EQ(decodeBase64URL(bad), std::nullopt) << bad;
}
