// The login window against the local back end: the real web view loads the
// sign-in page through "qn", the form is filled and submitted by script, the
// redirect chain (307 after the POST, 303 to the identity provider, a
// relative 302 there, 302 back) reaches the callback, the access token is
// validated against the back end's key set and the tokens land in the Secret
// Service, signed in is published and the window closes; broken callbacks
// leave the window open with the error and nothing stored.
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "core/secrets/LibsecretBackend.h"
#include "core/secrets/QNKeychainManager.h"
#include "core/secrets/QNTokenManager.h"
#include "core/secrets/QNUtilities.h"
#include "platform/MainQueue.h"
#include "service_client/CurlTransport.h"
#include "service_client/JWTValidator.h"
#include "session/QNAuthenticator.h"
#include "session/QNWebSchemeHandler.h"
#include "session/login/QNLoginCookieJar.h"
#include "session/login/QNLoginProxy.h"
#include "shell_ui/login/QNInjectableWebViewController.h"
#include "shell_ui/login/QNLoginWindowController.h"
#include "support/DevServer.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/LogCapture.h"
#include "support/ScopedLogLevel.h"
#include "support/StubAPIService.h"

using namespace std::chrono_literals;

namespace {

// The limit of a single wait, not of a whole test. A wait ends as soon as its condition holds, so
// a generous value costs time only when something fails.
constexpr auto kPatience = 90s;

// The desktop's presenter as the agent installs it, with the test's back end
// and validator; it keeps the last window it made for the test to drive.
class TestPresenter final : public QNLoginWindowPresenter {
  public:
    // Called once for each window, so every login gets a handler and proxy of its own.
    std::function<std::shared_ptr<QNWebSchemeHandler>()> makeHandler;
    QNLoginConfiguration configuration;
    // Weak, so the presenter does not keep a window alive. An expired pointer is also how
    // startLogin() tells that no window has been made yet.
    std::weak_ptr<QNLoginWindowController> last;
    int clearedSessions = 0;

    std::shared_ptr<QNLoginWindowControllerProtocol> createLoginWindow(
        std::weak_ptr<QNWebSchemeHandlerDelegate> delegate) override {
        auto window = std::make_shared<QNLoginWindowController>(std::move(delegate), configuration,
                                                                makeHandler());
        last = window;
        return window;
    }
    void clearWebViewSession(std::function<void()> done) override {
        ++clearedSessions;
        // Counts the call and then does the real clearing, so the web view is emptied as it is
        // outside the test.
        QNInjectableWebViewController::clearWebViewSession(std::move(done));
    }
    void clearCookies(std::function<void()> done) override {
        // The jar is emptied at once, but the completion goes through the main queue instead of
        // running inside this call.
        QNLoginCookieJar::shared()->clear();
        qn::MainQueue::post(std::move(done));
    }
};

// Turns WebKit's asynchronous script call into a plain one by pumping the main queue until the
// callback has stored the text. Page loads and other queued work go on meanwhile, so the state of
// the window may have changed on return. A script error comes back as text starting with "error:
// ".
std::string evaluate(WebKitWebView* view, const std::string& script) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    // A length of -1 makes WebKit read the script up to its terminating null.
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            // A C callback cannot capture, so the result travels through the user data pointer.
            auto* out = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
            if (value != nullptr) {
                gchar* text = jsc_value_to_string(value);
                out->text = text != nullptr ? text : "";
                // Both the text and the value belong to the caller, so each is released here.
                g_free(text);
                g_object_unref(value);
            } else {
                out->text = std::string("error: ") + (error ? error->message : "");
                g_clear_error(&error);
            }
            // Set on both paths, since a failed script would otherwise hold the caller until the
            // time limit.
            out->done = true;
        },
        &result);
    qn::MainQueue::runUntil([&] { return result.done; }, kPatience);
    return result.text;
}

class LoginWindowEndToEnd : public ::testing::Test {
  protected:
    // The order matters: makePresenter() copies the configuration, so its fields must be filled
    // first, and makeAuthenticator() needs the presenter.
    void SetUp() override {
        dev = server.createUser("dev", std::nullopt, "s3cret pass");
        config->backendURLValue = server.baseUrl();
        config->oidcDiscoveryURLValue = server.discoveryUrl();
        config->oidcIssuerValue = server.issuer();
        config->oidcAudienceValue = server.audience();
        configuration.backendURL = server.baseUrl();
        // Must equal the key given to the server's command line in the fixture below.
        configuration.apiKey = "key-1";
        configuration.trustedHosts = {"127.0.0.1"};
        configuration.websiteDataWords = {"127.0.0.1"};
        // The Secret Service outlives the process, so tokens of an earlier run could still be
        // there and would spoil the checks that nothing is stored.
        tokens->clearTokens();
        presenter = makePresenter();
        authenticator = makeAuthenticator();
    }

    void TearDown() override { authenticator->stopTokenRefreshTimer(); }

    // Starts the web login the way the interface does and waits for the
    // sign-in page in the window the authenticator opened.
    std::shared_ptr<QNLoginWindowController> startLogin() {
        // Outcomes and window are reset because a test may log in several times, and a leftover of
        // the previous round would satisfy the waits at once.
        outcomes.clear();
        presenter->last.reset();
        authenticator->startWebViewLogin([this](const std::optional<QNAuthError>& failure) {
            outcomes.push_back(failure ? failure->localizedDescription() : "success");
        });
        qn::MainQueue::runUntil([&] { return !presenter->last.expired(); }, kPatience);
        auto window = presenter->last.lock();
        // Reported with ADD_FAILURE and a null return because gtest's fatal assertions work only
        // in functions returning void. Callers assert on the pointer themselves.
        if (!window) {
            ADD_FAILURE() << "no login window";
            return nullptr;
        }
        EXPECT_TRUE(waitForTitle(window->webView(), "Sign in to Coffer"));
        return window;
    }

    std::shared_ptr<TestPresenter> makePresenter() {
        auto made = std::make_shared<TestPresenter>();
        made->configuration = configuration;
        made->makeHandler = [this] {
            // Uses the shared jar, the same one clearCookies() empties. With a jar of its own that
            // clearing would have no effect on the proxy.
            auto proxy = std::make_shared<QNLoginProxy>(
                configuration, std::make_shared<QNLoginCurlFetcher>(QNLoginCookieJar::shared()),
                "1.0.0");
            return std::make_shared<QNWebSchemeHandler>(validator, std::make_shared<QNUtilities>(),
                                                        qn::Clock::system(), proxy);
        };
        return made;
    }

    std::shared_ptr<QNAuthenticator> makeAuthenticator() {
        QNAuthenticatorDependencies deps;
        deps.tokenManager = tokens;
        deps.apiService = std::make_shared<qn::testing::StubAPIService>();
        deps.sharedConfig = std::make_shared<qn::testing::InMemoryKeyValueStore>();
        deps.notificationCenter = &center;
        auto made = QNAuthenticator::create(deps);
        made->setLoginWindowPresenter(presenter);
        return made;
    }

    bool waitForTitle(WebKitWebView* view, const std::string& title) {
        return qn::MainQueue::runUntil(
            [&] {
                // The title can be set while the page is still loading, so both are checked before
                // a script touches the form. A page without a title yet gives null.
                const char* current = webkit_web_view_get_title(view);
                return current != nullptr && title == current && !webkit_web_view_is_loading(view);
            },
            kPatience);
    }

    // Fills in the form and submits it from script. The password is pasted into a single-quoted
    // JavaScript string, so it must not contain a quote or a backslash. The final 'sent' gives the
    // script a plain string result.
    void submit(WebKitWebView* view, const std::string& password) {
        evaluate(view,
                 "document.getElementById('username').value = 'dev';"
                 "document.getElementById('password').value = '" +
                     password +
                     "';"
                     "document.getElementById('sign-in').submit(); 'sent'");
    }

    // Asks the server what it has counted so far. A failed request gives a null JSON value.
    nlohmann::json counters() {
        httplib::Client control(server.baseUrl());
        auto result = control.Get("/control/counters");
        return result ? nlohmann::json::parse(result->body) : nlohmann::json();
    }

    // gtest builds a new fixture for each test, so every test has its own server and counters that
    // start afresh.
    qn::testing::DevServer server{{true, {"--api-key", "key-1"}}};
    qn::testing::DevServerUser dev;
    std::shared_ptr<qn::testing::FakeConfig> config = std::make_shared<qn::testing::FakeConfig>();
    // Built before SetUp() runs, but it shares the config object, so the issuer, audience and
    // addresses filled in there reach it. The config must stay declared above it.
    std::shared_ptr<JWTValidator> validator =
        std::make_shared<JWTValidator>(config, std::make_shared<CurlTransport>());
    std::shared_ptr<QNTokenManager> tokens = std::make_shared<QNTokenManager>(
        std::make_shared<QNKeychainManager>("com.qnsyncapp.login-e2e",
                                            std::make_shared<LibsecretBackend>()),
        std::make_shared<QNUtilities>());
    QNLoginConfiguration configuration;
    // The authenticator gets a bare pointer to this, so it is declared first and destroyed after
    // the fixture's authenticator pointer.
    qn::NotificationCenter center;
    std::shared_ptr<TestPresenter> presenter;
    std::shared_ptr<QNAuthenticator> authenticator;
    std::vector<std::string> outcomes;
};

TEST_F(LoginWindowEndToEnd, SigningInStoresTheTokensAndClosesTheWindow) {
    // The script message is logged at debug level, so the checks below would find nothing without
    // this.
    qn::testing::ScopedLogLevel debug("debug");
    // Opened before the login starts, so that the count of error lines at the end covers the whole
    // run.
    qn::testing::LogCapture log;
    const auto window = startLogin();
    ASSERT_TRUE(window && window->isWindowVisible());
    EXPECT_EQ(presenter->clearedSessions, 1) << "website data is cleared before each login";
    WebKitWebView* view = window->webView();
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)).rfind("qn://127.0.0.1:", 0), 0u);

    // A page's script message is logged by name and length, never its body.
    evaluate(view,
             "window.webkit.messageHandlers.QNMInjectionHandler.postMessage("
             "'refresh-token-material'); 'posted'");
    // The message is handled through the main queue and may arrive after the script has returned,
    // hence a wait of its own.
    qn::MainQueue::runUntil([&] { return log.count("Received script message") > 0; }, kPatience);
    // The text itself has 22 characters; the logged 24 is two more, as for a string written with
    // its quotes.
    EXPECT_TRUE(log.contains(
        "[DEBUG] Received script message: QNMInjectionHandler with a body of 24 characters"));
    EXPECT_EQ(log.count("refresh-token-material"), 0u);

    // A navigation away from the trusted hosts is refused and reported.
    evaluate(view, "window.location.href = 'https://untrusted.example/steal'; 'moved'");
    qn::MainQueue::runUntil([&] { return log.count("Untrusted URL") > 0; }, kPatience);
    EXPECT_TRUE(log.contains("[ERROR] Untrusted URL: https://untrusted.example/steal"));

    // The refused navigation left the sign-in page in place, so the same view can still submit its
    // form.
    submit(view, "s3cret pass");
    ASSERT_TRUE(
        qn::MainQueue::runUntil([&] { return authenticator->isAuthenticated.get(); }, kPatience));
    EXPECT_EQ(outcomes, std::vector<std::string>{"success"});
    // The window may close later than the signed-in state is published, so this is waited for
    // separately.
    qn::MainQueue::runUntil([&] { return !window->isWindowVisible(); }, kPatience);
    EXPECT_FALSE(window->isWindowVisible()) << "the window closes once signed in";
    const auto stored = tokens->getAccessToken();
    ASSERT_TRUE(stored.has_value());
    // Ties the stored token to the user created in SetUp(), not merely to some token being
    // present.
    EXPECT_EQ(QNUtilities().claim(*stored, "sub"), dev.userId);
    EXPECT_TRUE(tokens->getRefreshToken().has_value());

    const auto seen = counters();
    // An origin with no entry counts as 0, so a key that never arrived fails here.
    EXPECT_GT(seen["apiKeyByOrigin"].value(server.baseUrl(), 0), 0);
    EXPECT_FALSE(seen["apiKeyByOrigin"].contains(server.identityProviderUrl()))
        << "the identity provider never received the back end's key";
    // Exactly one each: a higher count would mean that a step of the redirect chain was requested
    // twice.
    EXPECT_EQ(seen["requests"].value("GET /oauth/authorize", 0), 1);
    EXPECT_EQ(seen["requests"].value("GET /api/auth/sign-in-2/callback", 0), 1);

    // The redirects the window follows on the way are no failures: the one
    // error line is the refused navigation above.
    EXPECT_EQ(log.count("[ERROR]"), 1u);
    EXPECT_EQ(log.count("WebView failed loading"), 0u);
}

TEST_F(LoginWindowEndToEnd, ABrokenCallbackLeavesTheWindowOpenWithNothingStored) {
    struct Case {
        const char* fault;
        const char* error;
    };
    for (const Case& c : {Case{"notJson", "Invalid server response"},
                          Case{"noRefreshToken", "Invalid server response"},
                          Case{"unknownKey", "Failed to retrieve authentication token"}}) {
        SCOPED_TRACE(c.fault);
        httplib::Client control(server.baseUrl());
        // The fault is asked for once and again in each round, so every login meets its own fault.
        // The 201 is asserted because without the fault the login would simply succeed.
        const auto added = control.Post(
            "/control/faults",
            nlohmann::json{{"path", "/api/auth/sign-in-2/*"}, {"count", 1}, {"signIn", c.fault}}
                .dump(),
            "application/json");
        ASSERT_TRUE(added && added->status == 201);
        const auto window = startLogin();
        ASSERT_TRUE(window);
        submit(window->webView(), "s3cret pass");
        ASSERT_TRUE(qn::MainQueue::runUntil([&] { return !outcomes.empty(); }, kPatience));
        // The caller's outcome and the window's text must carry the same message, and there must
        // be just one outcome.
        EXPECT_EQ(outcomes, std::vector<std::string>{c.error});
        EXPECT_FALSE(authenticator->isAuthenticated.get());
        EXPECT_TRUE(window->isWindowVisible());
        EXPECT_EQ(window->errorText(), c.error);
        EXPECT_FALSE(tokens->getAccessToken().has_value());
        EXPECT_FALSE(tokens->getRefreshToken().has_value());
        window->close();  // the user gives up; the next start opens a new window
    }
}

TEST_F(LoginWindowEndToEnd, AWrongPasswordKeepsTheFormAndTheWindow) {
    const auto window = startLogin();
    ASSERT_TRUE(window);
    submit(window->webView(), "wrong");
    ASSERT_TRUE(qn::MainQueue::runUntil(
        [&] {
            // Polls the page, as the form is replaced by the server's answer. A page without the
            // error element gives an empty string, which keeps the wait going.
            return evaluate(window->webView(),
                            "document.getElementById('error') ? "
                            "document.getElementById('error').textContent : ''") != "";
        },
        kPatience));
    // A wrong password does not end the login: no outcome is reported, and the user can try again
    // in the same window.
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(window->isWindowVisible());
    EXPECT_FALSE(tokens->getAccessToken().has_value());
}

}  // namespace

// A main of its own, because GTK has to be initialised before a test creates a window.
int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    // gtk_init() is the C call and knows nothing of the C++ wrappers, so gtkmm's own set-up
    // follows it.
    Gtk::Main::init_gtkmm_internals();
    // The tests pump the main queue from this thread, so it is marked as the main one before they
    // run.
    qn::MainQueue::markCurrentThreadAsMain();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
