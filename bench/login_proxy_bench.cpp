// The login proxy against curl alone, on the same requests to the local back
// end in the same run: a 300 KB form POST, and a page's 50 sub-resources
// (one after another, and all at once as a web view asks for them).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "platform/MainQueue.h"
#include "session/QNWebSchemeHandler.h"
#include "session/login/QNLoginCookieJar.h"
#include "session/login/QNLoginProxy.h"
#include "support/DevServer.h"

using namespace std::chrono_literals;

namespace {

// One iteration of each sub-resource benchmark makes this many requests, so a reported 100 ms
// means 2 ms a request.
constexpr int kSubResources = 50;

// Started on the first call and then shared, so the proxy and plain curl are measured against the
// same back end.
qn::testing::DevServer& server() {
    // Enough request threads that idle kept-alive connections never queue
    // the next ones.
    static auto* devServer = new qn::testing::DevServer({true, {"--threads", "128"}});
    return *devServer;
}

std::string networkURL(const std::string& path) {
    return server().baseUrl() + path;
}

std::string schemeURL(const std::string& path) {
    return "qn://127.0.0.1:" + std::to_string(server().port()) + path;
}

// 22 bytes of field names and user plus 307,200 of password, 307,222 in all. Built once and
// returned by reference, which also gives DirectCurl::post a buffer that stays valid.
const std::string& form() {
    static const std::string body = "username=dev&password=" + std::string(300 * 1024, 'p');
    return body;
}

// Each call makes a new cookie jar, so cookies one benchmark receives are not sent by the next.
std::shared_ptr<QNLoginProxy> makeProxy() {
    QNLoginConfiguration configuration;
    configuration.backendURL = server().baseUrl();
    configuration.trustedHosts = {"127.0.0.1"};
    return std::make_shared<QNLoginProxy>(
        configuration, std::make_shared<QNLoginCurlFetcher>(std::make_shared<QNLoginCookieJar>()),
        "1.0.0");
}

// libcurl takes any count other than the one it offered as a write error and aborts the transfer,
// so the full size is returned although nothing is kept.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Plain curl: one handle kept across requests (its connection reused),
// asking for the same encodings as the proxy.
class DirectCurl {
  public:
    DirectCurl() : curl_(curl_easy_init()) {
        // This also makes libcurl decompress the body, so the cost of decoding is part of the
        // baseline.
        curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    }
    ~DirectCurl() { curl_easy_cleanup(curl_); }
    long get(const std::string& url) {
        // Puts the handle back to GET, since a POST set earlier on it would otherwise stay in
        // force.
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        return perform(url);
    }
    long post(const std::string& url, const std::string& body) {
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // libcurl keeps only this pointer and does not copy the body, so the body must live until
        // the transfer ends. It does, because perform blocks.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
        return perform(url);
    }

  private:
    long perform(const std::string& url) {
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_perform(curl_);
        // Stays 0 when no response arrived.
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    CURL* curl_;
};

void BM_ProxyFormPost300KB(benchmark::State& state) {
    const auto proxy = makeProxy();
    QNSchemeRequest request{schemeURL("/account/verify"), "POST", {}, form(), true};
    // Plain curl sends this type by default with CURLOPT_POSTFIELDS; here it has to be named for
    // the two requests to match.
    request.headers.add("Content-Type", "application/x-www-form-urlencoded");
    for (auto _ : state)
        benchmark::DoNotOptimize(proxy->perform(request, std::stop_token{}));
}
BENCHMARK(BM_ProxyFormPost300KB)->Unit(benchmark::kMillisecond);

void BM_CurlFormPost300KB(benchmark::State& state) {
    DirectCurl curl;
    for (auto _ : state)
        benchmark::DoNotOptimize(curl.post(networkURL("/account/verify"), form()));
}
BENCHMARK(BM_CurlFormPost300KB)->Unit(benchmark::kMillisecond);

void BM_ProxySubResourcesOneByOne(benchmark::State& state) {
    const auto proxy = makeProxy();
    const QNSchemeRequest request{schemeURL("/account/sign-in?prompt=login"), "GET", {}, {}, false};
    for (auto _ : state) {
        for (int i = 0; i < kSubResources; ++i)
            benchmark::DoNotOptimize(proxy->perform(request, std::stop_token{}));
    }
}
BENCHMARK(BM_ProxySubResourcesOneByOne)->Unit(benchmark::kMillisecond);

void BM_CurlSubResourcesOneByOne(benchmark::State& state) {
    DirectCurl curl;
    for (auto _ : state) {
        for (int i = 0; i < kSubResources; ++i)
            benchmark::DoNotOptimize(curl.get(networkURL("/account/sign-in?prompt=login")));
    }
}
BENCHMARK(BM_CurlSubResourcesOneByOne)->Unit(benchmark::kMillisecond);

// As the web view asks: all 50 at once through the scheme handler (a worker
// per request, answers on the main queue).
void BM_ProxySubResourcesAtOnce(benchmark::State& state) {
    // The answers arrive on the main queue and this thread is the one that turns it in runUntil,
    // so it has to take that role first. That is also why a plain int is enough for the count.
    qn::MainQueue::markCurrentThreadAsMain();
    auto handler =
        std::make_shared<QNWebSchemeHandler>(nullptr, nullptr, qn::Clock::system(), makeProxy());
    const QNSchemeRequest request{schemeURL("/account/sign-in?prompt=login"), "GET", {}, {}, false};
    for (auto _ : state) {
        int answered = 0;
        for (int i = 0; i < kSubResources; ++i)
            handler->start(request, [&](QNSchemeAnswer) { ++answered; });
        qn::MainQueue::runUntil([&] { return answered == kSubResources; }, 60s);
    }
}
// The requests run on worker threads, so the CPU time of this thread would leave out most of the
// work; wall time covers it.
BENCHMARK(BM_ProxySubResourcesAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlSubResourcesAtOnce(benchmark::State& state) {
    CURLM* multi = curl_multi_init();
    // As many connections as the proxy's workers.
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    // The handles are created once, and the multi handle keeps the connections, so later
    // iterations can reuse those opened by the first. With 50 transfers and 6 connections, 44 wait
    // at the start.
    std::vector<CURL*> handles(kSubResources);
    for (auto& handle : handles)
        handle = curl_easy_init();
    const std::string url = networkURL("/account/sign-in?prompt=login");
    for (auto _ : state) {
        for (auto* handle : handles) {
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
            curl_multi_add_handle(multi, handle);
        }
        int running = 0;
        // curl_multi_perform does not block. The poll sleeps until a socket is active, 100 ms at
        // most, which keeps the loop from spinning. Failed transfers also leave the running count,
        // so they cannot hold the loop.
        do {
            curl_multi_perform(multi, &running);
            if (running > 0)
                curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        } while (running > 0);
        // A finished handle stays attached to the multi handle and would not run again; removing
        // it lets the next iteration add it for a new transfer.
        for (auto* handle : handles)
            curl_multi_remove_handle(multi, handle);
    }
    for (auto* handle : handles)
        curl_easy_cleanup(handle);
    curl_multi_cleanup(multi);
}
BENCHMARK(BM_CurlSubResourcesAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
