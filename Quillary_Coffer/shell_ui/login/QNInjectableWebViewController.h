#pragma once

#include <functional>
#include <memory>

#include "session/login/QNLoginConfiguration.h"

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk
typedef struct _WebKitWebView WebKitWebView;
class QNWebSchemeHandler;
class QNWebSchemeHandlerDelegate;

// The login web view: a WebKitWebView whose "qn" requests go through the
// login scheme handler, whose navigations pass the navigation policy
// (trusted hosts of the configuration; others are cancelled and written to
// the system journal), which logs its loads, shows an alert when a committed
// page fails, and logs the name and length (never the body) of the page's
// "QNMInjectionHandler" script messages.
//
// Main thread only, after GTK was initialised. Owned by its window.
class QNInjectableWebViewController {
  public:
    QNInjectableWebViewController(std::weak_ptr<QNWebSchemeHandlerDelegate> delegate,
                                  QNLoginConfiguration configuration,
                                  std::shared_ptr<QNWebSchemeHandler> handler, Gtk::Window& window);
    ~QNInjectableWebViewController();
    QNInjectableWebViewController(const QNInjectableWebViewController&) = delete;
    QNInjectableWebViewController& operator=(const QNInjectableWebViewController&) = delete;

    // The web view as a widget to pack into the window.
    Gtk::Widget& widget();
    WebKitWebView* webView() const;

    // The window came on screen: the sign-in page is requested the first
    // time only.
    void viewDidAppear();
    bool hasLoadedURL() const;

    // Builds the sign-in address (an unusable "BackendURL" reports an
    // invalid URL to the delegate), removes the login-related website data
    // (records whose name holds one of the configured words, and the proxy's
    // cookies) and loads the page.
    void loadLoginURL();

    // Removes all website data of the login web views, on the main queue;
    // `done` runs there afterwards.
    static void clearWebViewSession(std::function<void()> done);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
