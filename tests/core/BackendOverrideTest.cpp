#include <gtest/gtest.h>

#include "core/config/ConfigManager.h"
#include "core/config/QNBackendOverride.h"
#include "core/config/QNBundle.h"
#include "core/config/QNSharedConfig.h"
#include "support/InMemorySecretBackend.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

using qn::PlistValue;
namespace override_ = qn::backend_override;

namespace {

// The bundle a build configured for a back end on 127.0.0.1:8080 installs.
constexpr const char* kBuiltInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>BackendURL</key><string>http://127.0.0.1:8080</string>
<key>OidcConfig</key><string>http://127.0.0.1:8080/.well-known/openid-configuration</string>
<key>Issuer</key><string>coffer-devserver</string>
<key>Audience</key><string>api://default</string>
<key>AccountPageURL</key><string>http://127.0.0.1:8080/account</string>
<key>AgreementPageURL</key><string>HTTP://127.0.0.1:8080/agreement?lang=en#top</string>
<key>HelpURL</key><string>https://help.example.com/coffer</string>
<key>LookAlikeURL</key><string>http://127.0.0.1:80801/x</string>
<key>DefaultPortURL</key><string>http://127.0.0.1/x</string>
<key>SyncInterval</key><string>60</string>
</dict></plist>)";

struct Fixture {
    qn::testing::LogCapture quiet;
    qn::testing::TempHome home;
    std::filesystem::path bundleFolder = home.root() / "bundle";

    Fixture() { qn::testing::writeFile(bundleFolder / QNBundle::infoFileName, kBuiltInfo); }

    std::string text(const QNBundle& bundle, const char* key) const {
        return bundle.objectForInfoDictionaryKey(key)
            .value_or(PlistValue())
            .asString()
            .value_or("(not text)");
    }
};

}  // namespace

// The run's back end replaces the default, and every setting the build
// derived from the default's address moves with it; nothing else changes.
TEST(BackendOverride, MovesEverySettingOnTheDefaultOriginAndNothingElse) {
    struct Case {
        const char* override;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:18473", "BackendURL", "http://127.0.0.1:18473"},
        {"http://127.0.0.1:18473", "OidcConfig",
         "http://127.0.0.1:18473/.well-known/openid-configuration"},
        {"http://127.0.0.1:18473", "AccountPageURL", "http://127.0.0.1:18473/account"},
        {"http://127.0.0.1:18473", "AgreementPageURL",
         "http://127.0.0.1:18473/agreement?lang=en#top"},
        {"http://127.0.0.1:18473", "Issuer", "coffer-devserver"},
        {"http://127.0.0.1:18473", "Audience", "api://default"},
        {"http://127.0.0.1:18473", "HelpURL", "https://help.example.com/coffer"},
        {"http://127.0.0.1:18473", "LookAlikeURL", "http://127.0.0.1:80801/x"},
        {"http://127.0.0.1:18473", "DefaultPortURL", "http://127.0.0.1/x"},
        {"http://127.0.0.1:18473", "SyncInterval", "60"},
        // A base with a path of its own: the back end keeps it as written,
        // the other settings keep theirs on the new origin.
        {"https://api.example.com/v2/", "BackendURL", "https://api.example.com/v2/"},
        {"https://api.example.com/v2/", "OidcConfig",
         "https://api.example.com/.well-known/openid-configuration"},
    };
    Fixture f;
    for (const Case& c : cases) {
        const QNBundle bundle(f.bundleFolder, std::string(c.override));
        EXPECT_EQ(f.text(bundle, c.key), c.expected) << c.override << " " << c.key;
    }
    const QNBundle unchanged(f.bundleFolder);
    EXPECT_EQ(f.text(unchanged, "BackendURL"), "http://127.0.0.1:8080");
    EXPECT_EQ(f.text(unchanged, "OidcConfig"),
              "http://127.0.0.1:8080/.well-known/openid-configuration");
}

// What the agent's services read: the back end's address and the identity
// provider's discovery address name the run's back end; the issuer, not an
// address, stays.
TEST(BackendOverride, ConfigurationReadsTheRunsBackEnd) {
    Fixture f;
    const ConfigManager config(
        std::make_shared<QNKeychainManager>("com.qnsyncapp.secrets",
                                            std::make_shared<qn::testing::InMemorySecretBackend>()),
        std::make_shared<QNBundle>(f.bundleFolder, std::string("http://127.0.0.1:18473")),
        std::make_shared<QNSharedConfig>(f.home.dataHome() / "store"));
    EXPECT_EQ(config.backendURL(), "http://127.0.0.1:18473");
    EXPECT_EQ(config.oidcDiscoveryURL(), "http://127.0.0.1:18473/.well-known/openid-configuration");
    EXPECT_EQ(config.oidcIssuer(), "coffer-devserver");
}

// Without a default address there is nothing to move: only the back end is set.
TEST(BackendOverride, WithoutADefaultOnlyTheBackEndIsSet) {
    const auto info = override_::applied({{"OidcConfig", "http://127.0.0.1:8080/x"}, {"N", 3}},
                                         "http://127.0.0.1:9000");
    EXPECT_EQ(info.at("BackendURL"), PlistValue("http://127.0.0.1:9000"));
    EXPECT_EQ(info.at("OidcConfig"), PlistValue("http://127.0.0.1:8080/x"));
    EXPECT_EQ(info.at("N"), PlistValue(3));
}

TEST(BackendOverride, OnlyAnHttpOrHttpsAddressWithAHostIsAccepted) {
    for (const char* good :
         {"http://127.0.0.1:18473", "https://api.example.com/", "HTTPS://Api.Example.com/v2"}) {
        EXPECT_EQ(override_::problem(good), std::nullopt) << good;
    }
    for (const char* bad : {"127.0.0.1:18473", "localhost", "ftp://files.example.com", "http://",
                            "https:api.example.com", "http:///path"}) {
        const auto problem = override_::problem(bad);
        ASSERT_TRUE(problem) << bad;
        EXPECT_NE(problem->find("QN_BACKEND_URL"), std::string::npos) << *problem;
        EXPECT_NE(problem->find(bad), std::string::npos) << *problem;
    }
    const auto withPassword = override_::problem("https://me:secret@api.example.com/");
    ASSERT_TRUE(withPassword);
    EXPECT_EQ(withPassword->find("secret"), std::string::npos) << "never repeated, never logged";
}
