#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "service_client/QNAPIService.h"
#include "support/FakeConfig.h"
#include "support/FakeHttpTransport.h"
#include "support/FakeTokenManager.h"
#include "support/ManualClock.h"
#include "support/TestSigningKey.h"

namespace qn::testing {

// The configuration of a back end at "https://coffer.example" whose identity
// provider is "https://id.example".
inline std::shared_ptr<FakeConfig> serviceConfig() {
    auto config = std::make_shared<FakeConfig>();
    config->backendURLValue = "https://coffer.example";
    config->apiKeyValue = "test-api-key";
    config->oidcDiscoveryURLValue = "https://id.example/.well-known/openid-configuration";
    config->oidcIssuerValue = "https://id.example";
    config->oidcAudienceValue = "api://default";
    return config;
}

// Records each wait and returns at once; a wait can be made to report a
// cancellation instead.
class RecordingSleeper final : public Sleeper {
  public:
    bool sleepFor(std::chrono::nanoseconds duration, const std::stop_token&) override {
        std::lock_guard lock(mutex_);
        waits_.push_back(std::chrono::duration<double>(duration).count());
        return static_cast<int>(waits_.size()) != cancelAtWait_;
    }
    std::vector<double> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    void cancelAtWait(int number) { cancelAtWait_ = number; }

  private:
    mutable std::mutex mutex_;
    std::vector<double> waits_;
    std::atomic<int> cancelAtWait_{0};
};

// Always draws the same number (default: the middle, a factor of exactly 1).
class FixedRandom final : public RandomSource {
  public:
    std::atomic<uint64_t> value{uint64_t{1} << 52};
    uint64_t drawUpTo2Pow53() override { return value; }
};

// Answers every validation with `answer`, synchronously.
class ScriptedValidator final : public AccessTokenValidating {
  public:
    std::atomic<bool> answer{true};
    std::atomic<int> calls{0};
    void validate(const std::string&, std::function<void(bool)> completion) override {
        ++calls;
        completion(answer);
    }
};

// An unsigned token whose payload names `subject` and, when given, "exp".
inline std::string unsignedJWT(const std::string& subject, std::optional<double> exp) {
    nlohmann::json payload = {{"sub", subject}};
    if (exp)
        payload["exp"] = *exp;
    return base64URL(R"({"alg":"none"})") + "." + base64URL(payload.dump()) + ".sig";
}

// The required collaborators plus a fixed version and a jitter factor of 1;
// everything else is the real default until the caller sets it.
inline QNAPIServiceDependencies testDependencies(std::shared_ptr<QNTokenManagerProtocol> tokens,
                                                 std::shared_ptr<ConfigManagerProtocol> config,
                                                 std::shared_ptr<AccessTokenValidating> validator,
                                                 std::shared_ptr<HttpTransport> transport) {
    QNAPIServiceDependencies deps;
    deps.tokenManager = std::move(tokens);
    deps.configManager = std::move(config);
    deps.tokenValidator = std::move(validator);
    deps.transport = std::move(transport);
    deps.random = std::make_shared<FixedRandom>();
    deps.appVersion = [] { return std::string("2.4.117"); };
    return deps;
}

// A service wired to fakes: back end "https://coffer.example", access token
// "access-1", refresh token "refresh-1".
struct ServiceFixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    std::shared_ptr<FakeTokenManager> tokens = std::make_shared<FakeTokenManager>(clock);
    std::shared_ptr<FakeConfig> config = serviceConfig();
    std::shared_ptr<ScriptedValidator> validator = std::make_shared<ScriptedValidator>();
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    std::shared_ptr<FixedRandom> random = std::make_shared<FixedRandom>();
    NotificationCenter center;
    std::unique_ptr<QNAPIService> service;

    ServiceFixture() {
        tokens->set("access-1", "refresh-1", clock->now() + std::chrono::hours(1));
        auto deps = testDependencies(tokens, config, validator, transport);
        deps.clock = clock;
        deps.sleeper = sleeper;
        deps.random = random;
        deps.notificationCenter = &center;
        service = std::make_unique<QNAPIService>(std::move(deps));
    }

    // An access token for `subject` that expires `seconds` from now.
    std::string accessToken(const std::string& subject, double expiresInSeconds = 3600) const {
        return unsignedJWT(subject, secondsSince1970(clock->now()) + expiresInSeconds);
    }
    // A refresh answer with accessToken(subject, expiresInSeconds).
    HttpResult refreshAnswer(const std::string& subject, double expiresInSeconds = 3600) const {
        const nlohmann::json body = {{"access_token", accessToken(subject, expiresInSeconds)},
                                     {"refresh_token", "refresh-2"}};
        return FakeHttpTransport::respond(200, body.dump());
    }

    size_t requestsTo(const std::string& path) const {
        size_t count = 0;
        for (const auto& request : transport->requests())
            count += request.url.ends_with(path) ? 1 : 0;
        return count;
    }
};

// Counts the notifications of one name posted on a centre.
class NotificationCounter {
  public:
    NotificationCounter(NotificationCenter& center, const std::string& name)
        : subscription_(center.addObserver(name, [this](const Notification&) { ++count_; })) {}
    int count() const { return count_; }

  private:
    std::atomic<int> count_{0};
    Subscription subscription_;
};

}  // namespace qn::testing
