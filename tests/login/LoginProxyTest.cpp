/*
 * Runs the login proxy against two real loopback servers and checks what each server received as
 * well as what the caller was given. The test plays the web view: it performs a request, takes the
 * navigation it gets back and performs that one next, while the cookie jar carries the session
 * between the calls. Server handlers run on other threads than the test, so what they share with
 * it is locked or atomic. The last test puts the scheme handler in front of the proxy and pumps
 * the main queue to receive its answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "TestHttpServer.h"
#include "platform/MainQueue.h"
#include "session/QNWebSchemeHandler.h"
#include "session/login/QNLoginCookieJar.h"
#include "session/login/QNLoginProxy.h"
#include "support/LogCapture.h"

using namespace std::chrono_literals;
using qn::testing::TestHttpServer;

namespace {

// What one server saw of each request.
struct Seen {
    std::string method;
    std::string path;
    // Records only that the header was present, not its value.
    bool apiKey = false;
    std::string origin;
    std::string cookie;
};

class Recorder {
  public:
    void add(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.has_header("X-API-Key"),
                         req.get_header_value("Origin"), req.get_header_value("Cookie")});
    }
    // Returns a copy made under the lock, so a test can walk it while a server thread is still
    // adding.
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

// Two loopback origins: the back end and an identity provider, with the
// sign-in's redirect chain between them.
class LoginProxyTest : public ::testing::Test {
  protected:
    // The chain is POST sign-in, 307 to verify, 303 to the provider's authorize, and 302 back to
    // the callback. The handlers ask for the other server's address only when a request arrives,
    // so they can be registered before either server runs.
    void SetUp() override {
        auto& a = backend.server;
        // Runs before routing, so requests that match no route are recorded too. Returning
        // Unhandled lets the normal routes answer.
        a.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            backendSeen.add(req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        idp.server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            idpSeen.add(req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        a.Post("/account/sign-in", [](const httplib::Request&, httplib::Response& res) {
            res.status = 307;
            // Relative on purpose: against "/account/sign-in" it resolves to "/account/verify".
            res.set_header("Location", "verify");
        });
        a.Post("/account/verify", [this](const httplib::Request& req, httplib::Response& res) {
            verifiedBody = req.body.size();
            // A body lost or cut short on the 307 ends the chain here with a 400 instead of the
            // 303.
            if (req.body != form) {
                res.status = 400;
                return;
            }
            res.status = 303;
            res.set_header("Set-Cookie", "sid=s3cret; Path=/; HttpOnly");
            res.set_header("Location", idp.url("/authorize?state=1"));
        });
        idp.server.Get("/authorize", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", backend.url("/api/auth/sign-in-2/done?code=c"));
        });
        a.Get("/api/auth/sign-in-2/done", [](const httplib::Request& req, httplib::Response& res) {
            // The whole header must match, so the callback succeeds only if the jar kept the
            // cookie set by verify and sent nothing beside it.
            if (req.get_header_value("Cookie") != "sid=s3cret") {
                res.status = 401;
                res.set_content(R"({"error":"no session"})", "application/json");
                return;
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content(R"({"access_token":"a","refresh_token":"r"})", "application/json");
        });
        backend.start();
        idp.start();
        configuration.backendURL = backend.url("");
        configuration.apiKey = "key-1";
        // Only the numeric address is trusted. "localhost" reaches the same machine but is another
        // host name, which gives the tests an untrusted host without leaving the loopback.
        configuration.trustedHosts = {"127.0.0.1"};
        // The fetcher shares the fixture's jar, so clearing the jar in a test changes what the
        // proxy's next request sends.
        proxy = std::make_shared<QNLoginProxy>(
            configuration, std::make_shared<QNLoginCurlFetcher>(jar), "1.0.1",
            [this](const std::string& line) { journal.push_back(line); });
    }

    // The address as the page sees it: the custom scheme with the server's real port, which the
    // proxy has to turn back into a network address.
    static std::string qn(const TestHttpServer& server, const std::string& path) {
        return "qn://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    QNSchemeAnswer perform(QNSchemeRequest request) {
        // A default stop_token has no stop source behind it, so these requests cannot be
        // cancelled.
        return proxy->perform(request, std::stop_token{});
    }

    TestHttpServer backend;
    TestHttpServer idp;
    Recorder backendSeen;
    Recorder idpSeen;
    std::atomic<size_t> verifiedBody = 0;
    // 18 characters of field names and user plus 300 * 1024 for the password make 307218 bytes,
    // large enough to show a body that is not carried over whole.
    std::string form = "user=dev&password=" + std::string(300 * 1024, 'p');
    std::shared_ptr<QNLoginCookieJar> jar = std::make_shared<QNLoginCookieJar>();
    QNLoginConfiguration configuration;
    std::vector<std::string> journal;
    std::shared_ptr<QNLoginProxy> proxy;
};

// Unwraps the expected kind of answer. On a mismatch it records a failure with the actual message
// or status and returns an empty value, so the test goes on without a null access. The reference
// points into the answer, so a result taken from a temporary perform() must be copied or used
// within the same statement.
template <class T>
const T& as(const QNSchemeAnswer& answer) {
    if (const auto* failure = std::get_if<QNSchemeFailure>(&answer);
        failure && !std::is_same_v<T, QNSchemeFailure>)
        ADD_FAILURE() << "failed: " << failure->message;
    if (const auto* response = std::get_if<QNSchemeResponse>(&answer);
        response && !std::is_same_v<T, QNSchemeResponse>)
        ADD_FAILURE() << "answered " << response->status << " " << response->body;
    EXPECT_TRUE(std::holds_alternative<T>(answer));
    // Static because the function returns a reference, which must stay valid after the call.
    static const T empty{};
    const T* value = std::get_if<T>(&answer);
    return value ? *value : empty;
}

TEST_F(LoginProxyTest, TheSignInChainKeepsItsCookieAndTheKeyStaysWithTheBackEnd) {
    QNSchemeRequest post{qn(backend, "/account/sign-in"), "POST", {}, form, true};
    post.headers.add("Content-Type", "text/plain");  // a form of this size, unparsed
    post.headers.add("Origin", qn(backend, ""));
    // One perform() covers two back end requests: the proxy follows the 307 itself, then hands the
    // 303 to the provider back as a navigation.
    const auto toIdp = as<QNSchemeNavigation>(perform(post));
    EXPECT_EQ(toIdp.url, qn(idp, "/authorize?state=1"));

    QNSchemeRequest authorize{toIdp.url, "GET", {}, std::nullopt, true};
    authorize.headers.add("Origin", qn(backend, ""));
    const auto back = as<QNSchemeNavigation>(perform(authorize));
    EXPECT_EQ(back.url, qn(backend, "/api/auth/sign-in-2/done?code=c"));

    const auto callback = as<QNSchemeResponse>(perform({back.url, "GET", {}, std::nullopt, true}));
    EXPECT_EQ(callback.status, 200);
    EXPECT_EQ(callback.body, R"({"access_token":"a","refresh_token":"r"})");
    EXPECT_EQ(callback.headers.value("Cache-Control"), "no-store");
    EXPECT_EQ(callback.networkURL, backend.url("/api/auth/sign-in-2/done?code=c"));

    const auto atBackend = backendSeen.seen();
    // The three are sign-in, verify and the callback. The authorize request went to the other
    // server.
    ASSERT_EQ(atBackend.size(), 3u);
    EXPECT_EQ(atBackend[1].method, "POST") << "the 307 is followed with its method";
    EXPECT_EQ(verifiedBody, form.size()) << "and its whole body";
    for (const auto& seen : atBackend) {
        EXPECT_TRUE(seen.apiKey) << seen.path;
        EXPECT_EQ(seen.origin, backend.url("")) << seen.path;
    }
    const auto atIdp = idpSeen.seen();
    ASSERT_EQ(atIdp.size(), 1u);
    EXPECT_FALSE(atIdp[0].apiKey) << "the identity provider never sees the back end's key";
    EXPECT_EQ(atIdp[0].origin, backend.url("")) << "the page's origin, in network form";

    jar->clear();
    const auto afterClear =
        as<QNSchemeResponse>(perform({back.url, "GET", {}, std::nullopt, true}));
    EXPECT_EQ(afterClear.status, 401) << "a cleared jar forgets the session";
}

TEST_F(LoginProxyTest, UntrustedHostsFailBeforeAnythingIsSent) {
    // A trusted address that redirects to the provider's server under its untrusted name.
    backend.server.Get("/leave", [this](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "http://localhost:" + std::to_string(idp.port()) + "/x");
    });
    const std::string direct = "qn://localhost:" + std::to_string(backend.port()) + "/x";
    EXPECT_EQ(as<QNSchemeFailure>(perform({direct, "GET", {}, std::nullopt, true})).message,
              "Untrusted host");
    // An empty record shows that the host is checked before a request goes out, not after the
    // answer.
    EXPECT_TRUE(backendSeen.seen().empty());

    // A sub-resource's redirect is followed by the proxy, and checked too.
    const auto viaRedirect = perform({qn(backend, "/leave"), "GET", {}, std::nullopt, false});
    EXPECT_EQ(as<QNSchemeFailure>(viaRedirect).message, "Untrusted host");
    EXPECT_TRUE(idpSeen.seen().empty());
    // Both refusals are reported in request order and with the network address, although the first
    // was asked for under "qn".
    EXPECT_EQ(journal,
              (std::vector<std::string>{
                  "Untrusted URL: http://localhost:" + std::to_string(backend.port()) + "/x",
                  "Untrusted URL: http://localhost:" + std::to_string(idp.port()) + "/x"}));
}

TEST_F(LoginProxyTest, EndlessRedirectsAndMissingServersFail) {
    backend.server.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/loop");
    });
    // Asked for as a sub-resource, because a main-frame GET redirect would come back as a
    // navigation instead of being followed.
    EXPECT_EQ(as<QNSchemeFailure>(perform({qn(backend, "/loop"), "GET", {}, std::nullopt, false}))
                  .message,
              "Too many redirects");
    // The first request plus one for each followed redirect: a limit of 5 would give 6 requests.
    EXPECT_EQ(backendSeen.seen().size(), size_t(QNLoginProxy::maxRedirects + 1));

    EXPECT_EQ(as<QNSchemeFailure>(perform({"qn:relative", "GET", {}, std::nullopt, true})).message,
              "Failed to convert to HTTPS");
    idp.stop();
    EXPECT_FALSE(as<QNSchemeFailure>(perform({qn(idp, "/x"), "GET", {}, std::nullopt, true}))
                     .message.empty());
}

TEST_F(LoginProxyTest, AStoppedRequestEndsAtOnce) {
    // The handler blocks on these until the test releases it, so the worker can finish early only
    // through the stop.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<bool> arrived = false;
    backend.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        arrived = true;
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        res.set_content("late", "text/plain");
    });
    std::stop_source stop;
    // Written by the worker and read after join(), which orders the two without a lock.
    QNSchemeAnswer answer;
    std::thread worker([&] {
        answer =
            proxy->perform({qn(backend, "/slow"), "GET", {}, std::nullopt, true}, stop.get_token());
    });
    // Waits until the server holds the request, so that the stop hits a transfer under way and not
    // one that has yet to begin.
    while (!arrived)
        std::this_thread::yield();
    stop.request_stop();
    worker.join();  // returns while the server still holds the answer back
    EXPECT_TRUE(std::holds_alternative<QNSchemeFailure>(answer));
    {
        // Changed under the mutex the handler waits with, so the wake-up cannot fall between its
        // check and its wait.
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    backend.stop();  // its handler uses this test's locals
}

class RecordingDelegate final : public QNWebSchemeHandlerDelegate {
  public:
    // Borrowed from the test and shared with the page's reply callback, so one list shows the
    // order of the two. It must be set before a request starts.
    std::vector<std::string>* events = nullptr;
    void handleLoginSuccess(const std::string& access, const std::string& refresh,
                            int64_t) override {
        events->push_back("success " + access + " " + refresh);
    }
    void handleLoginFailure(const QNAuthError& error) override {
        events->push_back("failure " + error.localizedDescription());
    }
};

class FixedValidator final : public AccessTokenValidating {
  public:
    // Accepts whatever token it is given and completes within the call, so the short token "a" of
    // the test server passes.
    void validate(const std::string&, std::function<void(bool)> completion) override {
        completion(true);
    }
};

class FixedUtilities final : public QNUtilitiesProtocol {
  public:
    std::optional<nlohmann::json> claim(const std::string&, const std::string& key) const override {
        if (key == "exp")
            return 4102444800.0;
        return std::nullopt;
    }
};

TEST_F(LoginProxyTest, TheCallbackReachesTheSignInBeforeTheWebViewAndStopsDropAnswers) {
    backend.server.Get("/api/auth/sign-in-2/broken",
                       [](const httplib::Request&, httplib::Response& res) {
                           res.set_content("<html>oops</html>", "text/html");
                       });
    std::vector<std::string> events;
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->events = &events;
    auto handler = std::make_shared<QNWebSchemeHandler>(std::make_shared<FixedValidator>(),
                                                        std::make_shared<FixedUtilities>(),
                                                        qn::Clock::system(), proxy);
    handler->delegate = delegate;
    // Anything but a response is written as "page failure", a navigation included.
    const auto reply = [&](QNSchemeAnswer answer) {
        const auto* response = std::get_if<QNSchemeResponse>(&answer);
        events.push_back("page " + (response ? response->body : std::string("failure")));
    };

    jar->clear();
    QNSchemeRequest post{qn(backend, "/account/sign-in"), "POST", {}, form, true};
    handler->start(post, reply);  // sets the session cookie on the way
    // The sign-in ends in a navigation to the provider, so one "page failure" entry is expected.
    // It only marks the end of the request and is cleared.
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return events.size() == 1; }, 30s));
    events.clear();

    handler->start({qn(backend, "/api/auth/sign-in-2/done?code=c"), "GET", {}, {}, true}, reply);
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return events.size() == 2; }, 30s));
    // The order is what matters: the delegate has the tokens before the page gets its answer.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "success a r", R"(page {"access_token":"a","refresh_token":"r"})"}));

    events.clear();
    handler->start({qn(backend, "/api/auth/sign-in-2/broken"), "GET", {}, {}, true}, reply);
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return events.size() == 2; }, 30s));
    // A callback that is not JSON fails the sign-in, yet the page still receives its body
    // unchanged.
    EXPECT_EQ(events, (std::vector<std::string>{"failure Invalid server response",
                                                "page <html>oops</html>"}));

    events.clear();
    const auto stopped =
        handler->start({qn(backend, "/api/auth/sign-in-2/done"), "GET", {}, {}, true}, reply);
    // Stopped straight after the start, before the main queue is pumped again, so no answer can
    // have been delivered yet.
    handler->stop(stopped);
    EXPECT_EQ(handler->requestsInFlight(), 0u);
    bool later = false;
    // A second request used as a marker. No GET route exists for this path, but any answer will do
    // to set the flag.
    handler->start({qn(backend, "/account/verify"), "GET", {}, {}, true},
                   [&](QNSchemeAnswer) { later = true; });
    ASSERT_TRUE(qn::MainQueue::runUntil([&] { return later; }, 30s));
    // The condition is never true, so this pumps for the full 200 ms and gives a late answer to
    // the stopped request time to show itself.
    qn::MainQueue::runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(events.empty()) << "a stopped request hears nothing, the callback included";
}

}  // namespace
