// Signs in through the real login window a number of times and prints the
// time from the window shown to signed in published, and the resident memory
// of this process and of WebKit's processes with one window open.
#include <gtkmm/main.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/secrets/LibsecretBackend.h"
#include "core/secrets/QNTokenManager.h"
#include "core/secrets/QNUtilities.h"
#include "platform/MainQueue.h"
#include "service_client/CurlTransport.h"
#include "service_client/JWTValidator.h"
#include "session/QNAuthenticator.h"
#include "session/login/QNLoginCookieJar.h"
#include "shell_ui/login/QNInjectableWebViewController.h"
#include "shell_ui/login/QNLoginWindowController.h"
#include "support/DevServer.h"
#include "support/FakeConfig.h"
#include "support/InMemoryKeyValueStore.h"
#include "support/StubAPIService.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the real window for the authenticator and gives main a way to reach it. The configuration
// and validator must be set before the first login starts, since createLoginWindow reads them.
class Presenter final : public QNLoginWindowPresenter {
  public:
    QNLoginConfiguration configuration;
    std::shared_ptr<AccessTokenValidating> validator;
    // Weak, so that watching the window does not keep it alive after its owner lets go.
    std::weak_ptr<QNLoginWindowController> last;
    std::shared_ptr<QNLoginWindowControllerProtocol> createLoginWindow(
        std::weak_ptr<QNWebSchemeHandlerDelegate> delegate) override {
        // The fetcher uses the shared cookie jar, the same one clearCookies empties; with a jar of
        // its own, clearing would not reach the cookies of this login.
        auto proxy = std::make_shared<QNLoginProxy>(
            configuration, std::make_shared<QNLoginCurlFetcher>(QNLoginCookieJar::shared()),
            "1.0.0");
        auto window = std::make_shared<QNLoginWindowController>(
            std::move(delegate), configuration,
            std::make_shared<QNWebSchemeHandler>(validator, std::make_shared<QNUtilities>(),
                                                 qn::Clock::system(), proxy));
        last = window;
        return window;
    }
    void clearWebViewSession(std::function<void()> done) override {
        QNInjectableWebViewController::clearWebViewSession(std::move(done));
    }
    void clearCookies(std::function<void()> done) override {
        QNLoginCookieJar::shared()->clear();
        // The jar is already cleared here, but the callback goes through the main queue instead of
        // running inside the caller's own call.
        qn::MainQueue::post(std::move(done));
    }
};

// Reads the VmRSS line of the process status: for "VmRSS:   123456 kB", stol skips the blanks
// after the colon, stops at the unit and gives 123456. A process that has ended, or has no such
// line, counts as 0.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// WebKit's web and network processes are this process's children.
long childrenResidentKiB() {
    // Sums the direct children whose stat text contains "WebKit". Memory pages shared between
    // these processes are counted once for each of them.
    long total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Only all-digit entries of /proc are processes; names such as "self" are skipped.
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The process name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are read after the last one: "1234 (WebKitWebProces) S 1200" gives state S and
        // parent 1200. If the process ended meanwhile, the text is empty, no parenthesis is found
        // and the entry is skipped.
        const auto close = text.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos &&
            std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == getpid() && text.find("WebKit") != std::string::npos)
            total += residentKiB(std::stoi(name));
    }
    return total;
}

// Both conditions are needed: the title can be set while the page is still loading, and a view
// that has not begun to load is not loading either but has no title yet.
bool pageReady(WebKitWebView* view) {
    const char* title = webkit_web_view_get_title(view);
    return title != nullptr && std::string(title) == "Sign in to Coffer" &&
           !webkit_web_view_is_loading(view);
}

// Fills in the user that main creates and submits the form. No callback is given, so the outcome
// shows only in the authenticator's state. The script relies on the element ids of the sign-in
// page.
void submit(WebKitWebView* view) {
    webkit_web_view_evaluate_javascript(view,
                                        "document.getElementById('username').value='dev';"
                                        "document.getElementById('password').value='bench pass';"
                                        "document.getElementById('sign-in').submit();",
                                        -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede the reading of argv, because GTK removes the options it recognises.
    gtk_init(&argc, &argv);
    Gtk::Main::init_gtkmm_internals();
    qn::MainQueue::markCurrentThreadAsMain();
    // Text that is not a number becomes 0 and is raised to 1, so at least one round runs and the
    // median and minimum below have a value to read.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    qn::testing::DevServer server;
    server.createUser("dev", std::nullopt, "bench pass");
    auto config = std::make_shared<qn::testing::FakeConfig>();
    // The validator is pointed at the same server that issues the tokens, so issuer and audience
    // agree.
    config->oidcDiscoveryURLValue = server.discoveryUrl();
    config->oidcIssuerValue = server.issuer();
    config->oidcAudienceValue = server.audience();
    auto presenter = std::make_shared<Presenter>();
    presenter->configuration.backendURL = server.baseUrl();
    presenter->configuration.trustedHosts = {"127.0.0.1"};
    presenter->validator =
        std::make_shared<JWTValidator>(config, std::make_shared<CurlTransport>());
    auto tokens = std::make_shared<QNTokenManager>(
        std::make_shared<QNKeychainManager>("com.qnsyncapp.login-bench",
                                            std::make_shared<LibsecretBackend>()),
        std::make_shared<QNUtilities>());
    // Taken with GTK and the server already set up but before the first window, so the difference
    // from the later figure is what signing in with a window adds.
    const long before = residentKiB(getpid());
    std::vector<double> roundTrips, pageLoads;
    long withWindow = 0, webKit = 0;
    for (int i = 0; i < rounds; ++i) {
        // Removes the tokens stored by the round before, so that each round starts signed out.
        tokens->clearTokens();
        // The authenticator's dependencies hold only the address of this object, so it is declared
        // before them and destroyed after them.
        qn::NotificationCenter center;
        QNAuthenticatorDependencies deps;
        deps.tokenManager = tokens;
        deps.apiService = std::make_shared<qn::testing::StubAPIService>();
        deps.sharedConfig = std::make_shared<qn::testing::InMemoryKeyValueStore>();
        deps.notificationCenter = &center;
        auto authenticator = QNAuthenticator::create(deps);
        authenticator->setLoginWindowPresenter(presenter);
        // Otherwise the wait below could end at once on a window left from the round before.
        presenter->last.reset();
        authenticator->startWebViewLogin([](const std::optional<QNAuthError>&) {});
        qn::MainQueue::runUntil([&] { return !presenter->last.expired(); }, 60s);
        // Holds the window for the rest of the round. It is null if none was created within 60
        // seconds, and the program then ends with status 1.
        auto window = presenter->last.lock();
        if (!window)
            return 1;
        qn::MainQueue::runUntil([&] { return window->isWindowVisible(); }, 60s);
        // The clock starts once the window is visible, so creating it is not part of the round
        // trip.
        const auto shown = Clock::now();
        qn::MainQueue::runUntil([&] { return pageReady(window->webView()); }, 60s);
        const auto loaded = Clock::now();
        // Sampled with the sign-in page loaded and before the form is sent; the largest value over
        // the rounds is kept.
        withWindow = std::max(withWindow, residentKiB(getpid()));
        webKit = std::max(webKit, childrenResidentKiB());
        submit(window->webView());
        if (!qn::MainQueue::runUntil([&] { return authenticator->isAuthenticated.get(); }, 60s))
            return 1;
        const auto signedIn = Clock::now();
        // Both times count from the window being shown, so the page load is a part of the round
        // trip and not an addition to it.
        pageLoads.push_back(std::chrono::duration<double, std::milli>(loaded - shown).count());
        roundTrips.push_back(std::chrono::duration<double, std::milli>(signedIn - shown).count());
        authenticator->stopTokenRefreshTimer();
        window.reset();
        // The condition is never true, so this turns the main queue for the full 50 ms and lets
        // work left by the closing window run before the next round.
        qn::MainQueue::runUntil([] { return false; }, 50ms);
    }
    // Sorts its own copy, so the caller's order is kept. For an even count it takes the upper
    // middle value: with 10 rounds, index 5, the sixth smallest.
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf(
        "login round trip, window shown to signed in: median %.1f ms, min %.1f ms "
        "(%d rounds; sign-in page shown after %.1f ms)\n",
        median(roundTrips), *std::min_element(roundTrips.begin(), roundTrips.end()), rounds,
        median(pageLoads));
    std::printf(
        "resident memory: agent process %ld KiB before the window, %ld KiB with it; "
        "WebKit processes %ld KiB\n",
        before, withWindow, webKit);
    return 0;
}
