/*
 * Exercises the storing of secrets from the raw bytes up to the tokens. QNKeychainManager encodes
 * values into an in-memory backend, QNTokenManager keeps its tokens there as JSON texts with an
 * expiry taken from a hand-set clock, and QNUtilities reads single claims out of a JWT payload.
 * The tests compare the backend's bytes with what the readers return, so the stored format is
 * fixed as well as the round trip. Failures injected into the backend show which calls throw and
 * which only log and return nothing.
 */
#include <gtest/gtest.h>

#include "core/secrets/QNKeychainManager.h"
#include "core/secrets/QNTokenManager.h"
#include "core/secrets/QNUtilities.h"
#include "platform/Dates.h"
#include "support/InMemorySecretBackend.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ScopedLogLevel.h"

using qn::testing::InMemorySecretBackend;
using qn::testing::LogCapture;
using qn::testing::ManualClock;
using Operation = InMemorySecretBackend::Operation;

namespace {

// Used both to build the keychain and to look into the backend directly; with two different names
// the direct lookups would find nothing.
constexpr const char* kService = "com.qnsyncapp.secrets";

// Turns every three bytes into four characters of six bits each and adds no "=" at the end. The
// single byte "u" (0x75) gives the indexes 29 and 16, so the result is "dQ".
std::string base64url(const std::string& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    // Adding to i avoids size() - 2, which would wrap around to a huge unsigned number for inputs
    // shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or above would otherwise be
        // sign-extended and spill ones over its neighbours' bits.
        const uint32_t n =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += alphabet[(n >> s) & 63];
    }
    // One byte left over yields two characters and two bytes yield three. The bits that the input
    // cannot fill are zero.
    if (bytes.size() - i == 1) {
        const uint32_t n = uint8_t(bytes[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

// The last segment is the same constant for every payload and is not computed from the other two.
std::string jwt(const std::string& payload) {
    return base64url(R"({"alg":"RS256"})") + "." + base64url(payload) + ".c2ln";
}

// The order of the members is the order of construction: keychain needs backend, and manager needs
// both keychain and clock. The log capture comes first, so it is in place before the others are
// built and goes away after them.
struct Tokens {
    LogCapture quiet;  // keeps the lines out of the user's log folder
    std::shared_ptr<InMemorySecretBackend> backend = std::make_shared<InMemorySecretBackend>();
    std::shared_ptr<QNKeychainManager> keychain =
        std::make_shared<QNKeychainManager>(kService, backend);
    // The 700 milliseconds make the handling of fractions visible: a lifetime of 3600 seconds ends
    // at 13:00:00.7, and the stored text is expected to be 13:00:00Z, cut and not rounded up.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(
        *qn::dates::parseIso8601("2024-03-01T12:00:00Z") + std::chrono::milliseconds(700));
    QNTokenManager manager{keychain, std::make_shared<QNUtilities>(), clock};

    // Goes past the keychain's decoding, so a test sees the stored bytes with their JSON quotes
    // and escapes.
    std::optional<std::string> raw(const std::string& account) const {
        return backend->bytes(kService, account);
    }
};

}  // namespace

TEST(KeychainManager, TwoEncodingsSideBySide) {
    auto backend = std::make_shared<InMemorySecretBackend>();
    QNKeychainManager keychain(kService, backend);

    keychain.save("abc", "json");
    // save stores JSON, so the quotes are part of the item. retrieveString hands those bytes back
    // unchanged, and only retrieve removes the quotes, so the two pairs of calls must not be
    // mixed.
    EXPECT_EQ(backend->bytes(kService, "json"), "\"abc\"");
    EXPECT_EQ(keychain.retrieveString("json"), "\"abc\"");
    EXPECT_EQ(keychain.retrieve<std::string>("json"), "abc");

    keychain.save("a/b\"c\xc3\xa9", "escaped");
    // The slash is written as \/ while é stays as its two UTF-8 bytes. Another JSON writer setting
    // would give equal values on reading but different bytes here.
    EXPECT_EQ(backend->bytes(kService, "escaped"), "\"a\\/b\\\"c\xc3\xa9\"");
    EXPECT_EQ(keychain.retrieve<std::string>("escaped"), "a/b\"c\xc3\xa9");

    keychain.saveString("a/b", "raw");
    EXPECT_EQ(backend->bytes(kService, "raw"), "a/b");
    EXPECT_EQ(keychain.retrieveString("raw"), "a/b");
    try {
        keychain.retrieve<std::string>("raw");
        // FAIL() records the failure and returns from the test without throwing, so the handler
        // below cannot swallow it.
        FAIL() << "raw text is not JSON";
    } catch (const KeychainError& e) {
        EXPECT_EQ(e.kind(), KeychainError::Kind::decodingFailed);
        EXPECT_NE(e.description().find("Failed to decode data from the secret store. Reason: "),
                  std::string::npos);
        // "Unknown" is the text used when an error carries no reason, so this demands that the
        // parser's reason was passed on.
        EXPECT_EQ(e.description().find("Reason: Unknown"), std::string::npos);
    }
    // An item that does not read as JSON is reported without quoting it.
    keychain.saveString("\"tok3n-s3cret", "secret");
    try {
        keychain.retrieve<std::string>("secret");
        FAIL() << "raw text is not JSON";
    } catch (const KeychainError& e) {
        EXPECT_EQ(e.description().find("s3cret"), std::string::npos) << e.description();
    }

    // A second save under the same account replaces the item instead of failing as a duplicate.
    keychain.save("new", "json");
    EXPECT_EQ(keychain.retrieve<std::string>("json"), "new");
    // nullptr is stored as a JSON null. Reading it as an optional gives nullopt, which differs
    // from a missing item, where the read throws.
    keychain.save(nullptr, "null");
    EXPECT_EQ(keychain.retrieve<std::optional<std::string>>("null"), std::nullopt);
}

TEST(KeychainManager, FailuresAndPresence) {
    auto backend = std::make_shared<InMemorySecretBackend>();
    QNKeychainManager keychain(kService, backend);
    // The lambda returns the error it caught. If nothing is thrown it returns invalidQuery, which
    // is unequal to itemNotFound, so a missing exception fails the comparison too.
    EXPECT_EQ(
        [&] {
            try {
                keychain.retrieveString("missing");
            } catch (const KeychainError& e) {
                return e;
            }
            return KeychainError::invalidQuery();
        }(),
        KeychainError::itemNotFound());
    EXPECT_NO_THROW(keychain.remove("missing"));
    EXPECT_FALSE(keychain.exists("missing"));

    // The byte FF cannot occur in UTF-8, and both ways of saving refuse it. To test reading such
    // bytes, the next step has to write them straight into the backend.
    EXPECT_THROW(keychain.saveString("bad\xff", "k"), KeychainError);
    EXPECT_THROW(keychain.save("bad\xff", "k"), KeychainError);
    backend->write(kService, "k", "\xff\xfe");
    EXPECT_THROW(keychain.retrieveString("k"), KeychainError);
    // Presence does not depend on the content: the item exists although it cannot be read as text.
    EXPECT_TRUE(keychain.exists("k"));

    backend->failAlways(Operation::read, KeychainError::permissionDenied());
    EXPECT_FALSE(keychain.exists("k")) << "a refusal is an answer of no, not an error";

    keychain.saveString("x", "other");
    // The failures must be lifted before the last check, because under a refused read exists
    // answers false anyway and would prove nothing about clearAll.
    backend->clearFailures();
    keychain.clearAll();
    EXPECT_FALSE(keychain.exists("other"));
}

TEST(KeychainError, DescriptionsAndEquality) {
    EXPECT_EQ(KeychainError::unexpectedStatusCode(-50).description(),
              "Secret store error -50: unknown error");
    EXPECT_EQ(KeychainError::unexpectedStatusCode(2, "No such service").description(),
              "Secret store error 2: No such service");
    EXPECT_EQ(KeychainError::encodingFailed().description(),
              "Failed to encode data for the secret store. Reason: Unknown");
    EXPECT_EQ(KeychainError::itemNotFound().description(), "Item not found in the secret store.");
    EXPECT_EQ(KeychainError::duplicateItem().description(),
              "Item already exists in the secret store.");
    EXPECT_EQ(KeychainError::invalidQuery().description(), "Invalid secret store query.");
    // Equality looks at the kind and the status code and leaves the message out, so callers can
    // compare with a freshly made error.
    EXPECT_EQ(KeychainError::unexpectedStatusCode(1), KeychainError::unexpectedStatusCode(1, "x"));
    EXPECT_FALSE(KeychainError::unexpectedStatusCode(1) == KeychainError::unexpectedStatusCode(2));
    EXPECT_EQ(KeychainError::decodingFailed("a"), KeychainError::decodingFailed("b"));
    EXPECT_FALSE(KeychainError::itemNotFound() == KeychainError::duplicateItem());
}

TEST(TokenManager, StoresEveryItemAsJsonTextWithTheExpiryInUtc) {
    Tokens t;
    qn::testing::ScopedLogLevel info("info");
    LogCapture log;
    // The user ID is not passed in but taken from the "sub" claim. The token's own "exp" of 1 has
    // no influence on the stored expiry, which is the clock's time plus 3600 seconds.
    t.manager.storeTokens({jwt(R"({"sub":"user/7","exp":1})"), "refresh/1", 3600, "Bearer"});
    EXPECT_EQ(t.raw("qnAccessToken"), "\"" + jwt(R"({"sub":"user/7","exp":1})") + "\"");
    EXPECT_EQ(t.raw("qnRefreshToken"), "\"refresh\\/1\"");
    EXPECT_EQ(t.raw("qnTokenType"), "\"Bearer\"");
    EXPECT_EQ(t.raw("qnUserID"), "\"user\\/7\"");
    EXPECT_EQ(t.raw("qnTokenExpiry"), "\"2024-03-01T13:00:00Z\"");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INFO] Tokens stored successfully."}));

    EXPECT_EQ(t.manager.getRefreshToken(), "refresh/1");
    EXPECT_EQ(t.manager.getExpiryDate(), qn::dates::parseIso8601("2024-03-01T13:00:00Z"));
}

// Both tokens lack a usable user ID, one because it has no segments and one because its subject is
// a number. The tokens are stored all the same, the earlier ID stays, and each round logs one
// error, hence the count of two.
TEST(TokenManager, TokenWithoutTextSubjectStillStoresAndKeepsTheUserID) {
    Tokens t;
    t.keychain->save("old-user", "qnUserID");
    LogCapture log;
    for (const std::string& access : {std::string("not-a-jwt"), jwt(R"({"sub":42})")}) {
        t.manager.storeTokens({access, "r", 60, "Bearer"});
        EXPECT_EQ(t.manager.getAccessToken(), access);
        EXPECT_EQ(t.raw("qnUserID"), "\"old-user\"");
        EXPECT_TRUE(t.manager.getExpiryDate());
    }
    EXPECT_EQ(
        log.count(
            "[ERROR] Could not extract User ID from access token to store in the secret store."),
        2u);
}

// The refresh token is written before the failing item, while the user ID and the expiry come
// after it. Nothing is rolled back, so a caller that catches the exception must expect a partly
// written set.
TEST(TokenManager, StopsAtTheFirstFailingWrite) {
    Tokens t;
    t.backend->failAlways(Operation::write, KeychainError::unexpectedStatusCode(9), "qnTokenType");
    EXPECT_THROW(t.manager.storeTokens({jwt(R"({"sub":"u"})"), "r", 60, "Bearer"}), KeychainError);
    EXPECT_TRUE(t.raw("qnRefreshToken"));
    EXPECT_FALSE(t.raw("qnUserID"));
    EXPECT_FALSE(t.raw("qnTokenExpiry"));
}

TEST(TokenManager, ClearingKeepsTheUserIDAndAnEmptyStoreIsFine) {
    Tokens t;
    t.manager.storeTokens({jwt(R"({"sub":"u1"})"), "r", 60, "Bearer"});
    LogCapture log;
    t.manager.clearTokens();
    // The second call finds nothing to remove and still counts as a success, so the message is
    // logged twice.
    t.manager.clearTokens();
    EXPECT_EQ(log.count("[INFO] All authentication tokens cleared from the secret store."), 2u);
    for (const char* key : {"qnAccessToken", "qnRefreshToken", "qnTokenType", "qnTokenExpiry"})
        EXPECT_FALSE(t.raw(key)) << key;
    EXPECT_EQ(t.raw("qnUserID"), "\"u1\"");
}

// A missing, malformed or refused item makes a reader return nothing and log one line. That gives
// three lines for missing items, one for the date, two for refusals and one for bad JSON, seven in
// all; the one successful read adds none.
TEST(TokenManager, ReadersNeverThrowAndLogWhy) {
    Tokens t;
    qn::testing::ScopedLogLevel debug("debug");
    LogCapture log;
    EXPECT_FALSE(t.manager.getAccessToken());
    EXPECT_FALSE(t.manager.getRefreshToken());
    EXPECT_FALSE(t.manager.getExpiryDate());
    // Valid JSON, but the text has a space in place of the T and no zone, so it is the date parser
    // that rejects it.
    t.backend->write(kService, "qnTokenExpiry", "\"2024-03-01 13:00:00\"");
    EXPECT_FALSE(t.manager.getExpiryDate());
    // White space around the JSON text is accepted, so an item with a trailing newline still
    // reads.
    t.backend->write(kService, "qnTokenExpiry", " \"2024-03-01T13:00:00Z\"\n");
    EXPECT_EQ(t.manager.getExpiryDate(), qn::dates::parseIso8601("2024-03-01T13:00:00Z"));
    t.backend->failAlways(Operation::read, KeychainError::permissionDenied());
    EXPECT_FALSE(t.manager.getAccessToken());
    EXPECT_FALSE(t.manager.getExpiryDate());
    // Without this the next read would report the refusal again and never reach the JSON parser.
    t.backend->clearFailures();
    t.backend->write(kService, "qnRefreshToken", "not json");
    EXPECT_FALSE(t.manager.getRefreshToken());

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{
                  "[DEBUG] Access token not found in keychain (user may be logged out).",
                  "[DEBUG] Refresh token not found in keychain.",
                  "[DEBUG] Token expiry date not found in keychain.",
                  "[ERROR] Failed to parse date string '2024-03-01 13:00:00' with configured "
                  "formatter.",
                  "[ERROR] Failed to retrieve access token: Permission denied accessing the secret "
                  "store (is the keyring locked?).",
                  "[ERROR] Could not retrieve token expiry date. Error: Permission denied "
                  "accessing the secret store (is the keyring locked?).",
              }));
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // line is the parser's own wording and is left open.
    EXPECT_EQ(lines[6].rfind("[ERROR] Failed to retrieve refresh token: Failed to decode data "
                             "from the secret store. Reason: ",
                             0),
              0u);
}

// Returns a claim with its JSON type kept, or nothing. In the array case nlohmann::json{1} is the
// array [1], not the number 1. In the base64url case the bytes 3F 3F 3E encode as "Pz8-", whose
// last character would be "+" in plain base64, so decoding works only if it is translated.
TEST(DecodeJWT, ReadsOneClaimOfThePayload) {
    LogCapture log;
    EXPECT_EQ(QNUtilities::decodeJWT(jwt(R"({"sub":"u","exp":1700000000})"), "exp"),
              nlohmann::json(1700000000));
    EXPECT_EQ(QNUtilities::decodeJWT(jwt(R"({"sub":"u"})"), "sub"), nlohmann::json("u"));
    EXPECT_FALSE(QNUtilities::decodeJWT(jwt(R"({"sub":"u"})"), "exp"));
    // Only header and payload: accepted.
    EXPECT_EQ(QNUtilities::decodeJWT("x." + base64url(R"({"a":[1]})"), "a"), nlohmann::json{1});
    // A payload that is JSON but not an object: absent, silently.
    EXPECT_FALSE(QNUtilities::decodeJWT(jwt("[1,2]"), "a"));
    // base64url characters are translated.
    EXPECT_EQ(QNUtilities::decodeJWT("h." + base64url("{\"k\":\"\x3f\x3f>\"}") + ".s", "k"),
              nlohmann::json("\x3f\x3f>"));
    // None of the calls so far may log, which separates an absent claim from a token that cannot
    // be read; the three calls below each log one error.
    EXPECT_TRUE(log.lines().empty());

    EXPECT_FALSE(QNUtilities::decodeJWT("no-dots-at-all", "sub"));
    EXPECT_FALSE(QNUtilities::decodeJWT("h.abcde.s", "sub"));  // length 5: three "=" never decode
    // Four characters need no padding, so it is the "!" outside the alphabet that makes this one
    // fail.
    EXPECT_FALSE(QNUtilities::decodeJWT("h.ab!d.s", "sub"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[ERROR] Invalid JWT format: not enough segments.",
                               "[ERROR] Failed to decode JWT payload segment.",
                               "[ERROR] Failed to decode JWT payload segment.",
                           }));
}
