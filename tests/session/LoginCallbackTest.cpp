/*
 * Feeds handleLoginCallback the data a login page would hand over and checks the single report
 * that reaches the delegate, the thread it arrives on, the log line and the completion. The data
 * is parsed, the access token goes to a validator that answers from another thread, and the result
 * returns to the main queue. The tests therefore have to run that queue themselves with runUntil,
 * or no report would arrive.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/MainQueue.h"
#include "session/QNWebSchemeHandler.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestSigningKey.h"

using namespace std::chrono_literals;

namespace {

// Writes each call as one line of text, so a table row can state the expected call, arguments
// included, as a plain string.
class RecordingDelegate final : public QNWebSchemeHandlerDelegate {
  public:
    std::vector<std::string> calls;
    // Stays false once a single call arrived off the main thread, whatever later calls do.
    bool onMain = true;
    void handleLoginSuccess(const std::string& access, const std::string& refresh,
                            int64_t expiresIn) override {
        onMain = onMain && qn::MainQueue::isMainThread();
        calls.push_back("success " + access + " " + refresh + " " + std::to_string(expiresIn));
    }
    void handleLoginFailure(const QNAuthError& error) override {
        onMain = onMain && qn::MainQueue::isMainThread();
        calls.push_back("failure " + error.localizedDescription());
    }
};

// Answers from another thread, as a validator that fetched keys would.
class ThreadedValidator final : public AccessTokenValidating {
  public:
    explicit ThreadedValidator(bool answer) : answer_(answer) {}
    void validate(const std::string&, std::function<void(bool)> completion) override {
        // The detached thread can outlive this validator, so it takes copies of what it needs and
        // never touches the object.
        std::thread([answer = answer_, completion = std::move(completion)] {
            completion(answer);
        }).detach();
    }

  private:
    bool answer_;
};

// Builds a token with a placeholder signature; whether it counts as valid is decided by
// ThreadedValidator alone. Without a value the exp claim is left out altogether, which differs
// from an exp in the past.
std::string tokenExpiringAt(std::optional<double> exp) {
    nlohmann::json payload = {{"sub", "u"}};
    if (exp)
        payload["exp"] = *exp;
    return qn::testing::base64URL(R"({"alg":"none"})") + "." +
           qn::testing::base64URL(payload.dump()) + ".sig";
}

const auto utilities = std::make_shared<QNUtilities>();

}  // namespace

TEST(LoginCallback, TellsTheDelegateOnTheMainQueueThenCompletes) {
    auto clock = std::make_shared<qn::testing::ManualClock>();
    // Taken from the same clock the handler gets, which makes the remaining lifetimes exact
    // however slowly the test runs.
    const double now = qn::secondsSince1970(clock->now());
    const auto body = [](const std::string& access) {
        return nlohmann::json{{"access_token", access}, {"refresh_token", "r1"}}.dump();
    };
    // The lifetime is cut to whole seconds: 120.7 becomes 120, and the 0.9 of the token called
    // within becomes 0.
    const std::string soon = tokenExpiringAt(now + 120.7);
    // Five seconds past its end is reported as 0, not as -5.
    const std::string past = tokenExpiringAt(now - 5);
    const std::string within = tokenExpiringAt(now + 0.9);
    const std::string noExp = tokenExpiringAt(std::nullopt);
    struct Case {
        const char* name;
        std::string data;
        bool valid;
        // The one call the delegate should record, in the format RecordingDelegate writes.
        std::string call;
        std::string line;
    };
    const Case cases[] = {
        {"valid", body(soon), true, "success " + soon + " r1 120",
         "[INFO] Token validated successfully"},
        {"expired", body(past), true, "success " + past + " r1 0",
         "[INFO] Token validated successfully"},
        {"under a second left", body(within), true, "success " + within + " r1 0",
         "[INFO] Token validated successfully"},
        {"no exp", body(noExp), true, "failure Invalid server response",
         "[INFO] Token validated successfully"},
        {"rejected", body(soon), false, "failure Failed to retrieve authentication token",
         "[ERROR] Token failed validation"},
        {"not JSON", "<html>", true, "failure Invalid server response",
         "[ERROR] JSON Parse Error: "},
        {"cut off", R"({"access_token":"eyJ-secret)", true, "failure Invalid server response",
         "[ERROR] JSON Parse Error: "},
        {"no refresh token", R"({"access_token":"a"})", true, "failure Invalid server response",
         "[ERROR] Token parse failed"},
        {"token not text", R"({"access_token":1,"refresh_token":"r"})", true,
         "failure Invalid server response", "[ERROR] Token parse failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qn::testing::LogCapture log;
        auto delegate = std::make_shared<RecordingDelegate>();
        QNWebSchemeHandler handler(std::make_shared<ThreadedValidator>(c.valid), utilities, clock);
        handler.delegate = delegate;
        int completions = 0;
        // A value no run can produce, so a completion that never ran is not mistaken for one that
        // ran after zero calls.
        size_t callsAtCompletion = 99;
        handler.handleLoginCallback(c.data, [&] {
            ++completions;
            callsAtCompletion = delegate->calls.size();
        });
        ASSERT_TRUE(qn::MainQueue::runUntil([&] { return delegate->calls.size() == 1; }, 2s));
        // The condition never holds, so this runs the queue for the full 10 ms. A completion that
        // follows the report can then finish, and a second report would be noticed.
        qn::MainQueue::runUntil([] { return false; }, 10ms);
        EXPECT_EQ(delegate->calls, std::vector<std::string>{c.call});
        EXPECT_TRUE(delegate->onMain);
        EXPECT_EQ(completions, 1);
        // The order is checked where the validator gave its answer. Rows whose data was refused
        // while parsing never get that far and are left out.
        if (c.line.starts_with("[INFO]") || c.line == "[ERROR] Token failed validation") {
            EXPECT_EQ(callsAtCompletion, 1u) << "the delegate hears before the completion runs";
        }
        EXPECT_EQ(log.count(c.line), 1u) << testing::PrintToString(log.lines());
        // The cut-off row carries this text in broken JSON, where a parse error that quotes its
        // input would spill it into the log.
        EXPECT_EQ(log.count("eyJ-secret"), 0u) << "a token reached the log";
    }
}

TEST(LoginCallback, AGoneDelegateOnlySkipsTheReport) {
    QNWebSchemeHandler handler(std::make_shared<ThreadedValidator>(true), utilities);
    auto delegate = std::make_shared<RecordingDelegate>();
    handler.delegate = delegate;
    // Drops the test's last reference before the callback starts, so there is nobody left to
    // report to.
    delegate.reset();
    bool completed = false;
    handler.handleLoginCallback(
        nlohmann::json{{"access_token", tokenExpiringAt(1)}, {"refresh_token", "r"}}.dump(),
        [&] { completed = true; });
    // Whoever passed the completion still waits for it, so it has to run even though the report is
    // skipped.
    EXPECT_TRUE(qn::MainQueue::runUntil([&] { return completed; }, 2s));
}
