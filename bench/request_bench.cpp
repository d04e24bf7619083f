// How fast the service client talks to the back end and checks tokens.
//
// AuthenticatedGET: small authenticated GETs ("api/usage", decoded) against a
// local coffer-devserver, from 1 and from 8 threads sharing one service (and
// so one connection pool). JWTValidation: validations of an access token
// whose signing key is already cached (no network).
#include <benchmark/benchmark.h>

#include <future>

#include "core/logging/QNLogger.h"
#include "core/model/ServiceResponses.h"
#include "service_client/CurlTransport.h"
#include "service_client/JWTValidator.h"
#include "service_client/QNAPIService.h"
#include "service_client/ServiceFixture.h"
#include "support/DevServer.h"
#include "support/FakeHttpTransport.h"
#include "support/FakeTokenManager.h"
#include "support/TestSigningKey.h"

namespace {

using qn::testing::FakeHttpTransport;

// A validator whose provider publishes one key of `kind`, primed so that the
// key set is cached.
struct CachedValidator {
    std::shared_ptr<qn::testing::FakeConfig> config = qn::testing::serviceConfig();
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
    std::shared_ptr<JWTValidator> validator = std::make_shared<JWTValidator>(config, transport);
    std::string token;

    CachedValidator(const std::string& kind, const std::string& alg) {
        const qn::testing::TestSigningKey key(kind);
        const auto keys = nlohmann::json{{"keys", {key.jwk("k1")}}}.dump();
        transport->setHandler([keys](const HttpRequest& request) {
            if (request.url.ends_with("openid-configuration"))
                return FakeHttpTransport::respond(200, R"({"jwks_uri":"https://id.example/keys"})");
            return FakeHttpTransport::respond(200, keys);
        });
        const double now = qn::secondsSince1970(qn::Clock::system()->now());
        token = key.token(alg, "k1",
                          {{"iss", "https://id.example"},
                           {"aud", "api://default"},
                           {"sub", "user-1"},
                           {"iat", now},
                           {"exp", now + 36000}});
        // The first validation fetches the key set (on a worker thread).
        std::promise<bool> primed;
        validator->validate(token, [&](bool ok) { primed.set_value(ok); });
        if (!primed.get_future().get())
            throw std::runtime_error("the benchmark's token does not validate");
    }
    // With the key cached the answer comes before validate() returns.
    bool validate() {
        bool trusted = false;
        validator->validate(token, [&](bool ok) { trusted = ok; });
        return trusted;
    }
};

void JWTValidation(benchmark::State& state, const char* kind, const char* alg) {
    CachedValidator cached(kind, alg);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cached.validate());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(JWTValidation, RS256, "RSA", "RS256");
BENCHMARK_CAPTURE(JWTValidation, ES256, "P-256", "ES256");

// One back end and one signed-in service for the whole program. The server
// stops with the thread that started it, so it is made on the main thread
// (where Google Benchmark runs single-threaded runs and thread 0).
struct SignedInService {
    qn::testing::DevServer server;
    std::shared_ptr<QNAPIService> service;
    std::string usageURL;

    SignedInService() {
        const auto user = server.createUser("bench");
        auto config = qn::testing::serviceConfig();
        config->backendURLValue = server.baseUrl();
        config->apiKeyValue.reset();
        auto tokens = std::make_shared<qn::testing::FakeTokenManager>();
        tokens->set(user.accessToken, user.refreshToken);
        auto transport = std::make_shared<CurlTransport>();
        auto deps = qn::testing::testDependencies(
            tokens, config, std::make_shared<JWTValidator>(config, transport), transport);
        deps.random = nullptr;  // the real jitter
        service = std::make_shared<QNAPIService>(std::move(deps));
        usageURL = service->baseURL() + "/api/usage";
        // Quiet the missing-key warning of every request.
        QNLogger::setSink(std::make_shared<DiscardingSink>());
    }

    struct DiscardingSink final : LogSink {
        void write(const std::string&, LogLevel) override {}
    };
};

SignedInService& signedIn() {
    static auto* instance = new SignedInService();
    return *instance;
}

void AuthenticatedGET(benchmark::State& state) {
    SignedInService& s = signedIn();
    for (auto _ : state) {
        const auto usage = s.service->performRequestAndDecode<QNUsageResponse>(
            s.usageURL, HTTPMethod::GET, QNParameters::object());
        benchmark::DoNotOptimize(usage.usage.storage.total);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AuthenticatedGET)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
