/*
 * Checks how ConfigManager turns raw Info dictionary values, the shared settings store and the
 * secret store into the settings the agent reads. Every ConfigManager test builds its managers
 * through one fixture, whose secret backend and store outlive each manager, so a row of make()
 * calls acts like a row of starts with different bundles. Building a manager already brings the
 * stored API key into line with the bundle, so the order of the calls matters in the key tests.
 * The last test leaves the fakes aside and reads a real folder through QNBundle.
 */
#include <gtest/gtest.h>

#include "core/config/ConfigManager.h"
#include "core/config/QNSharedConfig.h"
#include "support/FakeBundle.h"
#include "support/InMemorySecretBackend.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

using qn::PlistValue;
using qn::testing::FakeBundle;
using qn::testing::InMemorySecretBackend;
using qn::testing::TempHome;

namespace {

// The order of the members matters: quiet is built first and destroyed last, so it covers the
// others, and home has to exist before store, whose path is taken from it.
struct ConfigFixture {
    qn::testing::LogCapture quiet;  // keeps the lines out of the user's log folder
    TempHome home;
    std::shared_ptr<InMemorySecretBackend> secrets = std::make_shared<InMemorySecretBackend>();
    std::shared_ptr<QNSharedConfig> store =
        std::make_shared<QNSharedConfig>(home.dataHome() / "com.quillary.quillary.sync");

    // Each call wraps a fresh keychain manager and a fresh bundle around the same secrets and
    // store, so a later manager finds what an earlier one left behind.
    ConfigManager make(PlistValue::Dictionary info) {
        return ConfigManager(std::make_shared<QNKeychainManager>("com.qnsyncapp.secrets", secrets),
                             std::make_shared<FakeBundle>(std::move(info)), store);
    }
    // Asks the backend directly, past ConfigManager and QNKeychainManager, so a test sees what was
    // really stored and not what a getter makes of it.
    std::optional<std::string> storedKey() const {
        return secrets->bytes("com.qnsyncapp.secrets", "com.qnsyncapp.apikey");
    }
};

}  // namespace

TEST(ConfigManager, BackendAddressAndEnvironment) {
    struct Case {
        std::optional<PlistValue> url;
        std::optional<std::string> address;
        BuildEnvironment environment;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, BuildEnvironment::dev},
        {PlistValue(42), std::nullopt, BuildEnvironment::dev},
        {PlistValue("https:api.example.com"), "https://api.example.com", BuildEnvironment::prod},
        {PlistValue("https:a.com/https:b"), "https://a.com/https://b", BuildEnvironment::prod},
        {PlistValue("https://api.example.com/"), "https://api.example.com/",
         BuildEnvironment::prod},
        {PlistValue("http:x.qa.example.com"), "http:x.qa.example.com", BuildEnvironment::qa},
        {PlistValue("https://qa.devices.example.com"), "https://qa.devices.example.com",
         BuildEnvironment::dev},
        {PlistValue("https://api.STAGE.example.com"), "https://api.STAGE.example.com",
         BuildEnvironment::stage},
        {PlistValue("https://stg.example.com"), "https://stg.example.com", BuildEnvironment::stage},
        {PlistValue("https://staging.example.com"), "https://staging.example.com",
         BuildEnvironment::prod},
        {PlistValue(""), "", BuildEnvironment::prod},
    };
    ConfigFixture f;
    for (const auto& c : cases) {
        PlistValue::Dictionary info;
        // A missing address leaves the key out altogether, which keeps that case apart from a key
        // that holds the wrong type.
        if (c.url)
            info["BackendURL"] = *c.url;
        auto config = f.make(info);
        EXPECT_EQ(config.backendURL(), c.address);
        EXPECT_EQ(config.environment(), c.environment) << c.address.value_or("(none)");
    }
}

TEST(ConfigManager, TextValuesWithDefaults) {
    ConfigFixture f;
    auto empty = f.make({});
    // The discovery address and the issuer fall back to empty text, whereas the audience and the
    // log level have real defaults.
    EXPECT_EQ(empty.oidcDiscoveryURL(), "");
    EXPECT_EQ(empty.oidcIssuer(), "");
    EXPECT_EQ(empty.oidcAudience(), "api://default");
    EXPECT_EQ(empty.logLevel(), "INFO");

    // The number 5 as Audience is not converted to "5"; a value of the wrong type counts as
    // missing and gives the default.
    auto set = f.make({{"OidcConfig", "https://id/.well-known"},
                       {"Issuer", "https://id"},
                       {"Audience", 5},
                       {"LogLevel", "debug"}});
    EXPECT_EQ(set.oidcDiscoveryURL(), "https://id/.well-known");
    EXPECT_EQ(set.oidcIssuer(), "https://id");
    EXPECT_EQ(set.oidcAudience(), "api://default");
    EXPECT_EQ(set.logLevel(), "debug");
}

TEST(ConfigManager, SyncInterval) {
    // Only text is accepted and the whole of it must be a number: "90s" gives the default 60, not
    // 90, and so does the plain number 90. Zero and negative values come back unchanged, so a
    // caller can't rely on a lower bound here.
    const std::pair<std::optional<PlistValue>, double> cases[] = {
        {std::nullopt, 60},   {PlistValue("90"), 90},  {PlistValue("1.5"), 1.5},
        {PlistValue("0"), 0}, {PlistValue("ten"), 60}, {PlistValue("90s"), 60},
        {PlistValue(""), 60}, {PlistValue(90), 60},    {PlistValue("-5"), -5},
    };
    ConfigFixture f;
    for (const auto& [value, expected] : cases) {
        PlistValue::Dictionary info;
        if (value)
            info["SyncInterval"] = *value;
        EXPECT_EQ(f.make(info).syncInterval(), expected);
    }
}

TEST(ConfigManager, SyncFolderComesFromTheFirstUsableSource) {
    ConfigFixture f;
    const std::string home = f.home.home().string();
    const std::string documents = (f.home.home() / "Documents").string();
    struct Case {
        std::optional<std::string> shared;
        std::optional<PlistValue> bundle;
        std::string expected;
    };
    // The shared store comes first, then the bundle, then Documents in the home folder. A source
    // that can't be used passes the choice on to the next one: a shared "Coffer" is relative, so
    // the bundle's "~/Sync" wins and becomes home + "/Sync". A leading "~" is expanded in both
    // sources.
    const Case cases[] = {
        {std::nullopt, std::nullopt, documents},
        {std::nullopt, PlistValue("~/Sync"), home + "/Sync"},
        {std::nullopt, PlistValue("/srv/sync"), "/srv/sync"},
        {std::nullopt, PlistValue(3), documents},
        {std::nullopt, PlistValue(""), documents},
        {std::nullopt, PlistValue("relative/sync"), documents},
        {"/data/coffer", PlistValue("~/Sync"), "/data/coffer"},
        {"~/Chosen", PlistValue("~/Sync"), home + "/Chosen"},
        {"~", std::nullopt, home},
        // Empty and relative paths would make the working directory the sync folder.
        {"", PlistValue("~/Sync"), home + "/Sync"},
        {"", std::nullopt, documents},
        {"Coffer", PlistValue("~/Sync"), home + "/Sync"},
    };
    for (const auto& c : cases) {
        if (c.shared) {
            f.store->set(*c.shared, "SharedSyncFolderPath");
        } else {
            // The store is shared by all cases, so without this the path of an earlier case would
            // still win over the bundle.
            f.store->removeObject("SharedSyncFolderPath");
        }
        PlistValue::Dictionary info;
        if (c.bundle)
            info["SyncFolderPath"] = *c.bundle;
        EXPECT_EQ(f.make(info).syncFolderPath(), c.expected)
            << "shared " << c.shared.value_or("(none)");
    }
}

TEST(ConfigManager, WritingTheSyncFolderGoesToTheSharedStore) {
    ConfigFixture f;
    auto config = f.make({});
    config.setSyncFolderPath("/data/x");
    EXPECT_EQ(f.store->stringForKey("SharedSyncFolderPath"), "/data/x");
    // The manager that did the writing sees the new folder at once, without being built again.
    EXPECT_EQ(config.syncFolderPath(), "/data/x");
}

TEST(ConfigManager, ApiKeyIsKeptInStepWithTheBundle) {
    ConfigFixture f;
    // The manager is thrown away on purpose: its construction alone writes the key to the secret
    // store.
    f.make({{"APIKey", "key/1"}});
    EXPECT_EQ(f.storedKey(), "key/1");  // raw bytes, no JSON quoting
    EXPECT_EQ(f.secrets->writeCount(), 1);

    auto same = f.make({{"APIKey", "key/1"}});
    EXPECT_EQ(f.secrets->writeCount(), 1) << "an unchanged key is not written again";
    EXPECT_EQ(same.apiKey(), "key/1");

    auto changed = f.make({{"APIKey", "key-2"}});
    EXPECT_EQ(changed.apiKey(), "key-2");

    // A number is not a usable key, so the copy left by "key-2" is deleted instead of staying
    // valid.
    auto number = f.make({{"APIKey", 12345}});
    EXPECT_FALSE(f.storedKey());
    EXPECT_FALSE(number.apiKey());

    // A key is stored first each time so that there is something to delete; otherwise the checks
    // after an empty or a missing key would hold even if nothing were done.
    f.make({{"APIKey", "key-3"}});
    auto empty = f.make({{"APIKey", ""}});
    EXPECT_FALSE(f.storedKey());
    f.make({{"APIKey", "key-4"}});
    auto removed = f.make({});
    EXPECT_FALSE(removed.apiKey());
}

TEST(ConfigManager, ApiKeyReadsAsStoredAndFailuresAreLogged) {
    ConfigFixture f;
    auto config = f.make({{"APIKey", "k"}});
    // Changes the secret behind the manager's back, to show that apiKey() keeps no copy from
    // construction.
    f.secrets->write("com.qnsyncapp.secrets", "com.qnsyncapp.apikey", "");
    EXPECT_EQ(config.apiKey(), "") << "read afresh, as stored";

    qn::testing::LogCapture log;
    // Only writes fail, so the old value can still be read and removed. The stored text is "" at
    // this point and differs from "new", which is what makes the manager attempt the write.
    f.secrets->failAlways(InMemorySecretBackend::Operation::write,
                          KeychainError::permissionDenied());
    auto failed = f.make({{"APIKey", "new"}});
    EXPECT_TRUE(log.contains(
        "[ERROR] FAILED to save secret to the secret store: Permission denied accessing the "
        "secret store (is the keyring locked?)."));
    EXPECT_FALSE(failed.apiKey()) << "the stale copy was removed before the failed write";
}

TEST(Bundle, ReadsInfoAndStringsFromItsFolderAndNamesTheApp) {
    TempHome home;
    const auto folder = home.root() / "bundle";
    qn::testing::writeFile(folder / "Info.plist",
                           *qn::plist::toXml(PlistValue::Dictionary{{"CFBundleName", "Coffer"},
                                                                    {"SyncInterval", "30"}}));
    qn::testing::writeFile(folder / "Localizable.strings",
                           "# labels\nsettings.options.keepBothCopies = Keep both copies\n");
    QNBundle bundle(folder);
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("SyncInterval"), PlistValue("30"));
    EXPECT_EQ(bundle.appName(), "Coffer");
    EXPECT_EQ(bundle.localizedString("settings.options.keepBothCopies"), "Keep both copies");
    // A label without a translation comes back as its own key, so a gap shows up in the interface
    // as readable text.
    EXPECT_EQ(bundle.localizedString("missing.key"), "missing.key");

    // The display name takes precedence over CFBundleName by being present, even when it is empty.
    // "App" is used only when neither can be found, as with the folder that doesn't exist.
    qn::testing::writeFile(folder / "Info.plist",
                           *qn::plist::toXml(PlistValue::Dictionary{{"CFBundleName", "Coffer"},
                                                                    {"CFBundleDisplayName", ""}}));
    EXPECT_EQ(QNBundle(folder).appName(), "");
    EXPECT_EQ(QNBundle(home.root() / "nothing").appName(), "App");
}
