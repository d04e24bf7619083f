/*
 * Routes the "qn" requests of the shared web context to the handler of the view that made them.
 * `serve` turns the WebKit request into a `QNSchemeRequest`, starts the handler and keeps the
 * request in the view's attachment until the answer arrives, which `answer` turns into a response,
 * a new load or an error. The navigation policy's side announces allowed addresses beforehand
 * through expectNavigation, and `isMainFrame` uses them up. All of this state sits in one unlocked
 * table keyed by view, which is why everything must stay on the main thread.
 */
#include "shell_ui/login/QNLoginSchemeBridge.h"

#include <webkit2/webkit2.h>

#include <map>
#include <set>

#include "session/QNWebSchemeHandler.h"

namespace qn::login_bridge {
namespace {

constexpr const char* kScheme = "qn";

using Request = std::shared_ptr<WebKitURISchemeRequest>;

// Takes a reference of its own, so the request outlives `serve` and can be finished when the
// handler answers later.
Request hold(WebKitURISchemeRequest* request) {
    return Request(static_cast<WebKitURISchemeRequest*>(g_object_ref(request)),
                   [](WebKitURISchemeRequest* held) { g_object_unref(held); });
}

// What a web view carries while it is attached.
struct Attachment {
    std::shared_ptr<QNWebSchemeHandler> handler;
    std::map<QNWebSchemeHandler::RequestId, Request> inFlight;
    // A multiset, because the same address can be allowed twice before either request arrives, and
    // each request must find its own entry.
    std::multiset<std::string> navigations;  // allowed, not yet requested
};
std::map<WebKitWebView*, Attachment>& attachments() {
    // Allocated once and never freed, so the table is not torn down with other static objects at
    // exit.
    static auto* table = new std::map<WebKitWebView*, Attachment>();
    return *table;
}

GQuark errorDomain() {
    return g_quark_from_static_string("QNWebScheme");
}

// The code of the error that ends a request whose redirect is followed; every
// other failure of the handler's own making is -1.
constexpr int kRedirectedCode = 1;

// The error remains ours after the call and is freed here. The default code of -1 keeps ordinary
// failures apart from a followed redirect.
void finishWithError(WebKitURISchemeRequest* request, const std::string& message, int code = -1) {
    GError* error = g_error_new_literal(errorDomain(), code, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

HTTPHeaders requestHeaders(WebKitURISchemeRequest* request) {
    HTTPHeaders headers;
    SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
    if (soup == nullptr)
        return headers;
    soup_message_headers_foreach(
        soup,
        [](const char* name, const char* value, gpointer user) {
            static_cast<HTTPHeaders*>(user)->add(name, value);
        },
        &headers);
    return headers;
}

// The page's form data arrives as an in-memory stream: reading it does not
// wait on anything.
std::optional<std::string> requestBody(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr)
        return std::nullopt;
    std::string body;
    char buffer[65536];
    for (;;) {
        gsize read = 0;
        if (!g_input_stream_read_all(stream, buffer, sizeof buffer, &read, nullptr, nullptr) ||
            read == 0)
            break;
        body.append(buffer, read);
        // A short block means the end of the stream. A body of 100000 bytes is read as 65536 and
        // then 34464; one of exactly 65536 needs a second read, which returns 0.
        if (read < sizeof buffer)
            break;
    }
    g_object_unref(stream);
    return body;
}

void finishWithResponse(WebKitURISchemeRequest* request, QNSchemeResponse& answer) {
    // Copies the body, so the stream does not depend on `answer`, which may be gone before WebKit
    // has read it.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    // WebKit takes the page's type from this property, so it is set in addition to the header of
    // the same name.
    if (const auto type = answer.headers.value("Content-Type"))
        webkit_uri_scheme_response_set_content_type(response, type->c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers.fields())
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void answer(WebKitWebView* view, WebKitURISchemeRequest* request, QNSchemeAnswer result) {
    if (auto* response = std::get_if<QNSchemeResponse>(&result)) {
        finishWithResponse(request, *response);
    } else if (auto* navigation = std::get_if<QNSchemeNavigation>(&result)) {
        // A scheme handler's 3xx is not followed by WebKit: load the target.
        finishWithError(request, "Redirected", kRedirectedCode);
        // The request must be finished before the new load begins. The target then passes through
        // the view's navigation policy like other navigations.
        webkit_web_view_load_uri(view, navigation->url.c_str());
    } else {
        finishWithError(request, std::get<QNSchemeFailure>(result).message);
    }
}

bool isMainFrame(WebKitWebView* view, Attachment& attachment, WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (const auto found = attachment.navigations.find(uri);
        found != attachment.navigations.end()) {
        // Erasing by iterator removes one entry; erasing by value would also use up the other
        // announcements of the same address.
        attachment.navigations.erase(found);
        return true;
    }
    // Without an announcement, a request for the address that the view currently shows still
    // counts as the page itself.
    const char* current = webkit_web_view_get_uri(view);
    return current != nullptr && uri == current;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto found = attachments().find(view);
    // A view that is not attached, or no longer, has no handler to ask. The request must still be
    // finished, or the page would wait for it.
    if (found == attachments().end()) {
        finishWithError(request, "Invalid URL");
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    QNSchemeRequest scheme{webkit_uri_scheme_request_get_uri(request), method ? method : "GET",
                           requestHeaders(request), requestBody(request),
                           isMainFrame(view, found->second, request)};
    const Request held = hold(request);
    // The id is known only when `start` returns, after the callback has been made, so both share
    // this box. A later answer reads the id from it to remove its entry.
    auto id = std::make_shared<QNWebSchemeHandler::RequestId>(0);
    *id = found->second.handler->start(std::move(scheme), [view, held, id](QNSchemeAnswer result) {
        // Looked up afresh, because the view may have been detached since the request started.
        if (auto at = attachments().find(view); at != attachments().end())
            at->second.inFlight.erase(*id);
        answer(view, held.get(), std::move(result));
    });
    found->second.inFlight.emplace(*id, held);
}

}  // namespace

WebKitWebContext* context() {
    // The scheme is registered inside the initialiser, so no view can be created on the context
    // before "qn" is known to it.
    static WebKitWebContext* shared = [] {
        WebKitWebContext* made = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(made, kScheme, &serve, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(made);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
        return made;
    }();
    return shared;
}

void attach(WebKitWebView* view, std::shared_ptr<QNWebSchemeHandler> handler) {
    // Replaces any entry the view already has, including the record of its open requests, so a
    // view should be attached once and detached before it is attached again.
    attachments()[view] = Attachment{std::move(handler), {}, {}};
}

void expectNavigation(WebKitWebView* view, const std::string& url) {
    if (const auto found = attachments().find(view); found != attachments().end())
        found->second.navigations.insert(url);
}

bool isFollowedRedirect(const GError* error) {
    // Also false for a null error, so callers need not check for one.
    return g_error_matches(error, errorDomain(), kRedirectedCode);
}

void detach(WebKitWebView* view) {
    const auto found = attachments().find(view);
    if (found == attachments().end())
        return;
    Attachment attachment = std::move(found->second);
    // The entry leaves the table before the handler is stopped, so anything that runs during
    // `stop` finds the view detached and cannot change the map being walked. A second detach finds
    // nothing and returns.
    attachments().erase(found);
    for (const auto& [id, request] : attachment.inFlight) {
        attachment.handler->stop(id);
        finishWithError(request.get(), "Cancelled");
    }
}

}  // namespace qn::login_bridge
