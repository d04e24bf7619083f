#include <gtest/gtest.h>

#include <thread>

#include "session/QNAuthenticator.h"
#include "support/FakeTokenManager.h"
#include "support/LogCapture.h"
#include "support/StubAPIService.h"

using namespace std::chrono_literals;

namespace {

class CountingService final : public qn::testing::StubAPIService {
  public:
    std::atomic<int> logouts{0};
    qn::TimePoint fetchServerTime() override { return {}; }
    void refreshToken() override {}
    void ensureSessionValid() override {}
    void logout() override { ++logouts; }
};

struct AuthenticatorFixture {
    std::shared_ptr<qn::testing::FakeTokenManager> tokens =
        std::make_shared<qn::testing::FakeTokenManager>();
    std::shared_ptr<CountingService> service = std::make_shared<CountingService>();
    qn::NotificationCenter center;
    std::shared_ptr<QNAuthenticator> authenticator =
        QNAuthenticator::create(tokens, service, center);
};

}  // namespace

TEST(Authenticator, TheStatusCheckPublishesOnlyAChangeOfTheStoredToken) {
    struct Case {
        const char* name;
        bool tokenStored;
        bool signedIn;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"token appears",
         true,
         false,
         {"[INFO] Authentication status changed: authenticated",
          "[INFO] User is already authenticated from previous session."}},
        {"token gone", false, true, {"[INFO] Authentication status changed: not authenticated"}},
        {"still signed in", true, true, {}},
        {"still signed out", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthenticatorFixture f;
        f.authenticator->isAuthenticated.set(c.signedIn);
        f.tokens->set(c.tokenStored ? std::optional<std::string>("access") : std::nullopt, "r");
        int published = 0;
        auto subscription =
            f.authenticator->isAuthenticated.subscribe([&](bool) { ++published; }, false);
        qn::testing::LogCapture log;
        f.authenticator->checkAuthenticationStatus();
        EXPECT_EQ(f.authenticator->isAuthenticated.get(), c.tokenStored);
        EXPECT_EQ(published, c.lines.empty() ? 0 : 1);
        EXPECT_EQ(log.lines(), c.lines);
    }
}

TEST(Authenticator, AnExpiredSessionSignsOutThroughTheService) {
    AuthenticatorFixture f;
    qn::testing::LogCapture log;
    std::thread([&] { f.center.post("QNAuthSessionExpired"); }).join();
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return f.service->logouts == 1; }, 2s));
    EXPECT_TRUE(
        log.contains("[WARNING] Session expired notification received. Initiating re-login flow."));
}

TEST(Authenticator, AGoneAuthenticatorNoLongerObserves) {
    AuthenticatorFixture f;
    f.authenticator.reset();
    f.center.post("QNAuthSessionExpired");
    qn::MainQueue::runUntil([] { return false; }, 20ms);
    EXPECT_EQ(f.service->logouts, 0);
}
