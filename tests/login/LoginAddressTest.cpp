/*
 * Table-driven checks of how the login's addresses are built, judged and configured: a base
 * address becomes the sign-in address, a navigation is allowed or cancelled, and trusted hosts
 * come from the bundle or else from the configured addresses. The two table tests trace each row
 * by its input, since the rows share one set of assertions, and capture the log, where some
 * refusals must show up besides the return value.
 */
#include <gtest/gtest.h>

#include "session/login/QNLoginConfiguration.h"
#include "session/login/QNLoginURL.h"
#include "session/login/QNNavigationPolicy.h"
#include "support/FakeBundle.h"
#include "support/FakeConfig.h"
#include "support/LogCapture.h"

namespace {

using qn::testing::LogCapture;

TEST(LoginURL, BuildsTheSignInAddressUnderTheCustomScheme) {
    struct Case {
        std::optional<std::string> base;
        std::optional<std::string> url;
        const char* logLine;
    };
    const Case cases[] = {
        {"https://api.example.com", "qn://api.example.com/account/sign-in?prompt=login", nullptr},
        {"https:api.example.com", "qn://api.example.com/account/sign-in?prompt=login", nullptr},
        {"https://api.example.com/", "qn://api.example.com/account/sign-in?prompt=login", nullptr},
        {"https://api.example.com/base?tenant=a%20b&x=1",
         "qn://api.example.com/base/account/sign-in?tenant=a%20b&x=1&prompt=login", nullptr},
        {"http://127.0.0.1:8080", "qn://127.0.0.1:8080/account/sign-in?prompt=login", nullptr},
        {std::nullopt, std::nullopt,
         "[ERROR] API_BASE_URL not found in environment file. Cannot construct login URL."},
        {"not an address", std::nullopt,
         "[ERROR] Could not create URL components from base URL: not an address"},
        {"https://", std::nullopt,
         "[ERROR] Could not create URL components from base URL: https://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base.value_or("(none)"));
        LogCapture log;
        EXPECT_EQ(makeLoginURL(c.base), c.url);
        // A null logLine means the log is not checked for that row, not that it must be empty.
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine));
        }
    }
}

TEST(NavigationPolicy, AllowsTheSchemesAndTrustedHostsAndReportsTheRest) {
    struct Case {
        std::optional<std::string> url;
        QNNavigationPolicy::Decision decision;
        bool reported;
    };
    using D = QNNavigationPolicy::Decision;
    // Hosts are compared whole and without regard to case or port, so
    // "login.example.com.evil.example" is cancelled although it begins with a trusted name. For
    // the two custom schemes the scheme alone decides: their host is not in the trusted list.
    const Case cases[] = {
        {"qn://anything.example/x", D::allow, false},
        {"custom-https://anything.example/x", D::allow, false},
        {"https://login.example.com/page", D::allow, false},
        {"https://LOGIN.example.com/page", D::allow, false},
        {"http://127.0.0.1:9/x", D::allow, false},
        {"https://evil.example/steal", D::cancel, true},
        {"https://login.example.com.evil.example/", D::cancel, true},
        {"about:blank", D::cancel, true},
        {std::nullopt, D::cancel, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        std::vector<std::string> journal;
        LogCapture log;
        const QNNavigationPolicy policy({"login.example.com", "127.0.0.1"},
                                        [&](const std::string& line) { journal.push_back(line); });
        EXPECT_EQ(policy.decide(c.url), c.decision);
        if (c.reported) {
            // Comparing the whole journal also proves that the refusal is reported once.
            EXPECT_EQ(journal, std::vector<std::string>{"Untrusted URL: " + *c.url});
            EXPECT_TRUE(log.contains("[ERROR] Untrusted URL: " + *c.url));
        } else {
            EXPECT_TRUE(journal.empty());
        }
    }
}

TEST(LoginConfiguration, TrustsTheBackEndAndIssuerUnlessTheBundleNamesHosts) {
    qn::testing::FakeConfig config;
    config.backendURLValue = "https://API.example.com:8443/v1";
    config.oidcIssuerValue = "https://idp.example.net/oauth2/default";
    config.apiKeyValue = "key-1";

    const auto defaults = QNLoginConfiguration::load(qn::testing::FakeBundle{}, config);
    // Trusted hosts are lower-cased and lose port and path, while backendOrigin() below keeps the
    // port 8443 and drops only "/v1".
    EXPECT_EQ(defaults.trustedHosts, (std::set<std::string>{"api.example.com", "idp.example.net"}));
    EXPECT_EQ(defaults.websiteDataWords,
              (std::vector<std::string>{"api.example.com", "idp.example.net"}));
    EXPECT_EQ(defaults.apiKey, "key-1");
    EXPECT_EQ(defaults.backendOrigin(), "https://api.example.com:8443");

    // The bundle's list replaces the default hosts instead of adding to them. Its empty string and
    // its number are skipped, which leaves one host.
    const qn::testing::FakeBundle bundle(
        {{"LoginTrustedHosts", qn::PlistValue::Array{"Sign.Example.org", "", 3}},
         {"LoginWebsiteDataWords", qn::PlistValue::Array{"Example", "idp"}}});
    config.environmentValue = BuildEnvironment::prod;
    const auto configured = QNLoginConfiguration::load(bundle, config);
    EXPECT_EQ(configured.trustedHosts, std::set<std::string>{"sign.example.org"});
    EXPECT_EQ(configured.websiteDataWords, (std::vector<std::string>{"example", "idp"}));
    EXPECT_FALSE(configured.apiKey) << "no API key in the production environment";
}

}  // namespace
