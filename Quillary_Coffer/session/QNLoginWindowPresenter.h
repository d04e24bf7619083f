#pragma once

#include <functional>
#include <memory>
#include <string>

#include "session/QNWebSchemeHandler.h"

// One login window, as the authenticator drives it. Main queue only.
class QNLoginWindowControllerProtocol {
  public:
    virtual ~QNLoginWindowControllerProtocol() = default;

    virtual bool hasWindow() const = 0;
    virtual bool isWindowVisible() const = 0;
    // Shows the window centred, in front of other windows, the agent activated.
    virtual void showWindow() = 0;
    // Activates the agent and raises the window (it is already shown).
    virtual void focusWindow() = 0;
    // Closes the window; the controller may be dropped afterwards.
    virtual void close() = 0;
    // Shows why the sign-in failed; the window stays open for another try.
    virtual void showError(const std::string& message) = 0;
};

// What the authenticator needs of the desktop interface for a web login.
// The interface installs one on the authenticator at start-up
// (QNAuthenticator::setLoginWindowPresenter); without one (no desktop) the
// web login fails at once and sign-out has no web data to clear.
//
// Thread safety: main queue only; the `done` callbacks run on the main queue.
class QNLoginWindowPresenter {
  public:
    virtual ~QNLoginWindowPresenter() = default;

    // A new, not yet shown, login window whose web view reports the outcome
    // of the login to `delegate`.
    virtual std::shared_ptr<QNLoginWindowControllerProtocol> createLoginWindow(
        std::weak_ptr<QNWebSchemeHandlerDelegate> delegate) = 0;
    // Removes every kind of website data the login web view stored.
    virtual void clearWebViewSession(std::function<void()> done) = 0;
    // Forgets every cookie the sign-in pages set (the login proxy's jar).
    virtual void clearCookies(std::function<void()> done) = 0;
};
