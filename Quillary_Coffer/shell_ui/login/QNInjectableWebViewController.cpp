/*
 * Drives one login web view from the first appearance of its window to its end. An appearance
 * builds the sign-in address, clears the proxy's cookies and the matching website data, and only
 * then loads the page. From there WebKit calls back into the static functions of `Impl`:
 * navigations are put to the policy, and allowed ones are announced to the scheme bridge so that
 * it can recognise the page's own request. The asynchronous steps can outlast the controller, so
 * they hold a weak reference to `alive` and check it before they touch the view or `Impl`.
 */
#include "shell_ui/login/QNInjectableWebViewController.h"

#include <gtkmm/messagedialog.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>
#include <webkit2/webkit2.h>

#include "core/config/QNBundle.h"
#include "core/logging/QNLogger.h"
#include "platform/MainQueue.h"
#include "session/QNWebSchemeHandler.h"
#include "session/login/QNLoginCookieJar.h"
#include "session/login/QNLoginURL.h"
#include "session/login/QNNavigationPolicy.h"
#include "shell_ui/login/QNLoginSchemeBridge.h"
#include "shell_ui/login/QNLoginTexts.h"

namespace {

constexpr const char* kScriptHandler = "QNMInjectionHandler";

// The manager belongs to the context that the login views share, so removing data through it
// affects every one of them, not just one window's view.
WebKitWebsiteDataManager* dataManager() {
    return webkit_web_context_get_website_data_manager(qn::login_bridge::context());
}

// A heap-held callback for GLib's asynchronous calls.
struct Pending {
    std::function<void()> done;
    static gpointer make(std::function<void()> done) { return new Pending{std::move(done)}; }
    // Takes the heap object back and frees it on return, so each `make` must be matched by exactly
    // one `run`. An empty callback is skipped.
    static void run(gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        if (pending->done)
            pending->done();
    }
};

// Only the name is folded to lower case, and only its ASCII letters, so the words must be given in
// lower case: "login" is found in "Login.Example", while "Login" would not be. A null name counts
// as an empty one.
bool nameHasWord(const char* name, const std::vector<std::string>& words) {
    gchar* folded = g_ascii_strdown(name != nullptr ? name : "", -1);
    const std::string text = folded;
    g_free(folded);
    for (const auto& word : words) {
        if (text.find(word) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

struct QNInjectableWebViewController::Impl {
    std::weak_ptr<QNWebSchemeHandlerDelegate> delegate;
    QNLoginConfiguration configuration;
    std::shared_ptr<QNWebSchemeHandler> handler;
    Gtk::Window& window;
    QNNavigationPolicy policy;
    // `view` and `widget` are the same GTK object, seen through the C and the gtkmm interface.
    // Both are borrowed: the container that the widget is packed into owns it.
    WebKitWebView* view = nullptr;
    Gtk::Widget* widget = nullptr;
    bool hasLoadedURL = false;
    // Held strongly by `Impl` alone. Callbacks keep a weak_ptr to it, which expires when `Impl` is
    // destroyed.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // The policy reads the member `configuration`, because the parameter `c` has been moved from
    // by then. This relies on `configuration` being declared before `policy`, since members are
    // initialised in order of declaration.
    Impl(std::weak_ptr<QNWebSchemeHandlerDelegate> d, QNLoginConfiguration c,
         std::shared_ptr<QNWebSchemeHandler> h, Gtk::Window& w)
        : delegate(std::move(d)),
          configuration(std::move(c)),
          handler(std::move(h)),
          window(w),
          policy(configuration.trustedHosts) {}

    void setupWebView();
    void removeLoginRelatedData(std::function<void()> then);
    void presentErrorAlert(const std::string& message);

    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer);
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error,
                               gpointer self);
    static void scriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer);
};

void QNInjectableWebViewController::Impl::setupWebView() {
    QNLogger::debug("QNInjectableWebViewController: Setting up WebView with Auto Layout.");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, kScriptHandler);
    g_signal_connect(content, (std::string("script-message-received::") + kScriptHandler).c_str(),
                     G_CALLBACK(&Impl::scriptMessage), nullptr);
    // The context and the content manager can be set only while the view is constructed, hence
    // g_object_new with properties.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                        qn::login_bridge::context(), "user-content-manager",
                                        content, nullptr));
    // The view holds its own reference to the content manager, so the one from its creation is
    // given up here.
    g_object_unref(content);
    // Attached before anything is loaded, since the bridge fails "qn" requests of a view it does
    // not know.
    qn::login_bridge::attach(view, handler);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::decidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::loadChanged), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(&Impl::loadFailed), this);
    // Glib::manage semantics apply: the container that takes the widget also destroys it, so it
    // must not be deleted here.
    widget = Gtk::manage(Glib::wrap(GTK_WIDGET(view)));
}

gboolean QNInjectableWebViewController::Impl::decidePolicy(WebKitWebView* view,
                                                           WebKitPolicyDecision* decision,
                                                           WebKitPolicyDecisionType type,
                                                           gpointer self) {
    // Responses get WebKit's default treatment. The cast below would also be wrong for them, as
    // their decision is of another type.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // A missing action, request or address becomes nullopt, which leaves that case to the policy
    // as well.
    const auto url = uri != nullptr ? std::optional<std::string>(uri) : std::nullopt;
    if (static_cast<Impl*>(self)->policy.decide(url) == QNNavigationPolicy::Decision::allow) {
        // New-window actions pass the same policy but are not announced, because they do not load
        // a page in this view.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            qn::login_bridge::expectNavigation(view, *url);
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    // TRUE tells WebKit that the decision was made here. Every path above has either used or
    // ignored it.
    return TRUE;
}

void QNInjectableWebViewController::Impl::loadChanged(WebKitWebView*, WebKitLoadEvent event,
                                                      gpointer) {
    if (event == WEBKIT_LOAD_STARTED)
        QNLogger::info("WebView started loading...");
    if (event == WEBKIT_LOAD_FINISHED)
        QNLogger::info("WebView finished loading.");
}

gboolean QNInjectableWebViewController::Impl::loadFailed(WebKitWebView*, WebKitLoadEvent event,
                                                         gchar*, GError* error, gpointer self) {
    const std::string message = error != nullptr ? error->message : "";
    // Must come before the other checks: the bridge ends a redirected request with an error on
    // purpose, and without this test each redirect would be logged as a failed load.
    if (qn::login_bridge::isFollowedRedirect(error)) {
        QNLogger::debug("WebView follows a redirect.");
        return TRUE;
    }
    // A load that fails before it is committed has not replaced the page, so it is only logged.
    // Returning TRUE keeps WebKit from showing its own error page.
    if (event != WEBKIT_LOAD_COMMITTED) {
        QNLogger::error("WebView failed loading: " + message);
        return TRUE;  // the view stays on its page
    }
    static_cast<Impl*>(self)->presentErrorAlert(
        qn::login_texts::format("webView.error.loadFailed", message));
    return TRUE;
}

void QNInjectableWebViewController::Impl::scriptMessage(WebKitUserContentManager*,
                                                        WebKitJavascriptResult* result, gpointer) {
    // The body is the page's to choose and may hold token material: only its
    // length is logged.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The length is that of the JSON form in bytes, so a string body of ab counts as 4 because of
    // its quotes. A body without a JSON form counts as 0.
    gchar* json = value != nullptr ? jsc_value_to_json(value, 0) : nullptr;
    const size_t length = json != nullptr ? strlen(json) : 0;
    g_free(json);
    QNLogger::debug(std::string("Received script message: ") + kScriptHandler + " with a body of " +
                    std::to_string(length) + " characters");
}

// Shows the alert without a nested main loop, so the caller returns at once. The dialog owns
// itself until it is answered.
void QNInjectableWebViewController::Impl::presentErrorAlert(const std::string& message) {
    auto* alert = new Gtk::MessageDialog(window, qn::login_texts::text("webView.error.title"),
                                         false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_NONE, true);
    alert->set_secondary_text(message);
    alert->add_button(qn::login_texts::text("webView.error.ok"), Gtk::RESPONSE_OK);
    alert->signal_response().connect([alert](int) {
        alert->hide();
        // Deleting the dialog here would destroy it while it is still emitting its own signal, so
        // that waits for a later turn of the main queue. Closing the dialog without the button
        // also arrives as a response and ends here.
        qn::MainQueue::post([alert] { delete alert; });
    });
    alert->show();
}

// Clears the cookie jar at once, then fetches all records, picks those whose name holds a
// configured word and removes them. `then` runs after that, also when nothing matched or the
// removal failed. If the controller goes away during the fetch, `then` is dropped without being
// run.
void QNInjectableWebViewController::Impl::removeLoginRelatedData(std::function<void()> then) {
    QNLoginCookieJar::shared()->clear();
    struct Fetch {
        Impl* self;
        std::weak_ptr<bool> alive;
        std::function<void()> then;
    };
    webkit_website_data_manager_fetch(
        dataManager(), WEBKIT_WEBSITE_DATA_ALL, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
            GList* records = webkit_website_data_manager_fetch_finish(
                WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            // Has to precede any use of `self`, which dangles once `Impl` is gone. The fetched
            // list is still ours to free.
            if (fetch->alive.expired())
                return g_list_free_full(records, (GDestroyNotify)webkit_website_data_unref);
            GList* selected = nullptr;
            for (GList* item = records; item != nullptr; item = item->next) {
                auto* record = static_cast<WebKitWebsiteData*>(item->data);
                if (nameHasWord(webkit_website_data_get_name(record),
                                fetch->self->configuration.websiteDataWords))
                    selected = g_list_prepend(selected, record);
            }
            if (selected == nullptr) {
                QNLogger::info("No login-related website data records found.");
                g_list_free_full(records, (GDestroyNotify)webkit_website_data_unref);
                return qn::MainQueue::post(std::move(fetch->then));
            }
            // The controller may also go away during this removal, and `then` runs regardless, so
            // it must check for itself whether its view still exists, as the one from loadLoginURL
            // does.
            webkit_website_data_manager_remove(
                WEBKIT_WEBSITE_DATA_MANAGER(source), WEBKIT_WEBSITE_DATA_ALL, selected, nullptr,
                [](GObject* manager, GAsyncResult* removal, gpointer done) {
                    webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager),
                                                              removal, nullptr);
                    QNLogger::info("Cleared the login-related website data records.");
                    Pending::run(done);
                },
                Pending::make(std::move(fetch->then)));
            // `selected` borrows its records from `records`, so only its nodes are freed. The
            // records themselves are released once, with the full list.
            g_list_free(selected);
            g_list_free_full(records, (GDestroyNotify)webkit_website_data_unref);
        },
        new Fetch{this, alive, std::move(then)});
}

QNInjectableWebViewController::QNInjectableWebViewController(
    std::weak_ptr<QNWebSchemeHandlerDelegate> delegate, QNLoginConfiguration configuration,
    std::shared_ptr<QNWebSchemeHandler> handler, Gtk::Window& window)
    : impl_(
          std::make_unique<Impl>(delegate, std::move(configuration), std::move(handler), window)) {
    // The handler gets its delegate before the view is set up, so it is in place for the first
    // request.
    impl_->handler->delegate = std::move(delegate);
    impl_->setupWebView();
}

QNInjectableWebViewController::~QNInjectableWebViewController() {
    *impl_->alive = false;
    // The view must still exist at this point, so the controller has to be destroyed before the
    // widget is. Detaching cancels the requests that the view still has open.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(impl_->view);
    webkit_user_content_manager_unregister_script_message_handler(content, kScriptHandler);
    qn::login_bridge::detach(impl_->view);
}

Gtk::Widget& QNInjectableWebViewController::widget() {
    return *impl_->widget;
}

WebKitWebView* QNInjectableWebViewController::webView() const {
    return impl_->view;
}

bool QNInjectableWebViewController::hasLoadedURL() const {
    return impl_->hasLoadedURL;
}

void QNInjectableWebViewController::viewDidAppear() {
    if (impl_->hasLoadedURL)
        return;
    loadLoginURL();
    // Records the attempt, not its success: an address that could not be built is not tried again
    // at the next appearance.
    impl_->hasLoadedURL = true;
}

void QNInjectableWebViewController::loadLoginURL() {
    const auto url = makeLoginURL(impl_->configuration.backendURL);
    if (!url) {
        // The delegate is held weakly, so the failure goes nowhere if its owner is already gone.
        if (auto delegate = impl_->delegate.lock())
            delegate->handleLoginFailure(QNAuthError::invalidURL());
        return;
    }
    QNLogger::info("Preparing to load login URL. Checking cookies first...");
    // The load waits for the removal to finish, so the page does not start with data of an earlier
    // sign-in that is about to be deleted.
    impl_->removeLoginRelatedData(
        [alive = std::weak_ptr<bool>(impl_->alive), view = impl_->view, url = *url] {
            if (alive.expired())
                return;
            QNLogger::info("WebView loading URL: " + url);
            webkit_web_view_load_uri(view, url.c_str());
        });
}

void QNInjectableWebViewController::clearWebViewSession(std::function<void()> done) {
    // A time span of 0 means data of any age. The result's error is not read, so `done` runs after
    // a failed clearing too.
    webkit_website_data_manager_clear(
        dataManager(), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* manager, GAsyncResult* result, gpointer pending) {
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                                     nullptr);
            QNLoginCookieJar::shared()->clear();
            QNLogger::info("WebView session data cleared (cookies, cache, local storage)");
            Pending::run(pending);
        },
        Pending::make(std::move(done)));
}
