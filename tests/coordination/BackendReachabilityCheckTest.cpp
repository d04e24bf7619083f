/*
 * Checks when the reachability check consults its probe, and with which host and port. Every case
 * gets a fresh check whose probe records its arguments and answers false, so a true result can
 * only have come without the probe.
 */
#include <gtest/gtest.h>

#include "coordination/QNBackendReachabilityCheck.h"
#include "support/FakeConfig.h"

using namespace qn::testing;

// The desktop's monitor says "no network" with only a loopback interface,
// where a local back end still serves: only another host is asked about.
TEST(BackendReachabilityCheck, AsksAboutTheBackEndsHostAndPortUnlessItIsLoopback) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> askedHost;  // none: answered without asking
        // The URL's own port, or the scheme's default: 443 for https, 80 for http. Not compared
        // when no host is expected.
        uint16_t askedPort;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", {}, 0},
        {"http://127.9.8.7/", {}, 0},
        {"http://localhost:3000/api", {}, 0},
        {"http://[::1]:8080", {}, 0},
        {"https://coffer.example.com/", "coffer.example.com", 443},
        {"http://10.0.0.5:8080/base", "10.0.0.5", 8080},
        {"HTTP://Server.example", "Server.example", 80},
        {"not a url", {}, 0},
        {std::nullopt, {}, 0},
    };
    for (const Case& c : cases) {
        auto config = std::make_shared<FakeConfig>();
        config->backendURLValue = c.url;
        std::optional<std::pair<std::string, uint16_t>> asked;
        QNBackendReachabilityCheck reachability(config,
                                                [&](const std::string& host, uint16_t port) {
                                                    asked.emplace(host, port);
                                                    return false;
                                                });
        const bool reachable = reachability.isReachable();
        const std::string name = c.url.value_or("(none)");
        if (c.askedHost) {
            // Fatal, because `asked` is dereferenced next.
            ASSERT_TRUE(asked) << name;
            EXPECT_EQ(asked->first, *c.askedHost) << name;
            EXPECT_EQ(asked->second, c.askedPort) << name;
            EXPECT_FALSE(reachable) << name << ": the probe's answer counts";
        } else {
            EXPECT_FALSE(asked) << name;
            // Also covers an unusable or absent URL: with no host to ask about, the answer is
            // reachable.
            EXPECT_TRUE(reachable) << name;
        }
    }
}
