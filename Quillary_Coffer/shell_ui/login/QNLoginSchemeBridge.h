#pragma once

#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GError GError;
class QNWebSchemeHandler;

// Connects the web views of login windows to their scheme handlers. Login
// web views share one web context of the process whose website data lives in
// memory only (nothing of a sign-in is written to disk); the "qn" scheme is
// registered on it once, marked secure and CORS-enabled; each request goes to the handler attached
// to the web view that made it. A main-frame redirect the handler answers
// with an address to load is loaded in that view (the request in flight ends
// with the redirect's own error, see isFollowedRedirect); every other answer is handed to WebKit
// with its status, headers and body.
//
// Main thread only, after GTK was initialised.
namespace qn::login_bridge {

// The login web views' context, made with the scheme registered on first use.
WebKitWebContext* context();

// Attaches `handler` to `view` until detach(); requests of a view without a
// handler fail. detach() withdraws the view's requests still in flight.
void attach(WebKitWebView* view, std::shared_ptr<QNWebSchemeHandler> handler);
void detach(WebKitWebView* view);

// The web view allowed a navigation to `url`: the request for it is the
// page itself (WebKit does not say which frame a scheme request is for).
void expectNavigation(WebKitWebView* view, const std::string& url);

// Whether a load failure is the end of a request whose redirect the view
// follows by loading its target: a step of the page's way, not a failure.
bool isFollowedRedirect(const GError* error);

}  // namespace qn::login_bridge
