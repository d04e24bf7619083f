#pragma once

#include <memory>
#include <string>

#include "session/QNLoginWindowPresenter.h"
#include "session/login/QNLoginConfiguration.h"

typedef struct _WebKitWebView WebKitWebView;

// The login window: a gtkmm window (500 x 600, at least 400 x 500, kept
// above other windows on every workspace, titled "login.windowTitle" with the
// agent's name) holding the login web view and, after a failed sign-in, a
// line with the error. Closing it hides it; the controller owns it. The
// sign-in page is requested the first time the window is shown.
//
// Main thread only, after GTK was initialised.
class QNLoginWindowController final : public QNLoginWindowControllerProtocol {
  public:
    QNLoginWindowController(std::weak_ptr<QNWebSchemeHandlerDelegate> delegate,
                            QNLoginConfiguration configuration,
                            std::shared_ptr<QNWebSchemeHandler> handler);
    ~QNLoginWindowController() override;

    bool hasWindow() const override { return true; }
    bool isWindowVisible() const override;
    void showWindow() override;
    void focusWindow() override;
    void close() override;
    void showError(const std::string& message) override;

    WebKitWebView* webView() const;
    // The error line's text ("" while none is shown).
    std::string errorText() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
