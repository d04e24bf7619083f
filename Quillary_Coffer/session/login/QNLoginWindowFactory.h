#pragma once

#include <functional>
#include <memory>

class QNWebSchemeHandlerDelegate;

// What the sign-in uses of a login window. Created by a QNLoginWindowFactory;
// the window shows the back end's sign-in page and reports the outcome to the
// delegate it was made for. Main queue only.
class QNLoginWindowControllerProtocol {
  public:
    virtual ~QNLoginWindowControllerProtocol() = default;
    // False for a controller that has no window (no desktop session).
    virtual bool hasWindow() const = 0;
    virtual bool isWindowVisible() const = 0;
    // Shows the window, centred, in front of the others. The sign-in page is
    // requested at the first showing only.
    virtual void showWindow() = 0;
    // Brings a visible window to the front and gives it the focus.
    virtual void focusWindow() = 0;
    // Hides the window for good; the controller may be released afterwards.
    virtual void close() = 0;
};

// Makes login windows. The engine holds this interface only: the desktop
// interface installs its implementation at start-up (install()); until then,
// and in a process without a desktop, installed() is a factory whose
// controllers have no window and which logs that web sign-in needs a desktop.
// install() and installed() may be called from any thread; every other
// member on the main queue only.
class QNLoginWindowFactory {
  public:
    virtual ~QNLoginWindowFactory() = default;

    // A new window for one login; outcomes go to `delegate` (held weakly) on
    // the main queue: handleLoginSuccess or handleLoginFailure.
    virtual std::shared_ptr<QNLoginWindowControllerProtocol> createLoginWindow(
        std::weak_ptr<QNWebSchemeHandlerDelegate> delegate) = 0;

    // Removes all website data of the login web view (cookies, caches,
    // storage) and the login proxy's cookies; `completion` runs on the main
    // queue when that is done.
    virtual void clearWebViewSession(std::function<void()> completion) = 0;

    static void install(std::shared_ptr<QNLoginWindowFactory> factory);
    static std::shared_ptr<QNLoginWindowFactory> installed();
};
