/*
 * Supplies the agent's login windows and the two ways of clearing what a sign-in leaves behind.
 * Both clearing calls report through `done`, which may be empty.
 */
#include "shell_ui/login/QNGtkLoginWindowPresenter.h"

#include "platform/MainQueue.h"
#include "session/login/QNLoginCookieJar.h"
#include "session/login/QNLoginSchemeHandlers.h"
#include "shell_ui/login/QNInjectableWebViewController.h"
#include "shell_ui/login/QNLoginWindowController.h"

namespace {

class GtkLoginWindowPresenter final : public QNLoginWindowPresenter {
  public:
    std::shared_ptr<QNLoginWindowControllerProtocol> createLoginWindow(
        std::weak_ptr<QNWebSchemeHandlerDelegate> delegate) override {
        // The window and its scheme handler are given the same configuration, so both work from
        // one set of values.
        const auto configuration = qnLoginConfiguration();
        return std::make_shared<QNLoginWindowController>(std::move(delegate), configuration,
                                                         qnMakeLoginSchemeHandler(configuration));
    }
    void clearWebViewSession(std::function<void()> done) override {
        QNInjectableWebViewController::clearWebViewSession(std::move(done));
    }
    void clearCookies(std::function<void()> done) override {
        QNLoginCookieJar::shared()->clear();
        // The jar is cleared at once, but `done` waits for a later turn, so it does not run inside
        // the caller's own call.
        if (done)
            qn::MainQueue::post(std::move(done));
    }
};

}  // namespace

QNLoginWindowPresenter* qn_login_window_presenter_create() {
    return new GtkLoginWindowPresenter();
}
