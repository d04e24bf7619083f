/*
 * Checks secrets, tokens and the API key against a real Secret Service, and the failure path where
 * none can be reached. QNKeychainManager stores items under a service name through the backend;
 * the token and config managers build on it. Environment variables decide which group runs, and
 * tests of the other group skip themselves. Persistence is shown by reading through a second
 * manager with its own backend.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/config/ConfigManager.h"
#include "core/secrets/LibsecretBackend.h"
#include "core/secrets/QNTokenManager.h"
#include "core/secrets/QNUtilities.h"
#include "support/FakeBundle.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/LogCapture.h"

// The SecretService tests talk to the Secret Service of the private session
// bus that scripts/with-secret-service.sh starts; they refuse to run on any
// other bus, so that they can never touch a real keyring. The NoSecretService
// tests run on a session bus address that leads nowhere.
namespace {

constexpr const char* kService = "com.qnsyncapp.secrets";

class SecretService : public ::testing::Test {
  protected:
    // The skip returns before removeAll, so nothing is deleted on a bus that was not set up for
    // these tests. On the right bus, items left by an earlier test are cleared first.
    void SetUp() override {
        if (std::getenv("QN_THROWAWAY_KEYRING") == nullptr)
            GTEST_SKIP() << "runs only through scripts/with-secret-service.sh";
        backend->removeAll(kService);
    }

    // Declared before the keychain, because members are initialised in this order and the keychain
    // receives the backend.
    std::shared_ptr<LibsecretBackend> backend = std::make_shared<LibsecretBackend>();
    std::shared_ptr<QNKeychainManager> keychain =
        std::make_shared<QNKeychainManager>(kService, backend);
    qn::testing::LogCapture quiet;
};

}  // namespace

TEST_F(SecretService, ItemsRoundTripInBothEncodings) {
    // save encodes the value as JSON, so a/b is stored in quotes and with its slash escaped;
    // saveString stores the text as it is. Reading with retrieveString shows the stored form of
    // both.
    keychain->save("a/b", "json");
    keychain->saveString("a/b", "raw");
    EXPECT_EQ(keychain->retrieveString("json"), "\"a\\/b\"");
    EXPECT_EQ(keychain->retrieve<std::string>("json"), "a/b");
    EXPECT_EQ(keychain->retrieveString("raw"), "a/b");

    keychain->saveString("replaced", "raw");
    EXPECT_EQ(keychain->retrieveString("raw"), "replaced");
    EXPECT_TRUE(keychain->exists("raw"));
    keychain->remove("raw");
    EXPECT_FALSE(keychain->exists("raw"));
    // Removing an item that is not there is no error, unlike reading it, which throws
    // itemNotFound.
    EXPECT_NO_THROW(keychain->remove("raw"));
    try {
        keychain->retrieveString("raw");
        FAIL() << "the item is gone";
    } catch (const KeychainError& e) {
        EXPECT_EQ(e, KeychainError::itemNotFound());
    }
    // Another service's items are not touched.
    QNKeychainManager other("com.example.other", backend);
    // Same backend and same key, but another service name: the item must survive the clearAll of
    // the first manager.
    other.saveString("x", "json");
    keychain->clearAll();
    EXPECT_FALSE(keychain->exists("json"));
    EXPECT_EQ(other.retrieveString("json"), "x");
    other.clearAll();
}

TEST_F(SecretService, TokensAndApiKeySurviveANewStoreInstance) {
    QNTokenManager tokens(keychain, std::make_shared<QNUtilities>());
    // header.{"sub":"user-1"}.signature
    tokens.storeTokens(
        {"eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1c2VyLTEifQ.c2ln", "refresh/1", 600, "Bearer"});
    // Constructing the manager is enough to move the bundle's API key into the keychain, where it
    // is read back below as plain text.
    ConfigManager config(
        keychain,
        std::make_shared<qn::testing::FakeBundle>(qn::PlistValue::Dictionary{{"APIKey", "key/1"}}),
        std::make_shared<qn::testing::InMemoryKeyValueStore>());

    // A new backend and manager, so the values can only come from the Secret Service and not from
    // memory held by the first ones.
    auto fresh =
        std::make_shared<QNKeychainManager>(kService, std::make_shared<LibsecretBackend>());
    QNTokenManager reread(fresh, std::make_shared<QNUtilities>());
    EXPECT_EQ(reread.getAccessToken(), "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ1c2VyLTEifQ.c2ln");
    EXPECT_EQ(reread.getRefreshToken(), "refresh/1");
    EXPECT_TRUE(reread.getExpiryDate());
    // The user id was taken from the token's sub claim when the tokens were stored, and is kept in
    // JSON form, hence the quotes.
    EXPECT_EQ(fresh->retrieveString("qnUserID"), "\"user-1\"");
    EXPECT_EQ(fresh->retrieveString("com.qnsyncapp.apikey"), "key/1");

    reread.clearTokens();
    // The first token manager sees the removal made through the other one, so it does not answer
    // from a copy of its own. The user id outlives the tokens.
    EXPECT_FALSE(tokens.getAccessToken());
    EXPECT_TRUE(fresh->exists("qnUserID"));
}

TEST(NoSecretService, StoringFailsWithAClearErrorAndNothingFallsBack) {
    if (std::getenv("QN_EXPECT_NO_SECRET_SERVICE") == nullptr)
        GTEST_SKIP() << "runs only on a session bus address that leads nowhere";
    auto keychain =
        std::make_shared<QNKeychainManager>(kService, std::make_shared<LibsecretBackend>());
    try {
        keychain->saveString("secret", "k");
        FAIL() << "storing must fail";
    } catch (const KeychainError& e) {
        EXPECT_EQ(e.kind(), KeychainError::Kind::unexpectedStatusCode);
        EXPECT_EQ(e.description().rfind("Secret store error ", 0), 0u) << e.description();
    }
    EXPECT_FALSE(keychain->exists("k"));

    // Started after the failures above, so that the counts below cover only the token and config
    // managers.
    qn::testing::LogCapture log;
    QNTokenManager tokens(keychain, std::make_shared<QNUtilities>());
    EXPECT_THROW(tokens.storeTokens({"a.e30.c", "r", 60, "Bearer"}), KeychainError);
    // A failed read gives an empty result and one logged error, while a failed store throws.
    EXPECT_FALSE(tokens.getAccessToken());
    EXPECT_EQ(log.count("[ERROR] Failed to retrieve access token: Secret store error "), 1u);

    ConfigManager config(
        keychain,
        std::make_shared<qn::testing::FakeBundle>(qn::PlistValue::Dictionary{{"APIKey", "key"}}),
        std::make_shared<qn::testing::InMemoryKeyValueStore>());
    EXPECT_EQ(log.count("[ERROR] FAILED to save secret to the secret store: Secret store error "),
              1u);
    // The constructor logs the failure and does not throw, and the bundle's key is not used in
    // place of the one that could not be saved.
    EXPECT_FALSE(config.apiKey());
}
