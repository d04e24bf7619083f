// The agent's login presenter without its module (no WebKit, no display): a
// module that cannot be loaded fails the sign-in instead of leaving it
// waiting, and clearing before any login window existed still completes.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/MainQueue.h"
#include "shell_ui/app/QNLoginModule.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

using namespace std::chrono_literals;

namespace {

// Only failures are recorded. A success is ignored, so a sign-in wrongly reported as successful
// shows up as a wait that runs out.
struct RecordingDelegate final : QNWebSchemeHandlerDelegate {
    std::vector<std::string> failures;
    void handleLoginSuccess(const std::string&, const std::string&, int64_t) override {}
    void handleLoginFailure(const QNAuthError& error) override {
        failures.push_back(error.localizedDescription());
    }
};

TEST(LoginModule, AModuleThatCannotBeLoadedFailsTheSignInAndShowsNoWindow) {
    qn::testing::TempHome home;
    qn::testing::writeFile(home.root() / "not-a-module.so", "not an ELF file");
    // Two ways of failing to load are covered: a path with nothing behind it, and a file that is
    // found but rejected for its content.
    for (const auto& module : {home.root() / "absent.so", home.root() / "not-a-module.so"}) {
        SCOPED_TRACE(module.string());
        qn::testing::LogCapture log;
        const auto presenter = makeLoginWindowPresenter(module);
        auto delegate = std::make_shared<RecordingDelegate>();
        const auto window = presenter->createLoginWindow(delegate);
        ASSERT_TRUE(window);
        EXPECT_FALSE(window->hasWindow());
        EXPECT_FALSE(window->isWindowVisible());
        // Running the main queue lets a failure that is posted, rather than delivered inside
        // createLoginWindow, still arrive. The assertion also guards failures[0] below.
        ASSERT_TRUE(qn::MainQueue::runUntil([&] { return !delegate->failures.empty(); }, 5s));
        EXPECT_NE(delegate->failures[0].find("the login window could not be loaded"),
                  std::string::npos)
            << delegate->failures[0];
        // The capture is created inside the loop, so exactly one error line is expected for each
        // module path.
        EXPECT_EQ(log.count("[ERROR] the login window could not be loaded: "), 1u);
    }
}

TEST(LoginModule, ClearingBeforeAnyLoginWindowCompletesWithoutLoadingIt) {
    const auto presenter = makeLoginWindowPresenter("/nonexistent/module.so");
    qn::testing::LogCapture log;
    int done = 0;
    presenter->clearWebViewSession([&done] { ++done; });
    presenter->clearCookies([&done] { ++done; });
    // Two completions must have run before the wait ends, one for the session and one for the
    // cookies.
    ASSERT_TRUE(qn::MainQueue::runUntil([&done] { return done == 2; }, 5s));
    // The path cannot be loaded, and the test above shows that a failed load logs an error, so a
    // log without errors means no load was tried.
    EXPECT_EQ(log.count("[ERROR]"), 0u) << "the module was asked for";
}

}  // namespace
