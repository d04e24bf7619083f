/*
 * Builds the GTK login window around a web view and an error line, and shows, raises or hides it
 * on request. The widgets live in Impl for as long as the controller does, so a hidden window
 * comes back with the same web controller and label. Mapping the window is what tells the web
 * controller that it appeared.
 */
#include "shell_ui/login/QNLoginWindowController.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "core/config/QNBundle.h"
#include "shell_ui/login/QNInjectableWebViewController.h"
#include "shell_ui/login/QNLoginTexts.h"

namespace {
constexpr int kLoginWidth = 500;
constexpr int kLoginHeight = 600;
constexpr int kMinimumWidth = 400;
constexpr int kMinimumHeight = 500;
}  // namespace

// Members are destroyed in reverse order, so web goes first, while the window and box that hold
// its widget still exist.
struct QNLoginWindowController::Impl {
    Gtk::Window window;
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label error;
    std::unique_ptr<QNInjectableWebViewController> web;
};

QNLoginWindowController::QNLoginWindowController(std::weak_ptr<QNWebSchemeHandlerDelegate> delegate,
                                                 QNLoginConfiguration configuration,
                                                 std::shared_ptr<QNWebSchemeHandler> handler)
    : impl_(std::make_unique<Impl>()) {
    auto& window = impl_->window;
    window.set_title(qn::login_texts::format("login.windowTitle", QNBundle::main()->appName()));
    window.set_default_size(kLoginWidth, kLoginHeight);
    window.set_size_request(kMinimumWidth, kMinimumHeight);
    window.set_position(Gtk::WIN_POS_CENTER);
    window.set_keep_above(true);
    window.stick();
    // Closing hides the window; the controller keeps it.
    window.signal_delete_event().connect([this](GdkEventAny*) {
        impl_->window.hide();
        // Returning true stops GTK's default handler, which would destroy the window.
        return true;
    });
    impl_->web = std::make_unique<QNInjectableWebViewController>(
        std::move(delegate), std::move(configuration), std::move(handler), window);
    impl_->error.set_line_wrap(true);
    impl_->error.set_margin_top(6);
    impl_->error.set_margin_bottom(6);
    impl_->box.pack_start(impl_->error, Gtk::PACK_SHRINK);
    impl_->box.pack_start(impl_->web->widget(), Gtk::PACK_EXPAND_WIDGET);
    window.add(impl_->box);
    // The box and the web widget are shown one by one, not with show_all, so the error label stays
    // hidden until showError() is called.
    impl_->box.show();
    impl_->web->widget().show();
    // The map signal fires on each showing after a hide, so viewDidAppear() can run more than
    // once.
    window.signal_map().connect([this] { impl_->web->viewDidAppear(); });
}

QNLoginWindowController::~QNLoginWindowController() {
    impl_->window.hide();
}

bool QNLoginWindowController::isWindowVisible() const {
    return impl_->window.get_visible();
}

void QNLoginWindowController::showWindow() {
    impl_->window.set_position(Gtk::WIN_POS_CENTER);
    impl_->window.present();
}

void QNLoginWindowController::focusWindow() {
    impl_->window.present();
}

void QNLoginWindowController::close() {
    impl_->window.hide();
}

void QNLoginWindowController::showError(const std::string& message) {
    impl_->error.set_text(message);
    impl_->error.show();
}

WebKitWebView* QNLoginWindowController::webView() const {
    return impl_->web->webView();
}

std::string QNLoginWindowController::errorText() const {
    // A hidden label yields "" whatever text it holds.
    return impl_->error.get_visible() ? std::string(impl_->error.get_text()) : std::string();
}
